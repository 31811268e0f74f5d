import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import table from "./commands.json";
import { commands, events } from "./api";
import { NO_BRIDGE } from "./bridge";
import { installMockBridge, type MockBridge } from "./mock";

let mock: MockBridge;
beforeEach(() => {
  mock = installMockBridge(window);
});
afterEach(() => {
  delete window.__ZUVO_IPC__;
});

const rec = { id: 0, direction: "inbound", remote_uri: "sip:a@x", remote_name: "", start_time: "t", duration_secs: 0, answered: false };
// One sample call per wrapper; which command it reaches and with which keys is read from the bridge.
const samples: Record<keyof typeof commands, () => Promise<unknown>> = {
  registerAccount: () => commands.registerAccount({ display_name: "", sip_uri: "", registrar_uri: "", auth_username: "", auth_password: "", transport: "udp" }),
  makeCall: () => commands.makeCall("sip:1@x"),
  answerCall: () => commands.answerCall(1),
  hangupCall: () => commands.hangupCall(1),
  holdCall: () => commands.holdCall(1),
  unholdCall: () => commands.unholdCall(1),
  setMute: () => commands.setMute(1, true),
  sendDtmf: () => commands.sendDtmf(1, "12#"),
  blindTransfer: () => commands.blindTransfer(1, "sip:b@x"),
  attendedTransfer: () => commands.attendedTransfer(1, 2),
  startRecording: () => commands.startRecording(1),
  stopRecording: () => commands.stopRecording(1),
  zuvoLogin: () => commands.zuvoLogin("http://s", "sip:a@x", "pw"),
  zuvoServerApi: () => commands.zuvoServerApi("http://s", "tok", "/v1/x"),
  getCallHistory: () => commands.getCallHistory(),
  addCallRecord: () => commands.addCallRecord(rec),
  deleteCallRecord: () => commands.deleteCallRecord(5),
  clearCallHistory: () => commands.clearCallHistory(),
  getConfig: () => commands.getConfig(),
  saveSettings: () => commands.saveSettings({} as never),
  storeSipPassword: () => commands.storeSipPassword("sip:a@x", "pw"),
  getSipPassword: () => commands.getSipPassword("sip:a@x"),
  deleteSipPassword: () => commands.deleteSipPassword("sip:a@x"),
  listAudioDevices: () => commands.listAudioDevices(),
  makeVideoCall: () => commands.makeVideoCall("sip:1@x"),
  toggleVideo: () => commands.toggleVideo(1, true),
  startScreenShare: () => commands.startScreenShare(1, false),
  matrixLogin: () => commands.matrixLogin("https://m", "u", "p"),
  matrixLogout: () => commands.matrixLogout(),
  matrixGetRooms: () => commands.matrixGetRooms(),
  matrixSendMessage: () => commands.matrixSendMessage("!r", "hi"),
  matrixSetTyping: () => commands.matrixSetTyping("!r", true),
  matrixSendFile: () => commands.matrixSendFile("!r", "/tmp/f"),
  matrixCreateDm: () => commands.matrixCreateDm("@u:x"),
  matrixIsLoggedIn: () => commands.matrixIsLoggedIn(),
  matrixSendReadReceipt: () => commands.matrixSendReadReceipt("!r", "$e"),
  matrixDownloadFile: () => commands.matrixDownloadFile("!r", "$e"),
};

describe("command wrappers against the shared command table", () => {
  it("every wrapper sends exactly its table entry's name and keys, and all 37 are wrapped once", async () => {
    expect(table.commands).toHaveLength(37);
    expect(Object.keys(samples).sort()).toEqual(Object.keys(commands).sort());
    const sent: { cmd: string; keys: string[] }[] = [];
    for (const call of Object.values(samples)) {
      await call();
      const last = mock.calls.at(-1)!;
      sent.push({ cmd: last.cmd, keys: Object.keys(last.args) });
    }
    const byName = (a: { cmd: string }, b: { cmd: string }) => a.cmd.localeCompare(b.cmd);
    expect(sent.sort(byName)).toEqual(
      table.commands.map((c) => ({ cmd: c.name, keys: c.args })).sort(byName),
    );
  });

  it("nested records keep their snake_case keys and server requests fill their defaults", async () => {
    await commands.zuvoServerApi("http://s", null, "/v1/presence");
    await commands.zuvoServerApi("http://s", "t", "/v1/presence", { method: "PUT", body: { status: "away", note: null } });
    await commands.zuvoLogin("http://s", "sip:a@x", "pw");
    expect(mock.calls.map((c) => c.args.input)).toEqual([
      { base_url: "http://s", method: "GET", path: "/v1/presence", token: null, body: null },
      { base_url: "http://s", method: "PUT", path: "/v1/presence", token: "t", body: { status: "away", note: null } },
      { base_url: "http://s", sip_uri: "sip:a@x", password: "pw" },
    ]);
  });

  it("resolves with the core's value and rejects with the plain error text", async () => {
    mock.reply("start_recording", { ok: "/rec/a.wav" });
    mock.reply("hold_call", { err: "Call not found: 3" });
    mock.reply("make_call", () => {
      throw "Invalid account configuration: x";
    });
    await expect(commands.startRecording(0)).resolves.toBe("/rec/a.wav");
    await expect(commands.holdCall(3)).rejects.toBe("Call not found: 3");
    await expect(commands.makeCall("x")).rejects.toBe("Invalid account configuration: x");
  });

  it("rejects with a plain text when no bridge exists", async () => {
    delete window.__ZUVO_IPC__;
    await expect(commands.getConfig()).rejects.toBe(NO_BRIDGE);
    await expect(events.onRegState(() => {})).rejects.toBe(NO_BRIDGE);
  });
});

describe("page event listeners", () => {
  const names: [keyof typeof events, string][] = [
    ["onRegState", "sip://reg-state"],
    ["onIncomingCall", "sip://incoming-call"],
    ["onCallState", "sip://call-state"],
    ["onRecordingState", "sip://recording-state"],
    ["onCallRecorded", "sip://call-recorded"],
    ["onAudioLevel", "audio://level"],
    ["onAudioDevicesChanged", "audio://devices-changed"],
    ["onZuvoError", "zuvo://error"],
    ["onMatrixAuthState", "matrix://auth-state"],
    ["onMatrixRooms", "matrix://rooms"],
    ["onMatrixMessage", "matrix://message"],
    ["onMatrixTyping", "matrix://typing"],
    ["onMatrixTransferProgress", "matrix://transfer-progress"],
  ];

  it("covers every listener and each names a page event of the table", () => {
    expect(names.map(([f]) => f).sort()).toEqual(Object.keys(events).sort());
    for (const [, ev] of names) expect(table.events).toContain(ev);
  });

  it.each(names)("%s hears %s until unsubscribed", async (fn, ev) => {
    const cb = vi.fn();
    const unlisten = await (events[fn] as (cb: (p: unknown) => void) => Promise<() => void>)(cb);
    mock.emit(ev, { type: "x", n: 1 });
    mock.emit(ev === "sip://reg-state" ? "sip://call-state" : "sip://reg-state", { n: 2 });
    unlisten();
    mock.emit(ev, { n: 3 });
    expect(cb).toHaveBeenCalledTimes(1);
    expect(cb.mock.calls[0]).toEqual(fn === "onAudioDevicesChanged" ? [] : [{ type: "x", n: 1 }]);
  });
});
