import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { launchChromium } from "./support/chromium.mjs";
import { fakeCoreScript, FRESH_CONFIG } from "./support/fake_core";
import { emit, keepScreenshot, mockCalls, openFakeCorePage, signedIn, suiteServers, until } from "./support/page_tools";

const servers = suiteServers();
let browser: Awaited<ReturnType<typeof launchChromium>>;

// A fresh profile per test: nothing saved, nothing in the keychain.
beforeEach(async () => {
  await servers.fake.call("POST", "/_control/reset");
  browser = await launchChromium();
  return () => browser.close();
});

const keychain = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("zuvo.e2e.fake-core")!) as { config: typeof FRESH_CONFIG; keychain: Record<string, string> });

/** The commands invoked after the first `from` ones, with their arguments, without the background reads. */
const commandsSince = async (page: Page, from: number) =>
  (await mockCalls(page)).slice(from).filter((c) => !["get_config", "zuvo_server_request"].includes(c.cmd));

const openPage = (initial?: Parameters<typeof fakeCoreScript>[0]) => openFakeCorePage(browser.context, servers.site.url, initial);
const SIGNED_IN = signedIn;

describe("calling and sign-in in Chromium", () => {
  it("first start shows the wizard; signing in keeps both passwords, saves the settings and registers; the next start signs in by itself", async () => {
    const page = await openPage();
    await page.getByText("Welcome to Zuvo").waitFor();
    expect(await page.locator("[data-testid=navbar]").count()).toBe(0);
    await page.getByRole("button", { name: "Get Started" }).click();
    await page.getByLabel("Server URL").fill(servers.fake.url);
    await page.getByLabel("SIP URI").fill("sip:alice@zuvo.test");
    await page.getByLabel("Password").fill("alice-pass");
    await page.getByRole("button", { name: "Sign In" }).click();
    await page.getByText("You're all set!").waitFor();
    await page.getByText("Welcome, Alice Example!").waitFor();

    const core = await keychain(page);
    expect(core.keychain).toEqual({ "zuvo-server-login": "alice-pass", "sip:alice@zuvo.test": "alice-sip-pass" });
    expect(core.config.server).toEqual({ url: servers.fake.url, username: "sip:alice@zuvo.test", auto_connect: true });
    expect(core.config.account).toEqual({
      display_name: "Alice Example",
      sip_uri: "sip:alice@zuvo.test",
      registrar_uri: "sip:127.0.0.1:5060",
      auth_username: "alice",
      transport: "udp",
      reg_expiry: 3600,
    });
    expect(JSON.stringify(core.config)).not.toContain("pass");
    const registered = (await mockCalls(page)).filter((c) => c.cmd === "register_account");
    expect(registered.map((c) => c.args.config)).toEqual([
      { display_name: "Alice Example", sip_uri: "sip:alice@zuvo.test", registrar_uri: "sip:127.0.0.1:5060", auth_username: "alice", auth_password: "alice-sip-pass", transport: "udp" },
    ]);
    const logins = (await servers.fake.call("GET", "/_control/requests?path_prefix=/v1/auth/login")) as { method: string; body: string }[];
    expect(logins.filter((r) => r.method === "POST").map((r) => JSON.parse(r.body))).toEqual([{ sip_uri: "sip:alice@zuvo.test", password: "alice-pass" }]);
    // Signed in: the live stream is open while the wizard still says done.
    await until("stream", () => servers.fake.call("GET", "/_control/streams") as Promise<{ count: number }>, (s) => s.count === 1);
    await page.getByRole("button", { name: "Start Using Zuvo" }).click();
    await page.waitForSelector("[data-testid=navbar]");

    // Next start of the program: same profile, same keychain and settings.
    await page.reload();
    await page.waitForSelector("[data-testid=navbar]");
    expect(await page.locator("[data-screen=OnboardingWizard]").count()).toBe(0);
    const next = await mockCalls(page);
    expect(next.map((c) => c.cmd).filter((c) => c !== "get_config" && c !== "zuvo_server_request")).toEqual([
      "get_sip_password",
      "zuvo_server_login",
      "register_account",
    ]);
    expect(next.find((c) => c.cmd === "get_sip_password")!.args).toEqual({ accountId: "zuvo-server-login" });
    expect(await page.evaluate(() => sessionStorage.getItem("zuvo.admin.token"))).toMatch(/.+/);
  });

  it("a refused sign-in stays on the wizard with the server's reason; a later start shows it again", async () => {
    const page = await openPage();
    await page.getByRole("button", { name: "Get Started" }).click();
    await page.getByLabel("Server URL").fill(servers.fake.url);
    await page.getByLabel("SIP URI").fill("sip:alice@zuvo.test");
    await page.getByLabel("Password").fill("nope");
    await page.getByRole("button", { name: "Sign In" }).click();
    await page.getByText("Login failed").waitFor();
    expect(await page.locator("[data-toast-type=error]").innerText()).toContain("invalid credentials");
    expect((await keychain(page)).keychain).toEqual({});
    await page.getByRole("button", { name: "Skip" }).click();
    await page.getByRole("button", { name: "Start Using Zuvo" }).click();
    await page.reload();
    await page.getByText("Welcome to Zuvo").waitFor();
  });

  it("dials 100 on the account's domain and dials a speed dial", async () => {
    const { token } = await servers.fake.call("POST", "/v1/auth/login", { sip_uri: "sip:carol@zuvo.test", password: "carol-pass" });
    for (const sd of [
      { code: "1", label: "Reception", destination: "200" },
      { code: "2", label: "", destination: "sip:sales@zuvo.test" },
    ])
      await fetch(`${servers.fake.url}/v1/speed-dials`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
        body: JSON.stringify(sd),
      });
    const page = await openPage(SIGNED_IN(servers.fake.url));
    await page.waitForSelector("[data-testid=navbar]");
    await page.locator("[data-speed-dial]").first().waitFor();
    expect(await page.locator("[data-speed-dial]").allInnerTexts()).toEqual(["Reception", "2"]);
    for (const k of ["1", "0", "0"]) await page.locator(`[data-key="${k}"]`).click();
    await keepScreenshot(page, "dial-pad", ["100", "Reception"]);

    const before = (await mockCalls(page)).length;
    await page.getByRole("button", { name: "Make call" }).click();
    await page.getByText("Calling 100...").waitFor();
    await page.locator("[data-speed-dial]").first().click();
    await until("two calls", () => commandsSince(page, before), (l) => l.length === 2);
    expect(await commandsSince(page, before)).toEqual([
      { cmd: "make_call", args: { uri: "sip:100@zuvo.test" } },
      { cmd: "make_call", args: { uri: "sip:200@zuvo.test" } },
    ]);

    // A target that would break the request line never leaves the page.
    await page.getByTestId("dial-input").fill("100 <sip:evil@x>");
    await page.getByRole("button", { name: "Make call" }).click();
    await page.getByText("Cannot call this address").waitFor();
    expect(await commandsSince(page, before)).toHaveLength(2);
  });

  it("an incoming call rings on the sheet and is accepted, held, resumed, muted, sent DTMF, recorded and ended", async () => {
    const page = await openPage(SIGNED_IN(servers.fake.url));
    await page.waitForSelector("[data-testid=navbar]");
    const before = (await mockCalls(page)).length;
    await emit(page, "sip://incoming-call", { type: "incoming_call", call_id: 0, account_id: 0, caller_name: "Bob Example", caller_uri: "sip:bob@zuvo.test" });
    await page.getByTestId("incoming-sheet").waitFor();
    await keepScreenshot(page, "incoming-call", ["Incoming Call", "Bob Example", "sip:bob@zuvo.test", "Accept", "Reject"]);

    await page.getByRole("button", { name: "Accept call" }).click();
    await page.locator("[data-screen=CallScreen]").waitFor();
    await emit(page, "sip://call-state", { type: "call_state", call_id: 0, state: "connected", direction: "inbound", remote_uri: "sip:bob@zuvo.test", remote_name: "Bob Example" });
    expect(await page.locator("[data-testid=navbar]").count()).toBe(0);
    await page.getByRole("button", { name: "Hold" }).click();
    await page.getByText("On Hold", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Resume" }).click();
    await page.getByRole("button", { name: "Mute" }).click();
    await page.getByRole("button", { name: "Keypad" }).click();
    await page.locator('[data-dtmf="1"]').click();
    await page.locator('[data-dtmf="#"]').click();
    await page.getByRole("button", { name: "Close keypad" }).click();
    await page.getByRole("button", { name: "Record" }).click();
    await page.getByTestId("recording-badge").waitFor();
    await page.waitForTimeout(1100); // the timer has moved on
    expect(await page.getByTestId("call-timer").innerText()).toMatch(/^00:0[1-9]$/);
    await keepScreenshot(page, "call-screen", ["Bob Example", "sip:bob@zuvo.test", "Connected", "Recording", "End Call", "Unmute", "Stop Rec"]);

    await page.getByRole("button", { name: "End call" }).click();
    await page.waitForSelector("[data-testid=navbar]");
    // Reads of the call history are not call control.
    const control = (await commandsSince(page, before)).filter((c) => c.cmd !== "get_call_history");
    expect(control.map((c) => [c.cmd, c.args])).toEqual([
      ["answer_call", { callId: 0 }],
      ["hold_call", { callId: 0 }],
      ["unhold_call", { callId: 0 }],
      ["set_mute", { callId: 0, muted: true }],
      ["send_dtmf", { callId: 0, digits: "1" }],
      ["send_dtmf", { callId: 0, digits: "#" }],
      ["start_recording", { callId: 0 }],
      ["stop_recording", { callId: 0 }],
      ["hangup_call", { callId: 0 }],
    ]);
    const sessions = await page.evaluate(
      () => (window as unknown as { __zuvoStores: { callStore: { getState(): { sessions: unknown[] } } } }).__zuvoStores.callStore.getState().sessions,
    );
    expect(sessions).toEqual([]);
  });
});
