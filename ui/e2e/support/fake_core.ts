// A stateful stand-in for the native core on top of the bridge's test double: the
// keychain and the settings file live in localStorage, so a page reload is the next
// start of the program; the two server commands go to the real (fake) Zuvo server
// over HTTP, as the core's own client does (the double forwards the generic request).
import { installMockBridge } from "../../src/native/mock";

export interface FakeCoreState {
  config: Record<string, unknown>;
  keychain: Record<string, string>;
  /** What register_account handed the engine, password included, newest last. */
  registered?: Record<string, unknown>[];
}

export const FRESH_CONFIG = {
  account: null,
  audio: { input_device: null, output_device: null, echo_cancel: true, noise_suppression: true, auto_gain: true, codec_priority: [] },
  network: { stun_server: "", turn_server: "", turn_username: "", enable_ice: false, sip_port: 5060, rtp_port_min: 10000, rtp_port_max: 20000 },
  matrix: { homeserver: "", username: "", user_id: null },
  server: { url: "", username: "", auto_connect: false },
  notifications: { enabled: true, sound_enabled: true, dnd_enabled: false, dnd_start: "22:00", dnd_end: "07:00", muted_rooms: [] },
  ui: { theme: "dark", window_width: 380, window_height: 640 },
};

/** Runs in the page, before its scripts; self-contained for the same reason as the double. */
function fakeCore(initial: FakeCoreState) {
  const KEY = "zuvo.e2e.fake-core";
  if (localStorage.getItem(KEY) === null) localStorage.setItem(KEY, JSON.stringify(initial));
  const load = (): FakeCoreState => JSON.parse(localStorage.getItem(KEY)!);
  const save = (s: FakeCoreState) => localStorage.setItem(KEY, JSON.stringify(s));
  const mock = (window as unknown as { __ZUVO_MOCK__: { reply(cmd: string, fn: (a: Record<string, unknown>) => unknown): void } }).__ZUVO_MOCK__;

  mock.reply("get_config", () => load().config);
  mock.reply("save_settings", (a) => {
    const s = load();
    s.config = a.config as Record<string, unknown>;
    save(s);
    return null;
  });
  mock.reply("store_sip_password", (a) => {
    const s = load();
    s.keychain[a.accountId as string] = a.password as string;
    save(s);
    return null;
  });
  mock.reply("get_sip_password", (a) => load().keychain[a.accountId as string] ?? null);
  // As the core does: an empty password is the keychain's for that address, and the account
  // section is written here, never by the page.
  mock.reply("register_account", (a) => {
    const s = load();
    const c = a.config as Record<string, string>;
    const password = c.auth_password !== "" ? c.auth_password : (s.keychain[c.sip_uri] ?? "");
    const transport = c.transport === "tls" || c.transport === "tcp" ? c.transport : "udp";
    s.registered = [...(s.registered ?? []), { ...c, auth_password: password }];
    const { display_name, sip_uri, registrar_uri, auth_username } = c;
    s.config = { ...s.config, account: { display_name, sip_uri, registrar_uri, auth_username, transport, reg_expiry: 3600 } };
    save(s);
    return null;
  });
  mock.reply("start_recording", (a) => `/tmp/zuvo-recordings/call-${a.callId}.wav`);

  async function http(base: string, method: string, path: string, token: string | null, body: unknown) {
    const headers: Record<string, string> = {};
    if (body !== null && body !== undefined) headers["Content-Type"] = "application/json";
    if (token) headers.Authorization = `Bearer ${token}`;
    const res = await fetch(base.replace(/\/+$/, "") + path, {
      method,
      headers,
      body: body === null || body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${res.status}: ${text}`);
    return text.trim() === "" ? null : JSON.parse(text);
  }
  mock.reply("zuvo_server_login", (a) => {
    const i = a.input as { base_url: string; sip_uri: string; password: string };
    return http(i.base_url, "POST", "/v1/auth/login", null, { sip_uri: i.sip_uri, password: i.password });
  });
}

export function fakeCoreScript(initial: FakeCoreState = { config: FRESH_CONFIG, keychain: {} }): string {
  return `(${installMockBridge.toString()})(window, { forwardServerRequests: true });\n(${fakeCore.toString()})(${JSON.stringify(initial)});`;
}
