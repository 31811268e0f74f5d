import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchChromium } from "./support/chromium.mjs";
import { emit, keepScreenshot, mockCalls, openFakeCorePage, signedIn, suiteServers, until } from "./support/page_tools";

const servers = suiteServers();
let browser: Awaited<ReturnType<typeof launchChromium>>;

beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  await servers.fake.call("POST", "/_control/reset");
  for (const p of browser.context.pages()) await p.close();
});

async function tokenOf(sipUri: string, password: string): Promise<string> {
  return ((await servers.fake.call("POST", "/v1/auth/login", { sip_uri: sipUri, password })) as { token: string }).token;
}
async function asUser(token: string, method: string, path: string, body?: unknown) {
  const res = await fetch(servers.fake.url + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}
const made = async (page: Page, cmd: string) => (await mockCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);

/** Signed in to the server as Alice, with the main layout shown. */
async function openSignedIn(): Promise<Page> {
  const page = await openFakeCorePage(browser.context, servers.site.url, signedIn(servers.fake.url));
  await page.waitForSelector("[data-testid=navbar]");
  await until("the live stream", () => servers.fake.call("GET", "/_control/streams") as Promise<{ count: number }>, (s) => s.count === 1);
  return page;
}

const ROOMS = [
  { room_id: "!team:m.test", name: "Team", is_direct: false, is_encrypted: false, last_message: null, last_message_sender: null, last_message_ts: null, unread_count: 0, avatar_url: null },
  { room_id: "!secret:m.test", name: "Secret", is_direct: false, is_encrypted: true, last_message: null, last_message_sender: null, last_message_ts: null, unread_count: 0, avatar_url: null },
];

describe("people, files, the launcher and search in Chromium", () => {
  it("People: live presence order and counts, search, Call and Chat", async () => {
    const page = await openSignedIn();
    await page.locator('[data-tab="people"]').click();
    await page.getByText("0 online · 3 total").waitFor();
    const names = () => page.locator("[data-person] .font-medium").allInnerTexts();
    expect(await names()).toEqual(["Alice Example", "Bob Example", "Carol Admin"]);

    // Presence pushed by the server re-orders the list at once.
    await asUser(await tokenOf("sip:carol@zuvo.test", "carol-pass"), "PUT", "/v1/presence", { status: "online", note: "In the office" });
    await asUser(await tokenOf("sip:bob@zuvo.test", "bob-pass"), "PUT", "/v1/presence", { status: "on_call" });
    await page.getByText("2 online · 3 total").waitFor();
    expect(await names()).toEqual(["Carol Admin", "Alice Example", "Bob Example"]);
    await page.getByText("In the office · sip:carol@zuvo.test").waitFor();
    await keepScreenshot(page, "people", ["People", "2 online · 3 total", "Carol Admin", "On a call"]);

    await page.getByLabel("Search people...").fill("BOB@ZUVO");
    expect(await names()).toEqual(["Bob Example"]);
    await page.locator('[data-person="u-bob"]').hover();
    await page.locator('[data-person="u-bob"] [aria-label="Call"]').click();
    await until("the call", () => made(page, "make_call"), (c) => c.length === 1);
    expect(await made(page, "make_call")).toEqual([{ uri: "sip:bob@zuvo.test" }]);
    await page.locator('[data-person="u-bob"] [aria-label="Chat"]').click();
    await page.getByText("No Matrix ID").waitFor();
    expect(await made(page, "matrix_create_dm")).toEqual([]);
  });

  it("Files: server upload, list and delete against the server; chat uploads by chooser and drop to the open room", async () => {
    const page = await openSignedIn();
    await page.locator('[data-tab="files"]').click();
    await page.getByText("No server files").waitFor();

    await page.getByTestId("server-file-input").setInputFiles({ name: "notes ü.txt", mimeType: "text/plain", buffer: Buffer.from("hello server\n") });
    await page.getByText("File uploaded").waitFor();
    await page.getByText("notes ü.txt").waitFor();
    const token = await tokenOf("sip:alice@zuvo.test", "alice-pass");
    const stored = (await asUser(token, "GET", "/v1/files")) as { id: string; filename: string; size: number }[];
    expect(stored.map((f) => [f.filename, f.size])).toEqual([["notes ü.txt", 13]]);
    const link = page.locator(`[data-server-file="${stored[0].id}"] a[aria-label="Download"]`);
    expect(await link.getAttribute("href")).toBe(`${servers.fake.url}/v1/files/${stored[0].id}`);
    expect(await link.getAttribute("rel")).toBe("noopener noreferrer");
    expect(await (await fetch(`${servers.fake.url}/v1/files/${stored[0].id}`)).text()).toBe("hello server\n");
    await keepScreenshot(page, "files", ["Files", "Server Files", "notes ü.txt", "13 B"]);

    await page.locator(`[data-server-file="${stored[0].id}"]`).hover();
    await page.locator(`[data-server-file="${stored[0].id}"] [aria-label="Delete"]`).click();
    await page.getByText("File deleted").waitFor();
    expect(await asUser(token, "GET", "/v1/files")).toEqual([]);

    // Chat: the shell's chooser gives real paths; the open conversation gets the file.
    await emit(page, "matrix://auth-state", { type: "auth_state_changed", state: "logged_in", user_id: "@alice:m.test", display_name: null });
    await emit(page, "matrix://rooms", { type: "room_list_updated", rooms: ROOMS });
    await page.evaluate(() => {
      const ipc = window.__ZUVO_IPC__ as unknown as { window(op: string): Promise<unknown> };
      const real = ipc.window.bind(ipc);
      ipc.window = (op: string) => (op === "choose_files" ? Promise.resolve([{ path: "/home/alice/plan.pdf", name: "plan.pdf", size: 2048 }]) : real(op));
    });
    await page.getByRole("button", { name: "Chat Files" }).click();
    await page.getByRole("button", { name: "Upload file" }).click();
    // No conversation is open: the user picks one; nothing went to the first room by itself.
    await page.locator('[data-pick-room="!secret:m.test"]').click();
    await until("the upload", () => made(page, "matrix_send_file"), (c) => c.length === 1);
    expect(await made(page, "matrix_send_file")).toEqual([{ roomId: "!secret:m.test", filePath: "/home/alice/plan.pdf" }]);

    await page.evaluate(() =>
      (window as unknown as { __zuvoStores: { chatStore: { getState(): { setActiveRoomId(id: string): void } } } }).__zuvoStores.chatStore
        .getState()
        .setActiveRoomId("!team:m.test"),
    );
    await emit(page, "window://files-dropped", { files: [{ path: "/home/alice/a.png", name: "a.png", size: 1 }, { path: "b.txt", name: "b.txt", size: 1 }] });
    await until("the drop", () => made(page, "matrix_send_file"), (c) => c.length === 2);
    expect((await made(page, "matrix_send_file"))[1]).toEqual({ roomId: "!team:m.test", filePath: "/home/alice/a.png" });
  });

  it("the launcher calls a contact and opens places; Escape closes it and nothing else", async () => {
    const page = await openSignedIn();
    await page.keyboard.press("Control+k");
    const field = page.getByLabel("Type a command or contact...");
    await field.waitFor();
    await page.locator('[data-entry="call-u-bob"]').waitFor();
    await field.fill("set");
    expect(await page.locator("[data-entry]").count()).toBe(3);
    await keepScreenshot(page, "launcher", ["Open Settings", "Audio Settings", "Server Settings", "esc"]);
    await field.fill("bob");
    await page.keyboard.press("Enter");
    await until("the call", () => made(page, "make_call"), (c) => c.length === 1);
    expect(await made(page, "make_call")).toEqual([{ uri: "sip:bob@zuvo.test" }]);
    expect(await page.locator('[role="dialog"]').count()).toBe(0);

    await page.keyboard.press("Control+k");
    await field.fill("people");
    await page.keyboard.press("Enter");
    await page.getByText("0 online · 3 total").waitFor();
    await page.keyboard.press("Control+k");
    await field.waitFor();
    await page.keyboard.press("Escape");
    expect(await page.locator('[role="dialog"]').count()).toBe(0);
  });

  it("search lists server messages and opens the room of the chosen one", async () => {
    const token = await tokenOf("sip:alice@zuvo.test", "alice-pass");
    const room = (await asUser(token, "POST", "/v1/rooms", { name: "Lunch club", description: "", members: [] })) as { id: string };
    await asUser(token, "POST", `/v1/rooms/${room.id}/messages`, { body: "pizza on friday?" });
    await asUser(token, "POST", `/v1/rooms/${room.id}/messages`, { body: "<i>no</i> pizza today" });
    const page = await openSignedIn();
    await page.getByRole("button", { name: "Search messages" }).click();
    await page.getByText("Type to search across all messages").waitFor();
    await page.getByLabel("Search messages...").fill("pizza");
    await page.locator("[data-hit]").nth(1).waitFor();
    await page.getByText("<i>no</i> pizza today").waitFor(); // text, never markup
    const searches = ((await servers.fake.call("GET", "/_control/requests?path_prefix=/v1/search")) as { method: string; query: string }[])
      .filter((r) => r.method === "GET")
      .map((r) => r.query);
    expect(searches).toEqual(["q=pizza&limit=30"]); // one request for the five letters typed
    await keepScreenshot(page, "search", ["pizza on friday?", "esc"]);
    await page.locator("[data-hit]").first().click();
    await page.waitForFunction(
      (id) => (window as unknown as { __zuvoStores: { chatStore: { getState(): { activeRoomId: string } } } }).__zuvoStores.chatStore.getState().activeRoomId === id,
      room.id,
    );
    expect(await page.locator('[data-tab="chat"]').getAttribute("aria-current")).toBe("page");
  });
});
