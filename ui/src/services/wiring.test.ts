import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../native/mock";
import { attachToastHost, type ToastItem } from "../components/toast";
import { accountStore } from "../stores/accountStore";
import { CALL_REMOVAL_DELAY_MS, callStore } from "../stores/callStore";
import { chatStore } from "../stores/chatStore";
import { matrixAuthStore } from "../stores/matrixAuthStore";
import { serverStore } from "../stores/serverStore";
import { resetNotifyCache } from "./shouldNotify";
import { finishedCallsHeld, serverHistoryEntry, subscribeSipEvents } from "./sipEvents";
import { subscribeChatEvents } from "./chatEvents";
import { endCall } from "./callActions";

let mock: MockBridge;
let toasts: ToastItem[];
let detach: () => void;
let unsubscribe: () => void;
const initial = [accountStore, callStore, chatStore, matrixAuthStore, serverStore].map((s) => [s, s.getState()] as const);

beforeEach(async () => {
  vi.useFakeTimers({ now: new Date("2026-06-01T12:00:00Z") });
  for (const [s, st] of initial) (s as { setState(x: unknown, r: true): void }).setState(st, true);
  mock = installMockBridge(window);
  mock.reply("get_config", { ok: { notifications: { enabled: true } } });
  resetNotifyCache();
  toasts = [];
  detach = attachToastHost((t) => toasts.push(t));
  const a = await subscribeSipEvents();
  const b = await subscribeChatEvents();
  unsubscribe = () => (a(), b());
});
afterEach(() => {
  unsubscribe();
  detach();
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const titles = () => toasts.map((t) => [t.type, t.title, t.description]);
const reg = (state: string, reason = "") => mock.emit("sip://reg-state", { type: "registration_state", account_id: 0, state, reason });
// The core's history row of the call to sip:b@x, written as the call ends.
const coreRow = (start_time: string) => ({ id: 7, direction: "outbound", remote_uri: "sip:b@x", remote_name: "Bob", start_time, duration_secs: 65, answered: true });
const recorded = (row: object) => mock.emit("sip://call-recorded", row);
const callState = (call_id: number, state: string, extra: object = {}) =>
  mock.emit("sip://call-state", { type: "call_state", call_id, state, direction: "outbound", remote_uri: "sip:b@x", remote_name: "Bob", ...extra });

describe("registration events", () => {
  it.each<[string, string, [string, string | null], unknown[]]>([
    ["registered", "OK", ["registered", "OK"], [["success", "Registered", "OK"]]],
    ["unregistered", "403 Forbidden", ["unregistered", "403 Forbidden"], [["error", "Registration failed", "403 Forbidden"]]],
    ["unregistered", "", ["unregistered", null], []],
    ["registering", "", ["registering", null], []],
    ["weird", "x", ["none", "x"], []],
  ])("%s with reason %j stores %j and toasts %j", (state, reason, stored, expected) => {
    reg(state, reason);
    expect([accountStore.getState().regState, accountStore.getState().regError]).toEqual(stored);
    expect(titles()).toEqual(expected);
  });

  it("toasts Registered only on the way into registered, not on each re-registration", () => {
    reg("registered");
    reg("registered");
    reg("registering");
    reg("registered");
    expect(titles().map((t) => t[1])).toEqual(["Registered", "Registered"]);
  });
});

describe("call events", () => {
  it("an outgoing call is added and made active; its first connect toasts and sets presence; its end syncs history and removes it", async () => {
    serverStore.getState().setConnection("http://s", "tok");
    callState(1, "dialing");
    expect(callStore.getState()).toMatchObject({ activeCallId: 1, sessions: [{ id: 1, direction: "outbound", state: "dialing", remoteName: "Bob", connectTime: null }] });
    vi.advanceTimersByTime(2000);
    callState(1, "connected");
    await settle();
    expect(callStore.getState().sessions[0].connectTime).toBe(Date.now());
    vi.advanceTimersByTime(65_500);
    callState(1, "terminated");
    recorded(coreRow("2026-06-01T12:00:00.004+00:00"));
    await settle();
    expect(titles().map((t) => t[1])).toEqual(["Call connected", "Call ended"]);
    const sent = mock.calls.filter((c) => c.cmd === "zuvo_server_request").map((c) => c.args.input as { method: string; path: string; body: unknown });
    expect(sent).toEqual([
      expect.objectContaining({ method: "PUT", path: "/v1/presence", body: { status: "on_call", note: "On a call" } }),
      expect.objectContaining({ method: "PUT", path: "/v1/presence", body: { status: "online", note: null } }),
      expect.objectContaining({
        method: "POST",
        path: "/v1/call-history",
        // The core's record exactly, so Recent shows the core's row and the server's as one call.
        body: { entries: [{ direction: "outbound", remote_uri: "sip:b@x", remote_name: "Bob", start_time: "2026-06-01T12:00:00.004+00:00", duration_secs: 65, answered: true }] },
      }),
    ]);
    expect(callStore.getState().sessions).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(CALL_REMOVAL_DELAY_MS.reportedByCore);
    expect(callStore.getState()).toMatchObject({ sessions: [], activeCallId: null });
  });

  it("a day of calls leaves nothing behind: no session, and only the last few ended calls remembered", async () => {
    for (let i = 0; i < 300; i++) {
      callState(i % 4, "dialing");
      callState(i % 4, "connected");
      callState(i % 4, "terminated");
      await vi.advanceTimersByTimeAsync(CALL_REMOVAL_DELAY_MS.reportedByCore);
    }
    expect(callStore.getState()).toMatchObject({ sessions: [], activeCallId: null, incomingCall: null });
    expect(finishedCallsHeld()).toBeLessThanOrEqual(32);
    expect(titles().filter((t) => t[1] === "Call ended")).toHaveLength(300);
  });

  it("a call first seen connected gets its connect time but no toast and no presence; no server means no requests", async () => {
    callState(2, "connected", { direction: "inbound" });
    callState(2, "connected");
    await settle();
    expect(callStore.getState().sessions).toMatchObject([{ id: 2, direction: "inbound", connectTime: Date.now() }]);
    expect(toasts).toEqual([]);
    callState(2, "terminated");
    await settle();
    expect(mock.calls.filter((c) => c.cmd === "zuvo_server_request")).toEqual([]);
  });

  it("the page keeps no record of its own: the server gets the core's record when it comes, and never looks it up", async () => {
    serverStore.getState().setConnection("http://s", "tok");
    callState(3, "dialing");
    callState(3, "terminated");
    await settle();
    const history = () => mock.calls.filter((c) => c.cmd === "zuvo_server_request" && (c.args.input as { path: string }).path === "/v1/call-history");
    await vi.advanceTimersByTimeAsync(3000);
    expect(history()).toEqual([]);
    recorded({ ...coreRow("2026-06-01T11:59:58+00:00"), id: 0 });
    await settle();
    expect(history().map((c) => (c.args.input as { body: { entries: { start_time: string }[] } }).body.entries[0].start_time)).toEqual([
      "2026-06-01T11:59:58+00:00",
    ]);
    expect(mock.calls.filter((c) => c.cmd === "get_call_history")).toEqual([]);
  });

  it("a call ended on the screen reports its end once, whether the core confirms before or after its removal", async () => {
    serverStore.getState().setConnection("http://s", "tok");
    for (const [id, confirmAfter] of [[1, 100], [2, 1000]] as const) {
      callState(id, "dialing");
      callState(id, "connected");
      await settle();
      const call = callStore.getState().sessions.find((c) => c.id === id)!;
      void endCall(call);
      await vi.advanceTimersByTimeAsync(confirmAfter);
      callState(id, "terminated");
      recorded(coreRow(new Date(Date.now()).toISOString()));
      await vi.advanceTimersByTimeAsync(CALL_REMOVAL_DELAY_MS.reportedByCore);
    }
    const sent = mock.calls.filter((c) => c.cmd === "zuvo_server_request").map((c) => (c.args.input as { body: { status?: string } }).body.status ?? "history");
    expect(sent).toEqual(["on_call", "online", "history", "on_call", "online", "history"]);
    expect(titles().filter((t) => t[1] === "Call ended")).toHaveLength(2);
    expect(callStore.getState().sessions).toEqual([]);
  });

  it("terminated for an unknown call changes nothing, but still closes its ringing sheet", () => {
    mock.emit("sip://incoming-call", { type: "incoming_call", call_id: 3, account_id: 0, caller_name: "", caller_uri: "sip:c@x" });
    const before = callStore.getState().sessions;
    callState(0, "terminated");
    expect(callStore.getState().incomingCall?.id).toBe(3);
    callState(3, "terminated");
    expect(callStore.getState().incomingCall).toBeNull();
    expect(callStore.getState().sessions).toBe(before);
  });

  it("a new call in the same slot during the removal delay is kept and shown", async () => {
    callState(0, "dialing");
    callState(0, "terminated");
    vi.advanceTimersByTime(100);
    callState(0, "dialing", { remote_uri: "sip:next@x" });
    expect(callStore.getState().sessions).toMatchObject([{ id: 0, state: "dialing", remoteUri: "sip:next@x" }]);
    await vi.advanceTimersByTimeAsync(CALL_REMOVAL_DELAY_MS.reportedByCore);
    expect(callStore.getState()).toMatchObject({ activeCallId: 0, sessions: [{ remoteUri: "sip:next@x" }] });
  });

  it("an incoming call rings with a toast naming the caller, or the URI when the name is empty; a second replaces the first", async () => {
    mock.emit("sip://incoming-call", { type: "incoming_call", call_id: 1, account_id: 0, caller_name: "Ann", caller_uri: "sip:ann@x" });
    mock.emit("sip://incoming-call", { type: "incoming_call", call_id: 2, account_id: 0, caller_name: "", caller_uri: "sip:zed@x" });
    await settle();
    expect(callStore.getState().incomingCall).toMatchObject({ id: 2, direction: "inbound", state: "ringing", remoteUri: "sip:zed@x", connectTime: null, isMuted: false });
    expect(titles()).toEqual([
      ["info", "Incoming call", "Ann"],
      ["info", "Incoming call", "sip:zed@x"],
    ]);
  });

  it("recording reports set the live call's recording flag; reports for other or ended calls change nothing", () => {
    const rec = (call_id: number, recording: unknown) =>
      mock.emit("sip://recording-state", { type: "recording_state", call_id, recording, file_path: "/r/call-1.wav" });
    const flag = () => callStore.getState().sessions.map((s) => [s.id, s.isRecording]);
    callState(0, "connected");
    callState(1, "connected");
    rec(0, true);
    expect(flag()).toEqual([[0, true], [1, false]]);
    rec(0, "yes");
    rec(7, false);
    expect(flag()).toEqual([[0, true], [1, false]]);
    rec(0, false);
    rec(1, true);
    expect(flag()).toEqual([[0, false], [1, true]]);
    callState(1, "terminated");
    rec(1, false);
    expect(callStore.getState().sessions.find((s) => s.id === 1)?.isRecording).toBe(true);
  });

  it("engine errors toast as SIP Error", () => {
    mock.emit("zuvo://error", { type: "error", message: "PJSIP error: x (status=-1)" });
    expect(titles()).toEqual([["error", "SIP Error", "PJSIP error: x (status=-1)"]]);
  });

  it("the server's copy of a call never answered is the core's record, zero duration and all, without its row id; a record without a start is dropped", async () => {
    const rec = { id: 12, direction: "inbound", remote_uri: "u", remote_name: "", start_time: "2026-01-02T03:04:05.006+00:00", duration_secs: 0, answered: false };
    expect(serverHistoryEntry(rec)).toEqual({ direction: "inbound", remote_uri: "u", remote_name: "", start_time: "2026-01-02T03:04:05.006+00:00", duration_secs: 0, answered: false });
    serverStore.getState().setConnection("http://s", "tok");
    recorded({ ...rec, start_time: null });
    await settle();
    expect(mock.calls.filter((c) => c.cmd === "zuvo_server_request")).toEqual([]);
  });
});

describe("chat events", () => {
  it("auth state, rooms, messages and typing reach their stores", () => {
    mock.emit("matrix://auth-state", { type: "auth_state_changed", state: "logged_in", user_id: "@me:x", display_name: null });
    mock.emit("matrix://rooms", { type: "room_list_updated", rooms: [{ room_id: "!r", name: "R", is_direct: false, is_encrypted: false, last_message: null, last_message_sender: null, last_message_ts: null, unread_count: 2, avatar_url: null }] });
    mock.emit("matrix://rooms", { type: "room_list_updated" });
    const m = { type: "message", event_id: "$1", room_id: "!r", sender: "@a:x", sender_name: null, body: "hey", msg_type: "text", timestamp: 9, is_encrypted: false, is_own: false };
    mock.emit("matrix://message", m);
    mock.emit("matrix://message", m);
    mock.emit("matrix://typing", { type: "typing", room_id: "!r", user_ids: ["@a:x"] });
    mock.emit("matrix://typing", { type: "typing", room_id: "!s" });
    expect(matrixAuthStore.getState()).toMatchObject({ authState: "logged_in", userId: "@me:x", displayName: null });
    const chat = chatStore.getState();
    expect(chat.rooms).toMatchObject([{ room_id: "!r", last_message: "hey", last_message_ts: 9, unread_count: 2 }]);
    expect(chat.messages["!r"]).toHaveLength(1);
    expect(chat.messages["!r"][0]).not.toHaveProperty("type");
    expect(chat.typingByRoom).toEqual({ "!r": ["@a:x"], "!s": [] });
  });

  it("a sign-out the user did not ask for shows its reason", () => {
    mock.emit("matrix://auth-state", { type: "auth_state_changed", state: "logged_out", user_id: null, display_name: null });
    expect(toasts).toHaveLength(0);
    const reason = "The homeserver no longer accepts this chat sign-in (it was signed out or expired). Sign in again.";
    mock.emit("matrix://auth-state", { type: "auth_state_changed", state: "logged_out", user_id: null, display_name: null, reason });
    expect(matrixAuthStore.getState().authState).toBe("logged_out");
    expect(titles()).toEqual([["error", "Signed out of chat", reason]]);
  });

  it("unsubscribing stops every listener", () => {
    unsubscribe();
    unsubscribe = () => {};
    for (const ev of ["sip://reg-state", "sip://incoming-call", "sip://call-state", "sip://recording-state", "sip://call-recorded", "zuvo://error", "matrix://auth-state", "matrix://rooms", "matrix://message", "matrix://typing"])
      expect(mock.listenerCount(ev)).toBe(0);
  });
});
