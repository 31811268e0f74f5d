import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import type { ToastItem } from "../../components/toast";
import type { MockBridge, MockReply } from "../../native/mock";
import { accountStore } from "../../stores/accountStore";
import { serverStore } from "../../stores/serverStore";
import { typeInto, useScreenHarness } from "../../testing/screenHarness";
import { OnboardingWizard } from "./OnboardingWizard";
import { decideStartup, runStartupSignIn, type AccountStart, type ServerStart, type StartupDecision } from "../../services/startup";

const h = useScreenHarness();
let mock: MockBridge;
let toasts: ToastItem[];

const CREDS = { sip_uri: "sip:alice@zuvo.test", password: "alice-sip-pass", registrar_uri: "sip:127.0.0.1:5060", username: "alice", transport: "" };
const loginReply = (over: Record<string, unknown> = {}) => ({
  token: "tok+/=",
  expires_at: "2030-01-01T00:00:00Z",
  user: { id: "u-alice", display_name: "Alice Example", sip_uri: "sip:alice@zuvo.test", role: "user", matrix_user_id: null },
  sip_credentials: CREDS,
  ...over,
});
const SAVED_ACCOUNT = { display_name: "Old", sip_uri: "sip:old@x", registrar_uri: "sip:x", auth_username: "old", transport: "tcp", reg_expiry: 600 };
const config = (server: Record<string, unknown>, account: typeof SAVED_ACCOUNT | null = SAVED_ACCOUNT) => ({
  account,
  ui: { theme: "dark", window_width: 380, window_height: 640 },
  server: { url: "http://srv:8090", username: "sip:alice@zuvo.test", auto_connect: true, ...server },
});

beforeEach(() => {
  ({ mock, toasts } = h);
  sessionStorage.clear();
});

const cmds = () => mock.calls.map((c) => c.cmd);
const args = (cmd: string) => mock.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("start-up sign-in", () => {
  const replies = (r: Record<string, MockReply>) => Object.entries(r).forEach(([k, v]) => mock.reply(k, v));

  it.each<[string, Record<string, MockReply>, string[]]>([
    ["unreadable settings", { get_config: { err: "bad json" } }, ["get_config"]],
    ["no saved server URL", { get_config: { ok: config({ url: "" }, null) } }, ["get_config"]],
    ["no saved user name", { get_config: { ok: config({ username: "" }, null) } }, ["get_config"]],
    ["automatic sign-in off", { get_config: { ok: config({ auto_connect: false }, null) } }, ["get_config"]],
    ["an account without SIP URI", { get_config: { ok: config({ auto_connect: false }, { ...SAVED_ACCOUNT, sip_uri: "" }) } }, ["get_config"]],
    ["no stored password", { get_config: { ok: config({}, null) }, get_sip_password: { ok: null } }, ["get_config", "get_sip_password"]],
    ["an empty stored password", { get_config: { ok: config({}, null) }, get_sip_password: { ok: "" } }, ["get_config", "get_sip_password"]],
    // From here on a SIP account is saved too: a saved server sign-in that fails leaves it alone.
    ["an unreadable keychain", { get_config: { ok: config({}) }, get_sip_password: { err: "locked" } }, ["get_config", "get_sip_password"]],
    [
      "a refused sign-in",
      { get_config: { ok: config({}) }, get_sip_password: { ok: "pw" }, zuvo_server_login: { err: "401 Unauthorized: invalid credentials" } },
      ["get_config", "get_sip_password", "zuvo_server_login"],
    ],
    [
      "a reply without a token",
      { get_config: { ok: config({}) }, get_sip_password: { ok: "pw" }, zuvo_server_login: { ok: loginReply({ token: "" }) } },
      ["get_config", "get_sip_password", "zuvo_server_login"],
    ],
  ])("%s shows the wizard, silently", async (_name, r, expected) => {
    replies(r);
    expect(await runStartupSignIn()).toEqual({ showWizard: true, notices: [] });
    expect(cmds()).toEqual(expected);
    expect(accountStore.getState().regState).toBe("none");
    expect(serverStore.getState().connected).toBe(false);
    expect(sessionStorage.getItem("zuvo.admin.token")).toBeNull();
    expect(toasts).toEqual([]);
  });

  it("signs in with the saved account and registers the server's SIP account, udp when none is named", async () => {
    mock.reply("get_config", { ok: config({}) });
    mock.reply("get_sip_password", { ok: "alice-pass" });
    mock.reply("zuvo_server_login", { ok: loginReply() });
    mock.reply("register_account", { err: "engine busy" });
    expect(await runStartupSignIn()).toEqual({ showWizard: false, notices: [] });
    expect(mock.calls).toEqual([
      { cmd: "get_config", args: {} },
      { cmd: "get_sip_password", args: { accountId: "zuvo-server-login" } },
      { cmd: "zuvo_server_login", args: { input: { base_url: "http://srv:8090", sip_uri: "sip:alice@zuvo.test", password: "alice-pass" } } },
      {
        cmd: "register_account",
        args: {
          config: {
            display_name: "Alice Example",
            sip_uri: "sip:alice@zuvo.test",
            registrar_uri: "sip:127.0.0.1:5060",
            auth_username: "alice",
            auth_password: "alice-sip-pass",
            transport: "udp",
          },
        },
      },
    ]);
    expect(serverStore.getState()).toMatchObject({
      connected: true,
      baseUrl: "http://srv:8090",
      token: "tok+/=",
      tokenExpiresAt: "2030-01-01T00:00:00Z",
      userRole: "user",
      userDisplayName: "Alice Example",
    });
    expect(sessionStorage.getItem("zuvo.admin.token")).toBe("tok+/=");
    expect(accountStore.getState().account).toEqual({
      displayName: "Alice Example",
      sipUri: "sip:alice@zuvo.test",
      registrarUri: "sip:127.0.0.1:5060",
      authUsername: "alice",
      transport: "udp",
    });
  });

  it("a reply without SIP credentials connects and registers nothing; an already connected page signs in no more", async () => {
    mock.reply("get_config", { ok: config({}) });
    mock.reply("get_sip_password", { ok: "bob-pass" });
    mock.reply("zuvo_server_login", { ok: loginReply({ sip_credentials: undefined }) });
    expect(await runStartupSignIn()).toEqual({ showWizard: false, notices: [] });
    expect(cmds()).toEqual(["get_config", "get_sip_password", "zuvo_server_login"]);
    expect(accountStore.getState().account).toBeNull();

    mock.calls.length = 0;
    expect(await runStartupSignIn()).toEqual({ showWizard: false, notices: [] });
    expect(cmds()).toEqual(["get_config"]);
  });
});

describe("start-up decision", () => {
  it.each<[string, ServerStart, AccountStart, StartupDecision]>([
    ["nothing saved", "none", "none", { showWizard: true, savedAccount: "leave" }],
    ["a SIP account only", "none", "with-password", { showWizard: false, savedAccount: "register" }],
    ["a server sign-in only", "signed-in", "none", { showWizard: false, savedAccount: "leave" }],
    ["both: the server's reply brings the account", "signed-in", "with-password", { showWizard: false, savedAccount: "leave" }],
    ["a failing server sign-in", "failed", "none", { showWizard: true, savedAccount: "leave" }],
    ["a failing server sign-in beside a saved account", "failed", "with-password", { showWizard: true, savedAccount: "leave" }],
    ["an account without its password", "none", "without-password", { showWizard: false, savedAccount: "report-missing-password" }],
  ])("%s", (_name, server, account, want) => expect(decideStartup(server, account)).toEqual(want));
});

describe("start-up with a SIP account saved in the settings", () => {
  const NO_SERVER = { url: "", username: "", auto_connect: false };
  const keychain = (entries: Record<string, string>) => mock.reply("get_sip_password", (a) => entries[String(a.accountId)] ?? null);
  const REGISTERED_WITH = {
    config: { display_name: "Old", sip_uri: "sip:old@x", registrar_uri: "sip:x", auth_username: "old", auth_password: "", transport: "tcp" },
  };

  it.each<[string, Record<string, unknown>, Record<string, string>, { accountId: string }[]]>([
    ["no server saved", NO_SERVER, { "sip:old@x": "old-pass" }, [{ accountId: "sip:old@x" }]],
    [
      "a server saved without its password",
      {},
      { "sip:old@x": "old-pass" },
      [{ accountId: "zuvo-server-login" }, { accountId: "sip:old@x" }],
    ],
  ])("%s: registers it with the keychain's password (read by the core) and shows the dial pad", async (_name, server, entries, asked) => {
    mock.reply("get_config", { ok: config(server) });
    keychain(entries);
    expect(await runStartupSignIn()).toEqual({ showWizard: false, notices: [] });
    expect(args("get_sip_password")).toEqual(asked);
    expect(args("register_account")).toEqual([REGISTERED_WITH]);
    expect(cmds()).not.toContain("zuvo_server_login");
    expect(accountStore.getState()).toMatchObject({
      account: { displayName: "Old", sipUri: "sip:old@x", registrarUri: "sip:x", authUsername: "old", transport: "tcp" },
      regState: "registering",
    });
  });

  it.each<[string, MockReply, string]>([
    ["no password", { ok: null }, "No password is saved for sip:old@x."],
    ["an empty password", { ok: "" }, "No password is saved for sip:old@x."],
    ["a keychain that refuses", { err: "locked" }, "The keychain did not give the password for sip:old@x: locked"],
  ])("%s: the dial pad, the account unregistered and a warning that says why", async (_name, reply, why) => {
    mock.reply("get_config", { ok: config(NO_SERVER) });
    mock.reply("get_sip_password", reply);
    const r = await runStartupSignIn();
    expect(r.showWizard).toBe(false);
    expect(r.notices).toEqual([{ type: "warning", title: "Account not registered", description: `${why} Enter it in Settings > Account and save.` }]);
    expect(cmds()).not.toContain("register_account");
    expect(accountStore.getState()).toMatchObject({ account: { sipUri: "sip:old@x" }, regState: "unregistered", regError: why });
  });

  it("a registration the core refuses is told once the layout is up", async () => {
    mock.reply("get_config", { ok: config(NO_SERVER) });
    keychain({ "sip:old@x": "old-pass" });
    mock.reply("register_account", { err: "Invalid account configuration: bad registrar" });
    const r = await runStartupSignIn();
    expect(r).toEqual({
      showWizard: false,
      notices: [{ type: "error", title: "Failed to register", description: "Invalid account configuration: bad registrar" }],
    });
    expect(accountStore.getState()).toMatchObject({ regState: "unregistered", regError: "Invalid account configuration: bad registrar" });
    expect(toasts).toEqual([]);
  });
});

describe("onboarding wizard", () => {
  let host: HTMLDivElement;
  let completed: number;
  beforeEach(async () => {
    completed = 0;
    host = h.host;
    await h.render(<OnboardingWizard onComplete={() => completed++} />);
  });

  const step = () => host.querySelector("[data-step]")?.getAttribute("data-step");
  const button = (text: string) =>
    Array.from(host.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent?.trim().startsWith(text)) ?? null;
  const field = (name: string) => host.querySelector<HTMLInputElement>(`input[name=${name}]`)!;
  async function click(text: string) {
    const b = button(text);
    if (!b) throw new Error(`no button ${text}`);
    await act(async () => b.click());
  }
  const type = (name: string, value: string) => typeInto(field(name), value);
  async function fillAndSignIn(sipUri = "sip:alice@zuvo.test", password = "alice-pass") {
    await click("Get Started");
    type("sip-uri", sipUri);
    type("password", password);
    await click("Sign In");
  }

  it("welcome, then sign in: both passwords kept, server settings saved, account registered, then done", async () => {
    expect(step()).toBe("welcome");
    expect(host.textContent).toContain("Welcome to Zuvo");
    mock.reply("zuvo_server_login", { ok: loginReply() });
    mock.reply("get_config", { ok: config({ url: "", username: "", auto_connect: false }) });
    await click("Get Started");
    expect(step()).toBe("login");
    expect(field("server-url").value).toBe("http://127.0.0.1:8090");
    expect(field("password").type).toBe("password");
    expect(button("Sign In")!.disabled).toBe(true);
    type("sip-uri", "sip:alice@zuvo.test");
    expect(button("Sign In")!.disabled).toBe(true);
    type("password", "alice-pass");
    expect(button("Sign In")!.disabled).toBe(false);
    await click("Sign In");

    expect(step()).toBe("done");
    expect(cmds()).toEqual(["zuvo_server_login", "store_sip_password", "get_config", "save_settings", "store_sip_password", "register_account"]);
    expect(args("zuvo_server_login")).toEqual([{ input: { base_url: "http://127.0.0.1:8090", sip_uri: "sip:alice@zuvo.test", password: "alice-pass" } }]);
    expect(args("store_sip_password")).toEqual([
      { accountId: "zuvo-server-login", password: "alice-pass" },
      { accountId: "sip:alice@zuvo.test", password: "alice-sip-pass" },
    ]);
    const [first] = args("save_settings").map((a) => a.config as ReturnType<typeof config>);
    const server = { url: "http://127.0.0.1:8090", username: "sip:alice@zuvo.test", auto_connect: true };
    expect(first.server).toEqual(server);
    expect(first.account).toEqual(SAVED_ACCOUNT);
    expect(first.ui).toEqual(config({}).ui);
    // The account section is the core's to write when it registers the account.
    expect(args("register_account")).toEqual([
      {
        config: {
          display_name: "Alice Example",
          sip_uri: "sip:alice@zuvo.test",
          registrar_uri: "sip:127.0.0.1:5060",
          auth_username: "alice",
          auth_password: "alice-sip-pass",
          transport: "udp",
        },
      },
    ]);
    expect(serverStore.getState()).toMatchObject({ connected: true, baseUrl: "http://127.0.0.1:8090", token: "tok+/=" });
    expect(sessionStorage.getItem("zuvo.admin.token")).toBe("tok+/=");
    expect(toasts.map((t) => [t.type, t.title])).toEqual([["success", "Welcome, Alice Example!"]]);
    // Secrets never land in the settings record.
    expect(JSON.stringify(args("save_settings"))).not.toMatch(/pass/);

    await click("Start Using Zuvo");
    expect(completed).toBe(1);
  });

  it("without SIP credentials only the server section is saved; the greeting falls back to the SIP URI", async () => {
    mock.reply("zuvo_server_login", { ok: loginReply({ sip_credentials: null, user: { display_name: "", sip_uri: "sip:bob@zuvo.test", role: "user" } }) });
    mock.reply("get_config", { ok: config({}) });
    await fillAndSignIn("sip:bob@zuvo.test", "bob-pass");
    expect(cmds()).toEqual(["zuvo_server_login", "store_sip_password", "get_config", "save_settings"]);
    expect((args("save_settings")[0].config as ReturnType<typeof config>).account).toEqual(SAVED_ACCOUNT);
    expect(toasts.map((t) => t.title)).toEqual(["Welcome, sip:bob@zuvo.test!"]);
    expect(step()).toBe("done");
  });

  it("failures after the sign-in are silent and still lead to done", async () => {
    mock.reply("zuvo_server_login", { ok: loginReply() });
    mock.reply("store_sip_password", { err: "keyring locked" });
    mock.reply("get_config", { err: "unreadable" });
    mock.reply("register_account", { err: "no slot" });
    await fillAndSignIn();
    expect(cmds()).toEqual(["zuvo_server_login", "store_sip_password", "get_config", "store_sip_password", "register_account"]);
    expect(toasts.map((t) => [t.type, t.title])).toEqual([["success", "Welcome, Alice Example!"]]);
    expect(step()).toBe("done");
  });

  it.each([
    ["a refused sign-in", { err: "401 Unauthorized: invalid credentials" } as MockReply, "401 Unauthorized: invalid credentials"],
    ["a reply without a token", { ok: loginReply({ token: undefined }) } as MockReply, "The server's sign-in reply carries no token"],
    ["a reply with an empty token", { ok: loginReply({ token: "" }) } as MockReply, "The server's sign-in reply carries no token"],
  ])("%s shows Login failed and keeps the fields", async (_name, reply, text) => {
    mock.reply("zuvo_server_login", reply);
    await fillAndSignIn("sip:alice@zuvo.test", "wrong");
    expect(toasts.map((t) => [t.type, t.title, t.description])).toEqual([["error", "Login failed", text]]);
    expect(step()).toBe("login");
    expect(field("sip-uri").value).toBe("sip:alice@zuvo.test");
    expect(field("password").value).toBe("wrong");
    expect(button("Sign In")!.disabled).toBe(false);
    expect(cmds()).toEqual(["zuvo_server_login"]);
    expect(serverStore.getState().connected).toBe(false);
  });

  it("reads Signing in... while busy; an emptied server URL does nothing", async () => {
    let answer!: (v: unknown) => void;
    mock.reply("zuvo_server_login", () => new Promise((r) => (answer = r)));
    await click("Get Started");
    type("server-url", "");
    type("sip-uri", "sip:alice@zuvo.test");
    type("password", "alice-pass");
    await click("Sign In");
    expect(cmds()).toEqual([]);
    type("server-url", "http://srv:1");
    await click("Sign In");
    expect(button("Signing in...")!.disabled).toBe(true);
    await act(async () => answer(loginReply({ sip_credentials: null })));
    expect(step()).toBe("done");
  });

  it("Skip leads to done with nothing invoked and nothing connected", async () => {
    await click("Get Started");
    await click("Skip");
    expect(step()).toBe("done");
    expect(mock.calls).toEqual([]);
    expect(serverStore.getState().connected).toBe(false);
    await click("Start Using Zuvo");
    expect(completed).toBe(1);
  });
});
