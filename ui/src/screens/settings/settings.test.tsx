import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ToggleSwitch } from "../../components/form";
import type { AppConfig } from "../../native/types";
import { accountStore } from "../../stores/accountStore";
import { audioStore } from "../../stores/audioStore";
import { serverStore } from "../../stores/serverStore";
import { callSettingsErrors, callSettingsFrom, callSettingsToSave } from "./callSettingsRecord";
import { testServer } from "./ServerSettings";
import {
  codecOrder,
  isValidTime,
  moveItem,
  networkErrors,
  networkFormFrom,
  notificationErrors,
  notificationSection,
  NOTIFICATION_DEFAULTS,
  PORT_ERROR,
  readPort,
  replaceSection,
  RTP_ORDER_ERROR,
} from "./settingsRules";
import { SettingsView } from "./SettingsView";
import { click, reply, settle, typeInto as type, useScreenHarness } from "../../testing/screenHarness";

const CONFIG: AppConfig = {
  account: null,
  audio: { input_device: null, output_device: null, echo_cancel: true, noise_suppression: true, auto_gain: false, codec_priority: ["opus", "g722", "pcmu", "pcma"] },
  network: { stun_server: "stun:stun.example.org:19302", turn_server: "", turn_username: "", enable_ice: true, sip_port: 5060, rtp_port_min: 10000, rtp_port_max: 20000 },
  matrix: { homeserver: "https://m.test", username: "me", user_id: "@me:m.test" },
  server: { url: "http://zuvo.test", username: "sip:me@zuvo.test", auto_connect: true },
  notifications: { enabled: true, sound_enabled: true, dnd_enabled: false, dnd_start: "22:00", dnd_end: "07:00", muted_rooms: ["!quiet:m.test"] },
  ui: { theme: "light", window_width: 380, window_height: 640 },
};

describe("settings rules", () => {
  it.each([
    ["", 5060],
    ["0", 5060],
    ["abc", 5060],
    ["5070", 5070],
    [" 65535 ", 65535],
    ["65536", "65536"],
    ["70000", "70000"],
    ["-1", "-1"],
    ["50.5", "50.5"],
    ["12ab", "12ab"],
  ])("the port text %j reads as %j", (text, value) => expect(readPort(text, 5060)).toBe(value));

  it.each([
    [{}, {}],
    [{ sip_port: "70000" }, { sip_port: PORT_ERROR }],
    [{ rtp_port_min: 30000 }, { rtp_port_max: RTP_ORDER_ERROR }],
    [{ rtp_port_min: 20000 }, {}],
    [{ rtp_port_min: "x1", rtp_port_max: 5 }, { rtp_port_min: PORT_ERROR }],
  ])("network form %j has errors %j", (over, errors) => expect(networkErrors({ ...networkFormFrom(CONFIG.network), ...over })).toEqual(errors));

  it("a stored port of 0 or an empty text keeps the form's default; ICE is taken as stored", () => {
    const f = networkFormFrom({ ...CONFIG.network, sip_port: 0, stun_server: "", enable_ice: false });
    expect([f.sip_port, f.stun_server.startsWith("stun:") && f.stun_server.endsWith(":19302"), f.enable_ice, f.turn_password]).toEqual([5060, true, false, ""]);
  });

  it.each([
    ["00:00", true],
    ["23:59", true],
    ["07:05", true],
    ["24:00", false],
    ["7:00", false],
    ["12:60", false],
    ["12:3", false],
    ["", false],
    ["12:30 ", false],
  ])("%j is a do-not-disturb time: %s", (t, ok) => expect(isValidTime(t)).toBe(ok));

  it("times are checked only while the schedule is on", () => {
    expect(notificationErrors({ ...NOTIFICATION_DEFAULTS, dnd_start: "late" })).toEqual({});
    expect(Object.keys(notificationErrors({ ...NOTIFICATION_DEFAULTS, dnd_enabled: true, dnd_start: "late", dnd_end: "25:00" }))).toEqual(["dnd_start", "dnd_end"]);
  });

  it("replacing a section leaves every other section and muted_rooms alone", () => {
    const next = replaceSection(CONFIG, "notifications", notificationSection(CONFIG.notifications, { ...NOTIFICATION_DEFAULTS, dnd_enabled: true }));
    expect(next).toEqual({ ...CONFIG, notifications: { ...CONFIG.notifications, dnd_enabled: true } });
    expect(next.notifications.muted_rooms).toEqual(["!quiet:m.test"]);
  });

  it("codec order: stored order first, unknown and repeated ids dropped, missing codecs appended; moves stay in bounds", () => {
    expect(codecOrder(["pcma", "x", "pcma", "opus"]).map((c) => c.id)).toEqual(["pcma", "opus", "g722", "pcmu"]);
    expect(moveItem(["a", "b", "c"], 2, 0)).toEqual(["c", "a", "b"]);
    expect(moveItem(["a", "b"], 0, -1)).toEqual(["a", "b"]);
  });

  it("call settings keep unknown fields, read ring timeouts at least 1 s, and send defaults for hidden unreadable numbers", () => {
    const f = callSettingsFrom({ extra: { keep: 1 }, voicemail_enabled: true, voicemail_timeout: 0, followme_numbers: [{ number: "100", ring_timeout: 9, label: "", x: 2 }] });
    expect(f).toMatchObject({ extra: { keep: 1 }, voicemail_timeout: 20, followme_numbers: [{ number: "100", ring_timeout: 9, x: 2 }], forward_always: null });
    expect(callSettingsErrors({ ...f, voicemail_timeout: "-3" })).toEqual({ voicemail_timeout: expect.any(String) });
    expect(callSettingsErrors({ ...f, voicemail_enabled: false, voicemail_timeout: "-3" })).toEqual({});
    expect(callSettingsToSave({ ...f, voicemail_enabled: false, voicemail_timeout: "-3" }).voicemail_timeout).toBe(20);
  });
});

// --- the panels ----------------------------------------------------------------------------

let config: AppConfig;
const h = useScreenHarness();
beforeEach(() => {
  config = structuredClone(CONFIG);
  h.mock.reply("get_config", () => structuredClone(config));
  h.mock.reply("save_settings", (a) => {
    config = structuredClone(a.config as AppConfig);
    return null;
  });
  sessionStorage.clear();
});

const button = (text: string) => Array.from(h.host.querySelectorAll("button")).find((b) => b.textContent?.trim() === text);
const input = (name: string) => h.host.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
async function open(tab: string) {
  await h.render(<SettingsView />);
  await click(h.host.querySelector(`[data-subtab="${tab}"]`));
}
const saves = () => h.mock.calls.filter((c) => c.cmd === "save_settings");

describe("Account", () => {
  beforeEach(() => {
    accountStore.getState().setAccount({ displayName: "Me", sipUri: "sip:me@pbx.test", registrarUri: "sip:pbx.test", authUsername: "me", transport: "udp" });
    h.mock.reply("get_sip_password", (a) => (a.accountId === "sip:me@pbx.test" ? "stored-secret" : null));
  });

  it("an untouched password field leaves the stored password to the core and stores nothing", async () => {
    await open("account");
    await type(input("display-name"), "Me Again");
    await click(button("Save"));
    // The keychain's password stays in the core; the core, not the page, saves the account section.
    expect(h.mock.calls.map((c) => c.cmd)).not.toContain("get_sip_password");
    expect(h.mock.calls.filter((c) => c.cmd === "store_sip_password")).toEqual([]);
    expect(h.mock.calls.filter((c) => c.cmd === "register_account").map((c) => c.args.config)).toEqual([
      { display_name: "Me Again", sip_uri: "sip:me@pbx.test", registrar_uri: "sip:pbx.test", auth_username: "me", auth_password: "", transport: "udp" },
    ]);
    expect(saves()).toEqual([]);
    expect(config.network).toEqual(CONFIG.network);
    expect(h.toasts.at(-1)).toMatchObject({ type: "info", title: "Registering..." });
    expect(accountStore.getState().regState).toBe("registering");
  });

  it("a typed password is stored for the URI and registered; a refused registration says why", async () => {
    h.mock.reply("register_account", { err: "Invalid account configuration: NUL" });
    await open("account");
    await type(input("password"), "new-secret");
    await click(button("Save"));
    expect(h.mock.calls.filter((c) => c.cmd === "store_sip_password").map((c) => c.args)).toEqual([{ accountId: "sip:me@pbx.test", password: "new-secret" }]);
    expect(h.mock.calls.find((c) => c.cmd === "register_account")!.args.config).toMatchObject({ auth_password: "new-secret" });
    expect(h.toasts.at(-1)).toMatchObject({ type: "error", title: "Failed to register", description: "Invalid account configuration: NUL" });
    expect(accountStore.getState()).toMatchObject({ regState: "unregistered", regError: "Invalid account configuration: NUL" });
  });
});

describe("Network", () => {
  it("an out-of-range port or RTP min above max shows a message by the field and saves nothing", async () => {
    await open("network");
    await type(input("sip-port"), "70000");
    expect(h.host.textContent).toContain(PORT_ERROR);
    expect(input("sip-port").getAttribute("aria-invalid")).toBe("true");
    await click(button("Save"));
    await type(input("sip-port"), "5070");
    await type(input("rtp-port-min"), "30000");
    expect(h.host.textContent).toContain(RTP_ORDER_ERROR);
    await click(button("Save"));
    expect(saves()).toEqual([]);
    await type(input("rtp-port-min"), "");
    expect(input("rtp-port-min").value).toBe("10000");
  });

  it("saving twice changes only the network section; a refused save says why", async () => {
    await open("network");
    await type(input("sip-port"), "5070");
    await type(input("turn-password"), "never-stored");
    await click(button("Save"));
    await click(button("Save"));
    expect(saves()).toHaveLength(2);
    expect(config).toEqual({ ...CONFIG, network: { ...CONFIG.network, sip_port: 5070 } });
    expect(JSON.stringify(config)).not.toContain("never-stored");
    expect(h.toasts.map((t) => t.title)).toEqual(["Network settings saved", "Network settings saved"]);
    h.mock.reply("save_settings", { err: "Invalid account configuration: Failed to write config: disk full" });
    await click(button("Save"));
    expect(h.toasts.at(-1)).toMatchObject({ type: "error", title: "Failed to save", description: "Invalid account configuration: Failed to write config: disk full" });
  });
});

describe("Notifications", () => {
  it("a time that is not HH:MM blocks the save; a good save keeps muted_rooms", async () => {
    await open("notifications");
    await click(h.host.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')[2]);
    await type(input("dnd-start"), "25:00");
    await click(button("Save"));
    expect(saves()).toEqual([]);
    expect(h.host.querySelector('[role="alert"]')?.textContent).toMatch(/HH:MM/);
    await type(input("dnd-start"), "21:30");
    await click(button("Save"));
    expect(config.notifications).toEqual({ ...CONFIG.notifications, dnd_enabled: true, dnd_start: "21:30" });
    expect(h.toasts.at(-1)).toMatchObject({ type: "success", title: "Notification settings saved" });
  });
});

describe("Audio", () => {
  it("choices are kept in the audio section and shown again at the next opening", async () => {
    h.mock.reply("list_audio_devices", { ok: [{ id: 3, name: "Headset", input_count: 1, output_count: 2 }, { id: 4, name: "Speakers", input_count: 0, output_count: 2 }] });
    await open("audio");
    expect(audioStore.getState().selectedInputId).toBe("3");
    const sw = (label: string) => h.host.querySelector<HTMLButtonElement>(`[role="switch"][aria-label="${label}"]`)!;
    expect(sw("Auto Gain Control").getAttribute("aria-checked")).toBe("false");
    await click(sw("Auto Gain Control"));
    await act(async () => {
      const sel = h.host.querySelector<HTMLSelectElement>('[name="speaker"]')!;
      sel.value = "4";
      sel.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    await act(async () => h.host.querySelector('[data-codec="pcma"]')!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", altKey: true, bubbles: true })));
    await settle();
    expect(config.audio).toEqual({ ...CONFIG.audio, auto_gain: true, output_device: "4", codec_priority: ["opus", "g722", "pcma", "pcmu"] });
    expect({ ...config, audio: CONFIG.audio }).toEqual(CONFIG);

    await click(h.host.querySelector('[data-subtab="about"]'));
    await click(h.host.querySelector('[data-subtab="audio"]'));
    expect(sw("Auto Gain Control").getAttribute("aria-checked")).toBe("true");
    expect(Array.from(h.host.querySelectorAll("[data-codec]"), (e) => e.getAttribute("data-codec"))).toEqual(["opus", "g722", "pcma", "pcmu"]);
  });

  it("two quick changes are both kept", async () => {
    await open("audio");
    const sw = (label: string) => h.host.querySelector<HTMLButtonElement>(`[role="switch"][aria-label="${label}"]`)!;
    await act(async () => {
      sw("Echo Cancellation").click();
      sw("Noise Suppression").click();
    });
    await settle();
    expect(config.audio).toMatchObject({ echo_cancel: false, noise_suppression: false });
  });

  it("without the device list both lists hold the default device", async () => {
    h.mock.reply("list_audio_devices", { err: "no audio" });
    await open("audio");
    expect(h.host.querySelector('[name="microphone"]')!.textContent).toBe("Default Microphone");
    expect(h.host.querySelector('[name="speaker"]')!.textContent).toBe("Default Speaker");
  });
});

describe("ToggleSwitch", () => {
  it("is announced as a switch with its label and state and toggles from the keyboard's click", async () => {
    const onChange = vi.fn();
    await h.render(<ToggleSwitch label="Enable ICE" on={false} onChange={onChange} />);
    const sw = h.host.querySelector("button")!;
    expect([sw.getAttribute("role"), sw.getAttribute("aria-label"), sw.getAttribute("aria-checked")]).toEqual(["switch", "Enable ICE", "false"]);
    await click(sw);
    expect(onChange).toHaveBeenCalledWith(true);
  });
});

describe("Server", () => {
  it.each([
    ['{"ok":true}', "reachable"],
    ['{"ok":false}', "unexpected"],
    ["<html>", "unreachable"],
  ])("a health reply %s is %s", async (body, outcome) => {
    h.fetch.mockResolvedValue(reply(200, body));
    expect(await testServer("http://zuvo.test/")).toBe(outcome);
    expect(h.fetch.mock.calls[0][0]).toBe("http://zuvo.test/health");
  });

  it("an administrator sign-in keeps the role and expiry, leaves a saved user sign-in alone; Disconnect signs out", async () => {
    h.fetch.mockImplementation(async (url: string) =>
      url.endsWith("/v1/admin/login") ? reply(200, { token: "adm", expires_at: "2030-01-01T00:00:00Z" }) : reply(200, { ok: true }),
    );
    await open("server");
    expect(input("server-url").value).toBe("http://localhost:8080");
    await type(input("server-url"), "http://zuvo.test");
    await type(input("server-password"), "pw");
    await click(button("Connect"));
    expect(serverStore.getState()).toMatchObject({ connected: true, token: "adm", tokenExpiresAt: "2030-01-01T00:00:00Z", userRole: "admin" });
    expect(sessionStorage.getItem("zuvo.admin.token")).toBe("adm");
    expect(config.server).toEqual(CONFIG.server);
    expect(h.toasts.at(-1)).toMatchObject({ type: "success", title: "Connected to server" });
    await click(button("Disconnect"));
    expect(h.fetch.mock.calls.at(-1)?.[0]).toBe("http://zuvo.test/v1/admin/logout");
    expect(serverStore.getState().connected).toBe(false);
    expect(sessionStorage.getItem("zuvo.admin.token")).toBeNull();
    expect(config.server.auto_connect).toBe(true);
  });

  it("a refused sign-in shows the server's text and keeps the form", async () => {
    h.fetch.mockResolvedValue(reply(401, { error: "invalid credentials" }));
    await open("server");
    await type(input("server-password"), "wrong");
    await click(button("Connect"));
    expect(h.toasts.at(-1)).toMatchObject({ type: "error", title: "invalid credentials" });
    expect(input("server-password").value).toBe("wrong");
    expect(serverStore.getState().connected).toBe(false);
  });
});

describe("Call settings", () => {
  it("stays on Loading... while the read fails and tries again until it succeeds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      serverStore.getState().setConnection("http://zuvo.test", "tok");
      let reads = 0;
      h.fetch.mockImplementation(async () => (++reads === 1 ? reply(502, { error: "bad gateway" }) : reply(200, { voicemail_enabled: true, voicemail_timeout: 25, followme_numbers: [] })));
      await open("calls");
      expect(h.host.textContent).toContain("Loading...");
      await act(() => vi.advanceTimersByTimeAsync(2500));
      expect(reads).toBe(2);
      expect(input("voicemail-timeout").value).toBe("25");
    } finally {
      vi.useRealTimers();
    }
  });

  it("asks a base URL ending in / without a doubled /, blocks an unreadable ring timeout, and reports a refused save", async () => {
    serverStore.getState().setConnection("http://zuvo.test/", "tok");
    const puts: unknown[] = [];
    h.fetch.mockImplementation(async (url: string, init: RequestInit) => {
      expect(url).toBe("http://zuvo.test/v1/call-settings");
      if (init.method === "PUT") {
        puts.push(JSON.parse(String(init.body)));
        return reply(puts.length === 1 ? 200 : 500, { ok: puts.length === 1 });
      }
      return reply(200, { voicemail_enabled: true, voicemail_timeout: 25, followme_numbers: [], custom: "kept" });
    });
    await open("calls");
    await type(input("voicemail-timeout"), "-4");
    expect(h.host.querySelector('[role="alert"]')).toBeTruthy();
    await click(button("Save Call Settings"));
    expect(puts).toEqual([]);
    await type(input("voicemail-timeout"), "");
    expect(input("voicemail-timeout").value).toBe("20");
    await type(input("forward-busy"), "sip:desk@pbx.test");
    await click(button("Save Call Settings"));
    expect(puts[0]).toMatchObject({ voicemail_timeout: 20, forward_busy: "sip:desk@pbx.test", forward_always: null, custom: "kept" });
    expect(h.toasts.at(-1)).toMatchObject({ type: "success", title: "Call settings saved" });
    await click(button("Save Call Settings"));
    expect(h.toasts.at(-1)).toMatchObject({ type: "error", title: "Failed to save" });
  });
});
