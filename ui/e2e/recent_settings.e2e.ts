// The Recent and Settings tabs in Debian's Chromium, over the stand-in core and the fake
// Zuvo server: every panel's save and its failure, the greeting upload, voicemail handling,
// and screenshots of each screen kept for CI.
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { launchChromium } from "./support/chromium.mjs";
import { fakeCoreScript, FRESH_CONFIG } from "./support/fake_core";
import { keepScreenshot as keepCheckedScreenshot, mockCalls, signedIn, suiteServers } from "./support/page_tools";

const servers = suiteServers();
let browser: Awaited<ReturnType<typeof launchChromium>>;

// A fresh profile per test: nothing saved, nothing in the keychain.
beforeEach(async () => {
  await servers.fake.call("POST", "/_control/reset");
  browser = await launchChromium();
  return () => browser.close();
});

interface Logged {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  body_b64: string;
}
type Core = { config: typeof FRESH_CONFIG & Record<string, unknown>; keychain: Record<string, string>; registered?: Record<string, unknown>[] };
const core = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("zuvo.e2e.fake-core")!) as Core);
/** Makes the stand-in core refuse a command from now on. */
const refuse = (page: Page, cmd: string, err: string) =>
  page.evaluate(([c, e]) => (window as unknown as { __ZUVO_MOCK__: { reply(c: string, r: unknown): void } }).__ZUVO_MOCK__.reply(c, { err: e }), [cmd, err] as const);
const requests = (prefix: string) => servers.fake.call("GET", `/_control/requests?path_prefix=${encodeURIComponent(prefix)}`) as Promise<Logged[]>;
const serverState = () => servers.fake.call("GET", "/_control/state") as Promise<Record<string, unknown>>;

/** Waits for the toast with this title and returns its whole text. */
async function toastText(page: Page, type: string, title: string): Promise<string> {
  const t = page.locator(`[data-toast-type=${type}]`).filter({ hasText: title }).last();
  await t.waitFor();
  return t.innerText();
}

/** Closes the toasts, which would lie over the heading, then keeps the checked screenshot. */
async function keepScreenshot(page: Page, name: string, texts: string[]) {
  const toasts = page.locator("[data-toast-type]");
  await expect
    .poll(
      async () => {
        const n = await toasts.count();
        if (n) await toasts.locator("button[aria-label=Close]").first().click({ timeout: 1000 }).catch(() => {});
        return n;
      },
      { timeout: 15_000 },
    )
    .toBe(0);
  await keepCheckedScreenshot(page, name, texts);
}

/** A mono 8 kHz 16-bit WAV of silence. */
function silentWav(seconds: number): Buffer {
  const data = Math.round(8000 * seconds) * 2;
  const b = Buffer.alloc(44 + data);
  b.write("RIFF", 0, "latin1");
  b.writeUInt32LE(36 + data, 4);
  b.write("WAVEfmt ", 8, "latin1");
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(16000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36, "latin1");
  b.writeUInt32LE(data, 40);
  return b;
}

const HISTORY = (now: number) => [
  { id: 2, direction: "outbound", remote_uri: "sip:100@zuvo.test", remote_name: "Reception", start_time: new Date(now - 60_000).toISOString(), duration_secs: 125, answered: true },
  { id: 1, direction: "inbound", remote_uri: "sip:bob@zuvo.test", remote_name: "Bob Example", start_time: new Date(now - 3_600_000).toISOString(), duration_secs: 0, answered: false },
];

/** Signed in as alice; the core holds her SIP password and the given call history. */
async function openSignedIn(history: unknown[] = []): Promise<Page> {
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e));
  const alice = signedIn(servers.fake.url);
  await page.addInitScript(fakeCoreScript({ ...alice, keychain: { ...alice.keychain, "sip:alice@zuvo.test": "alice-sip-pass" } }));
  await page.addInitScript(
    `(() => { let h = ${JSON.stringify(history)}; const m = window.__ZUVO_MOCK__;
      m.reply("get_call_history", () => h);
      m.reply("delete_call_record", (a) => { h = h.filter((r) => r.id !== a.id); return null; });
      m.reply("clear_call_history", () => { h = []; return null; });
      m.reply("list_audio_devices", () => [{ id: 0, name: "Built-in Microphone", input_count: 1, output_count: 0 }, { id: 1, name: "Built-in Speakers", input_count: 0, output_count: 2 }]);
    })();`,
  );
  await page.goto(servers.site.url);
  await page.waitForSelector("[data-testid=navbar]");
  return page;
}
const tab = (page: Page, id: string) => page.locator(`[data-tab=${id}]`).click();
const subTab = (page: Page, id: string) => page.locator(`[data-subtab=${id}]`).click();

describe("Recent in Chromium", () => {
  it("merges the server's history, deletes a local row, offers no delete on a server row, and clears", async () => {
    const now = Date.now();
    const history = HISTORY(now);
    const { token } = await servers.fake.call("POST", "/v1/auth/login", { sip_uri: "sip:alice@zuvo.test", password: "alice-pass" });
    await fetch(`${servers.fake.url}/v1/call-history`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({
        entries: [
          // The same call as the core's row 2: shown once.
          { ...history[0], id: undefined, start_time: new Date(now - 60_000).toISOString().replace("Z", "+00:00") },
          { direction: "inbound", remote_uri: "sip:carol@zuvo.test", remote_name: "Carol Admin", start_time: new Date(now - 120_000).toISOString(), duration_secs: 5, answered: true },
        ],
      }),
    });
    const page = await openSignedIn(history);
    await tab(page, "recent");
    await page.locator("[data-call-record]").nth(2).waitFor();
    expect(await page.locator("[data-call-record]").evaluateAll((els) => els.map((e) => e.getAttribute("data-call-record")))).toEqual(["2", "-1", "1"]);
    expect(await page.locator('[data-call-record="2"]').innerText()).toContain("2m 5s");
    expect(await page.locator('[data-call-record="1"]').getAttribute("data-missed")).toBe("true");
    await keepScreenshot(page, "recent-calls", ["Recent", "Clear All", "Today", "Reception", "Carol Admin", "Bob Example", "2m 5s"]);

    await page.locator('[data-call-record="-1"]').hover();
    expect(await page.locator('[data-call-record="-1"]').getByRole("button", { name: "Delete" }).count()).toBe(0);
    await page.locator('[data-call-record="1"]').hover();
    await page.locator('[data-call-record="1"]').getByRole("button", { name: "Delete" }).click();
    await page.locator('[data-call-record="1"]').waitFor({ state: "detached" });
    expect((await mockCalls(page)).filter((c) => c.cmd === "delete_call_record").map((c) => c.args)).toEqual([{ id: 1 }]);

    await page.getByRole("button", { name: "Clear All" }).click();
    await toastText(page, "success", "Call history cleared");
    await page.getByText("No recent calls").waitFor();
  });

  it("voicemail: plays to the end and marks listened, marks listened, keeps a row whose delete is refused, deletes; recordings list with a download link", async () => {
    const file = await servers.fake.call("POST", "/_control/files", { filename: "vm one.wav", content_type: "audio/wav", data_b64: silentWav(0.3).toString("base64") });
    await servers.fake.call("PUT", "/_control/state", {
      voicemail: [
        { id: "vm/1", caller_name: "Bob Example", caller_uri: "sip:bob@zuvo.test", duration_secs: 14, created_at: new Date().toISOString(), file_id: file.id, listened: false },
        { id: "vm-2", caller_name: "", caller_uri: "sip:dave@zuvo.test", duration_secs: 3, created_at: new Date().toISOString(), listened: false },
        { id: "vm-3", caller_name: "Carol Admin", caller_uri: "sip:carol@zuvo.test", duration_secs: 7, created_at: new Date().toISOString(), file_id: file.id, listened: true },
      ],
      recordings: [{ id: "rec 1", caller_uri: "sip:alice@zuvo.test", callee_uri: "sip:bob@zuvo.test", duration_secs: 61, created_at: new Date().toISOString(), file_id: file.id }],
    });
    const page = await openSignedIn();
    await tab(page, "recent");
    await subTab(page, "voicemail");
    await page.getByText("2 new voicemails").waitFor();
    await keepScreenshot(page, "voicemail", ["Recent", "Voicemail", "2 new voicemails", "Bob Example", "sip:dave@zuvo.test"]);
    const row = (id: string) => page.locator(`[data-voicemail="${id}"]`);
    expect(await row("vm-2").getByRole("button", { name: "Play" }).count()).toBe(0);

    // Played to its end, a new voicemail counts as listened.
    await row("vm/1").hover();
    await row("vm/1").getByRole("button", { name: "Play" }).click();
    await page.locator('[data-voicemail="vm/1"][data-listened=true]').waitFor();
    expect(await row("vm/1").getByRole("button", { name: "Play" }).isEnabled()).toBe(true);
    await row("vm-2").hover();
    await row("vm-2").getByRole("button", { name: "Mark listened" }).click();
    await page.getByText("No voicemails").or(page.locator('[data-voicemail="vm-2"][data-listened=true]')).waitFor();
    expect((await requests("/v1/voicemail/")).filter((r) => r.method === "PUT").map((r) => r.path)).toEqual(["/v1/voicemail/vm%2F1/listen", "/v1/voicemail/vm-2/listen"]);
    expect((await serverState()).voicemail).toMatchObject([{ id: "vm/1", listened: true }, { listened: true }, { listened: true }]);
    expect((await requests("/v1/files/")).filter((r) => r.method === "GET").map((r) => r.path)).toContain(`/v1/files/${file.id}`);

    await servers.fake.call("POST", "/_control/fail", { status: 500, method: "DELETE", path_prefix: "/v1/voicemail/", body: { error: "storage offline" } });
    await row("vm-2").hover();
    await row("vm-2").getByRole("button", { name: "Delete" }).click();
    await toastText(page, "error", "Failed to delete");
    expect(await row("vm-2").count()).toBe(1);
    await row("vm-2").getByRole("button", { name: "Delete" }).click();
    await toastText(page, "success", "Voicemail deleted");
    await row("vm-2").waitFor({ state: "detached" });
    expect(((await serverState()).voicemail as { id: string }[]).map((v) => v.id)).toEqual(["vm/1", "vm-3"]);

    await subTab(page, "recordings");
    const rec = page.locator('[data-recording="rec 1"]');
    await rec.waitFor();
    expect(await rec.getByRole("link", { name: "Download" }).getAttribute("href")).toBe(`${servers.fake.url}/v1/files/${file.id}`);
    expect(await rec.getByRole("link", { name: "Download" }).getAttribute("rel")).toBe("noopener noreferrer");
    await keepScreenshot(page, "recordings", ["Recordings", "sip:alice@zuvo.test → sip:bob@zuvo.test", "61s"]);
    await rec.hover();
    await rec.getByRole("button", { name: "Delete" }).click();
    await toastText(page, "success", "Recording deleted");
    expect((await requests("/v1/recordings/")).map((r) => [r.method, r.path])).toContainEqual(["DELETE", "/v1/recordings/rec%201"]);
  });
});

describe("Settings in Chromium", () => {
  it("Account saves and registers with the stored password; a refused registration says so", async () => {
    const page = await openSignedIn();
    await tab(page, "settings");
    await page.locator("[data-panel=account]").waitFor();
    await keepScreenshot(page, "settings-account", ["Settings", "Display Name", "SIP URI", "Registrar", "Transport"]);
    const before = (await mockCalls(page)).length;
    await page.getByLabel("Display Name").fill("Alice at Home");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await toastText(page, "info", "Registering...");
    const reg = (await mockCalls(page)).slice(before).filter((c) => c.cmd === "register_account");
    // The stored password stays in the core: the page sends an empty one and the core takes the keychain's.
    expect(reg.map((c) => c.args.config)).toMatchObject([{ display_name: "Alice at Home", sip_uri: "sip:alice@zuvo.test", auth_password: "" }]);
    const after = await core(page);
    expect(after.registered?.at(-1)).toMatchObject({ sip_uri: "sip:alice@zuvo.test", auth_password: "alice-sip-pass" });
    expect(after.config.account).toMatchObject({ display_name: "Alice at Home", reg_expiry: 3600 });
    expect((await mockCalls(page)).slice(before).map((c) => c.cmd)).not.toContain("get_sip_password");

    await refuse(page, "register_account", "Invalid account configuration: NUL in sip_uri");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    expect(await toastText(page, "error", "Failed to register")).toContain("NUL in sip_uri");
  });

  it("Calls: loads, uploads a greeting with its bytes and name, saves to the server; a refused save says so", async () => {
    const page = await openSignedIn();
    await tab(page, "settings");
    await subTab(page, "calls");
    await page.getByLabel("Ring timeout (seconds before voicemail)").waitFor();
    expect(await page.getByLabel("Ring timeout (seconds before voicemail)").inputValue()).toBe("25");
    const bytes = Buffer.from("RIFF\x24\x00\x00\x00WAVEfmt greeting", "latin1");
    await page.locator("input[name=greeting-file]").setInputFiles({ name: "Grüße hello.wav", mimeType: "audio/wav", buffer: bytes });
    await toastText(page, "success", "Greeting uploaded");
    const upload = (await requests("/v1/files")).find((r) => r.method === "POST")!;
    expect(Buffer.from(upload.body_b64, "base64")).toEqual(bytes);
    expect(upload.headers["Content-Type"] ?? upload.headers["content-type"]).toBe("audio/wav");
    const files = Object.values((await serverState()).files as Record<string, { id: string; filename: string }>);
    expect(files.map((f) => f.filename)).toEqual(["Grüße hello.wav"]);
    await page.getByTestId("greeting-player").waitFor();
    expect(await page.getByTestId("greeting-player").getAttribute("src")).toBe(`${servers.fake.url}/v1/files/${files[0].id}`);

    await page.getByLabel("Enable Follow-Me").check();
    await page.getByRole("button", { name: "+ Add number" }).click();
    await page.getByLabel("Number / SIP URI").fill("sip:mobile@zuvo.test");
    await page.getByLabel("Forward when busy").fill("sip:desk@zuvo.test");
    await keepScreenshot(page, "settings-calls", ["Settings", "Voicemail", "Follow Me", "Call Forwarding", "Save Call Settings"]);
    await page.getByRole("button", { name: "Save Call Settings" }).click();
    await toastText(page, "success", "Call settings saved");
    const saved = Object.values((await serverState()).call_settings as Record<string, Record<string, unknown>>)[0];
    expect(saved).toMatchObject({
      voicemail_greeting_file_id: files[0].id,
      followme_enabled: true,
      followme_numbers: [{ number: "sip:mobile@zuvo.test", ring_timeout: 15, label: "" }],
      forward_busy: "sip:desk@zuvo.test",
      forward_always: null,
    });

    await servers.fake.call("POST", "/_control/fail", { status: 503, method: "PUT", path: "/v1/call-settings" });
    await page.getByRole("button", { name: "Save Call Settings" }).click();
    await toastText(page, "error", "Failed to save");
    await servers.fake.call("POST", "/_control/fail", { status: 413, method: "POST", path: "/v1/files" });
    await page.locator("input[name=greeting-file]").setInputFiles({ name: "big.wav", mimeType: "", buffer: bytes });
    await toastText(page, "error", "Upload failed");
  });

  it("Audio keeps its choices in the settings record; a refused save says so", async () => {
    const page = await openSignedIn();
    await tab(page, "settings");
    await subTab(page, "audio");
    await page.getByRole("switch", { name: "Auto Gain Control" }).waitFor();
    await keepScreenshot(page, "settings-audio", ["Settings", "Audio Devices", "Audio Processing", "Codec Priority", "Built-in Microphone", "Opus"]);
    await page.getByRole("switch", { name: "Echo Cancellation" }).press("Space");
    await page.locator('[data-codec="pcma"]').dragTo(page.locator('[data-codec="opus"]'));
    await expect.poll(async () => (await core(page)).config.audio).toMatchObject({ echo_cancel: false, codec_priority: ["pcma", "opus", "g722", "pcmu"] });
    await subTab(page, "about");
    await subTab(page, "audio");
    expect(await page.getByRole("switch", { name: "Echo Cancellation" }).getAttribute("aria-checked")).toBe("false");
    await refuse(page, "save_settings", "Invalid account configuration: Failed to write config: read-only");
    await page.getByRole("switch", { name: "Noise Suppression" }).click();
    expect(await toastText(page, "error", "Failed to save")).toContain("read-only");
  });

  it("Network saves into the settings record, refuses bad ports in place, and reports a refused save", async () => {
    const page = await openSignedIn();
    await tab(page, "settings");
    await subTab(page, "network");
    const saves = async () => (await mockCalls(page)).filter((c) => c.cmd === "save_settings");
    const before = (await core(page)).config;
    await page.getByLabel("SIP Port").fill("70000");
    await page.getByText("Enter a whole number from 1 to 65535").waitFor();
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.waitForTimeout(300);
    expect((await core(page)).config).toEqual(before);
    expect(await saves()).toEqual([]);
    await page.getByLabel("SIP Port").fill("5070");
    await page.getByRole("switch", { name: "Enable ICE" }).click();
    await keepScreenshot(page, "settings-network", ["Settings", "NAT Traversal", "TURN Relay", "Ports", "SIP Port"]);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await toastText(page, "success", "Network settings saved");
    // One write in all: a save started by the refused port would show here even had it come late.
    expect((await saves()).map((c) => (c.args.config as typeof FRESH_CONFIG).network.sip_port)).toEqual([5070]);
    const c = (await core(page)).config;
    expect(c.network).toMatchObject({ sip_port: 5070, enable_ice: !FRESH_CONFIG.network.enable_ice, rtp_port_min: 10000 });
    expect(c.notifications).toEqual(FRESH_CONFIG.notifications);
    await refuse(page, "save_settings", "Invalid account configuration: Failed to rename config: busy");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    expect(await toastText(page, "error", "Failed to save")).toContain("Failed to rename config");
  });

  it("Server: test, a refused and a good administrator sign-in that opens the Admin tab, disconnect", async () => {
    const page = await openSignedIn();
    await tab(page, "settings");
    await subTab(page, "server");
    await page.getByLabel("Server URL").fill(`${servers.fake.url}/`);
    await page.getByRole("button", { name: "Test Connection" }).click();
    await toastText(page, "success", "Server is reachable");
    // Signed in as a user at start: the form offers Disconnect.
    await page.getByRole("button", { name: "Disconnect" }).click();
    await toastText(page, "info", "Disconnected from server");
    await page.getByText("Not connected").waitFor();
    expect(await page.locator("[data-tab=admin]").count()).toBe(0);
    await page.getByLabel("Password").fill("wrong");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await toastText(page, "error", "invalid username or password");
    expect(await page.getByLabel("Password").inputValue()).toBe("wrong");
    await keepScreenshot(page, "settings-server", ["Settings", "Zuvo Server", "Not connected", "Test Connection", "Connect"]);
    await page.getByLabel("Password").fill("admin");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await toastText(page, "success", "Connected to server");
    await page.locator("[data-tab=admin]").waitFor();
    expect((await core(page)).config.server).toEqual({ url: servers.fake.url, username: "sip:alice@zuvo.test", auto_connect: true });
  });

  it("Notifications and About", async () => {
    const page = await openSignedIn();
    await tab(page, "settings");
    await subTab(page, "notifications");
    await page.getByLabel("Enable DND schedule").check();
    await page.getByLabel("Start time").fill("7pm");
    await page.getByText("Enter a time as HH:MM").waitFor();
    await page.getByLabel("Start time").fill("19:00");
    await keepScreenshot(page, "settings-notifications", ["Settings", "Notifications", "Do Not Disturb", "Start time"]);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await toastText(page, "success", "Notification settings saved");
    expect((await core(page)).config.notifications).toEqual({ ...FRESH_CONFIG.notifications, dnd_enabled: true, dnd_start: "19:00" });
    await refuse(page, "save_settings", "Invalid account configuration: disk full");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    expect(await toastText(page, "error", "Failed to save")).toContain("disk full");
    await subTab(page, "about");
    await keepScreenshot(page, "settings-about", ["Zuvo", "Version 0.1.0", "Cross-platform SIP softphone"]);
  });
});
