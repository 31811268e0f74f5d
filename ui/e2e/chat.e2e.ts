import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeCoreState } from "./support/fake_core";
import { browserSuite, emit, keepScreenshot, mockCalls, openFakeCorePage, signedIn, until } from "./support/page_tools";
import { skipWizard } from "./support/wizard.mjs";

const suite = browserSuite();

const ALICE = "sip:alice@zuvo.test";
interface Logged {
  method: string;
  path: string;
  query: string;
  body: string;
}
const requests = (prefix: string) => suite.fake.call("GET", `/_control/requests?path_prefix=${encodeURIComponent(prefix)}`) as Promise<Logged[]>;

async function openChat(initial?: FakeCoreState): Promise<Page> {
  const page = await openFakeCorePage(suite.browser.context, suite.site.url, initial);
  await skipWizard(page);
  await page.locator("[data-tab=chat]").click();
  return page;
}

/** A room id with characters that only survive a path when percent-encoded. */
const ROOM = "ops #1?x";
const at = (ms: number) => new Date(Date.UTC(2026, 0, 1, 10, 0, 0) + ms).toISOString();
// Ten messages within the first second, then one a second: the room's own list gives only the
// newest 35, so the oldest held message shares its second with five older ones.
const SEEDED = Array.from({ length: 40 }, (_, i) => ({
  id: `m${i}`,
  room_id: ROOM,
  sender_uri: i % 7 === 3 ? ALICE : "sip:bob@zuvo.test",
  body: `message ${i}`,
  created_at: i < 10 ? at(i * 50) : at((i - 9) * 1000),
  reactions: {},
}));

async function seedServerRoom() {
  await suite.fake.call("PUT", "/_control/state", {
    rooms: [{ id: ROOM, name: "Ops <b>team</b>", description: "", members: [ALICE], is_direct: false, created_at: at(0) }],
    messages: SEEDED,
  });
}

/** The server room's own list as a server that pages it would give: the newest 35. */
async function newestOnly(page: Page) {
  await page.route(
    (url) => url.pathname.endsWith("/messages") && url.pathname.startsWith("/v1/rooms/"),
    async (route) => {
      const res = await route.fetch();
      const all = (await res.json()) as unknown[];
      await route.fulfill({ response: res, json: all.slice(-35) });
    },
  );
}

const shownIds = (page: Page) =>
  page.locator("[data-testid=message-list] [data-testid=message]").evaluateAll((els) => els.map((e) => e.getAttribute("data-event-id")));

describe("chat in Chromium", () => {
  it("a server room pages back by the oldest message's own time, keeps its place and stops at an empty page", async () => {
    await seedServerRoom();
    const page = await openChat(signedIn(suite.fake.url));
    await newestOnly(page);
    await page.locator(`[data-testid=room-row][data-room-id="${ROOM}"]`).click();
    await until("the room's messages", () => shownIds(page), (ids) => ids.length === 35);
    expect((await shownIds(page))[0]).toBe("m5");
    // Own messages read back from the server are recognised; others are labelled by their user part.
    expect(await page.locator('[data-event-id="m10"]').getAttribute("data-own")).toBe("true");
    expect(await page.locator('[data-event-id="m11"]').getAttribute("data-own")).toBe("false");
    await expect(page.locator('[data-event-id="m4"]').count()).resolves.toBe(0);
    expect(await page.locator('[data-event-id="m11"]').innerText()).toMatch(/^bob\n/);
    expect((await requests("/v1/rooms/"))[0].path).toBe("/v1/rooms/ops%20%231%3Fx/messages");

    const list = page.locator("[data-testid=message-list]");
    const m5Top = () => page.locator('[data-event-id="m5"]').evaluate((e) => e.getBoundingClientRect().top);
    // Where m5 stands at the top, read in the same task as the scroll: before the paging notice
    // shows, so a notice that pushed the messages down would show as a move.
    const before = await list.evaluate((el) => {
      el.scrollTop = 0;
      return el.querySelector('[data-event-id="m5"]')!.getBoundingClientRect().top;
    });
    await until("the older page", () => shownIds(page), (ids) => ids.length === 40);
    expect((await shownIds(page)).slice(0, 6)).toEqual(["m0", "m1", "m2", "m3", "m4", "m5"]);
    expect(Math.abs((await m5Top()) - before)).toBeLessThanOrEqual(1);

    await list.evaluate((el) => (el.scrollTop = 0));
    await until("the second page request", () => requests("/v1/sip/messages"), (r) => r.length === 2);
    await page.locator("text=Loading history...").waitFor({ state: "detached" });
    await list.evaluate((el) => (el.scrollTop = 10));
    await list.evaluate((el) => (el.scrollTop = 0));
    await page.waitForTimeout(300); // a third request would be on its way by now
    const asked = (await requests("/v1/sip/messages")).map((r) => Object.fromEntries(new URLSearchParams(r.query)));
    expect(asked).toEqual([
      { limit: "50", before: at(250), room_id: ROOM },
      { limit: "50", before: at(0), room_id: ROOM },
    ]);
  });

  it("a sent message shows once from the reply and the push; reactions go to the server; a group room opens at once", async () => {
    await seedServerRoom();
    const page = await openChat(signedIn(suite.fake.url));
    await until("the event stream", () => suite.fake.call("GET", "/_control/streams") as Promise<{ count: number }>, (s) => s.count === 1);
    await page.locator(`[data-testid=room-row][data-room-id="${ROOM}"]`).click();
    await until("the room's messages", () => shownIds(page), (ids) => ids.length === 40);

    await page.getByPlaceholder("Type a message...").fill("hello from alice");
    await page.getByPlaceholder("Type a message...").press("Enter");
    const sent = page.locator("[data-testid=message]", { hasText: "hello from alice" });
    await sent.waitFor();
    expect(await sent.getAttribute("data-own")).toBe("true");
    const id = (await sent.getAttribute("data-event-id"))!;
    // The same message pushed again, then a marker: once the marker shows, the copy was handled.
    const pushed = { id, room_id: ROOM, sender_uri: ALICE, body: "hello from alice", created_at: at(99_000) };
    await suite.fake.call("POST", "/_control/events", { event: "room_message", data: pushed });
    await suite.fake.call("POST", "/_control/events", { event: "room_message", data: { ...pushed, id: "marker", body: "marker" } });
    await page.locator('[data-event-id="marker"]').waitFor();
    expect(await page.locator(`[data-event-id="${id}"]`).count()).toBe(1);
    expect(await page.getByPlaceholder("Type a message...").inputValue()).toBe("");

    const other = page.locator('[data-event-id="m11"]');
    await other.hover();
    await other.getByTitle("👍").click();
    await until("the reaction", () => suite.fake.call("GET", "/_control/state") as Promise<{ messages: { id: string; reactions: Record<string, string[]> }[] }>,
      (s) => s.messages.find((m) => m.id === "m11")?.reactions["👍"]?.length === 1);
    const react = (await requests("/v1/messages/")).filter((r) => r.method === "POST" && r.path.endsWith("/react"));
    expect(react.map((r) => [r.method, r.path, JSON.parse(r.body)])).toEqual([["POST", "/v1/messages/m11/react", { emoji: "👍" }]]);
    await keepScreenshot(page, "chat-conversation", ["Ops <b>team</b>", "hello from alice", "message 39", "Not encrypted"]);

    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("button", { name: "New conversation" }).click();
    await page.getByRole("button", { name: "Group Room" }).click();
    await page.getByLabel("Room name").fill("  Launch  ");
    await page.getByLabel("Members (comma-separated SIP URIs)").fill("sip:bob@zuvo.test, ,sip:carol@zuvo.test");
    await page.getByRole("button", { name: "Create Room" }).click();
    const opened = page.locator("[data-screen=ConversationView]");
    await opened.waitFor();
    expect(await opened.locator("h2").innerText()).toBe("Launch");
    const created = (await requests("/v1/rooms")).filter((r) => r.method === "POST" && r.path === "/v1/rooms");
    expect(created.map((r) => JSON.parse(r.body))).toEqual([
      { name: "Launch", description: "", members: ["sip:bob@zuvo.test", "sip:carol@zuvo.test"] },
    ]);
  });

  it("renders hostile message bodies, names and media addresses as inert text", async () => {
    const page = await openChat();
    await page.getByText("Connect to Matrix").waitFor();
    await keepScreenshot(page, "chat-sign-in", ["Connect to Matrix", "Homeserver", "Sign In", "end-to-end encrypted"]);

    const room = "!evil:hs.test";
    await emit(page, "matrix://auth-state", { type: "auth_state_changed", state: "logged_in", user_id: "@ann:hs.test", display_name: null });
    await emit(page, "matrix://rooms", {
      type: "room_list_updated",
      rooms: [
        { room_id: room, name: "<img src=x onerror=window.__pwned=1>", is_direct: false, is_encrypted: true, last_message: "<script>window.__pwned=2</script>", last_message_sender: null, last_message_ts: null, unread_count: 120, avatar_url: null },
        { room_id: "!calm:hs.test", name: "Calm", is_direct: true, is_encrypted: false, last_message: null, last_message_sender: null, last_message_ts: null, unread_count: 99, avatar_url: null },
      ],
    });
    const badges = page.locator("[data-testid=room-row] [data-testid=unread-badge]");
    await until("both badges", () => badges.allInnerTexts(), (t) => t.length === 2);
    expect(await badges.allInnerTexts()).toEqual(["99+", "99"]);
    await keepScreenshot(page, "chat-room-list", ["Chat", "<img src=x onerror=window.__pwned=1>", "99+", "Calm"]);

    const base = { room_id: room, sender: "@eve:hs.test", sender_name: "<b>Eve</b>", timestamp: 1_767_261_600, is_encrypted: true, is_own: false };
    const messages = [
      { event_id: "$1", body: '<img src=x onerror="window.__pwned=3"><a href="javascript:window.__pwned=4">click</a>', msg_type: "text" },
      { event_id: "$2", body: "pic", msg_type: { image: { url: "javascript:window.__pwned=5", thumbnail_url: null, width: null, height: null } } },
      { event_id: "$3", body: "doc", msg_type: { file: { url: "data:text/html,<script>window.__pwned=6</script>", filename: "<i>a.html</i>", size: null, mimetype: null } } },
      { event_id: "$4", body: "raw", msg_type: { video: { url: "mxc://hs.test/abc", duration_ms: null, width: null, height: null } } },
      { event_id: "$5", body: "ok", msg_type: { file: { url: "https://files.test/report.pdf", filename: "report.pdf", size: null, mimetype: null } } },
    ];
    for (const m of messages) await emit(page, "matrix://message", { type: "message", ...base, ...m });
    await page.locator(`[data-testid=room-row][data-room-id="${room}"]`).click();
    await until("the messages", () => shownIds(page), (ids) => ids.length === 5);

    const list = page.locator("[data-testid=message-list]");
    // Only a content URI becomes a player (through the core, which this browser has not), and
    // no address of the message becomes a link.
    expect(await list.locator("img, script, audio, video, iframe, a").count()).toBe(0);
    expect(await page.locator('[data-event-id="$4"] [data-testid=download]').count()).toBe(1);
    expect(await page.locator('[data-event-id="$1"]').innerText()).toContain('<img src=x onerror="window.__pwned=3"><a href="javascript:window.__pwned=4">click</a>');
    expect(await page.locator('[data-event-id="$1"]').innerText()).toContain("<b>Eve</b>");
    expect(await list.locator("[data-testid=plain-url]").allInnerTexts()).toEqual([
      "javascript:window.__pwned=5",
      "data:text/html,<script>window.__pwned=6</script>",
      "https://files.test/report.pdf",
    ]);
    expect(await page.locator("[data-screen=ConversationView] h2").innerText()).toBe("<img src=x onerror=window.__pwned=1>");
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    // Opening the room marked it read at its newest message.
    await until("the read receipt", () => mockCalls(page), (c) => c.some((x) => x.cmd === "matrix_send_read_receipt"));
    expect((await mockCalls(page)).filter((c) => c.cmd === "matrix_send_read_receipt").map((c) => c.args)).toEqual([{ roomId: room, eventId: "$5" }]);
  });
});
