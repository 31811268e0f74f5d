import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, RoomSummary } from "../native/types";
import {
  accountStore,
  callStore,
  chatStore,
  fileStore,
  matrixAuthStore,
  presenceKey,
  presenceStore,
  serverStore,
  unreadTotal,
  type CallSession,
} from ".";
import { HELD_MESSAGES_PER_ROOM } from "./chatStore";

const initial = new Map<{ getState(): object; setState(s: object, replace: true): void }, object>();
for (const s of [accountStore, callStore, chatStore, fileStore, matrixAuthStore, presenceStore, serverStore])
  initial.set(s as never, s.getState());
beforeEach(() => {
  for (const [s, st] of initial) s.setState(st, true);
});

const room = (room_id: string, unread_count = 0): RoomSummary => ({
  room_id,
  name: room_id,
  is_direct: false,
  is_encrypted: false,
  last_message: null,
  last_message_sender: null,
  last_message_ts: null,
  unread_count,
  avatar_url: null,
});
const msg = (event_id: string, room_id: string, body = "hi", timestamp = 100): ChatMessage => ({
  event_id,
  room_id,
  sender: "@a:x",
  sender_name: null,
  body,
  msg_type: "text",
  timestamp,
  is_encrypted: false,
  is_own: false,
});
const session = (id: number, uid: number, extra: Partial<CallSession> = {}): CallSession => ({
  id,
  direction: "inbound",
  state: "ringing",
  remoteUri: `sip:${id}@x`,
  remoteName: "",
  startTime: 1,
  connectTime: null,
  isMuted: false,
  isHeld: false,
  isRecording: false,
  uid,
  ...extra,
});

describe("chatStore.addMessage", () => {
  it("appends, copies the preview into the matching room and keeps the others by identity", () => {
    chatStore.setState({ rooms: [room("!a", 2), room("!b", 1)] });
    const other = chatStore.getState().rooms[1];
    chatStore.getState().addMessage(msg("$1", "!a", "hello", 42));
    const s = chatStore.getState();
    expect(s.messages["!a"].map((m) => m.event_id)).toEqual(["$1"]);
    expect(s.rooms[0]).toMatchObject({ last_message: "hello", last_message_ts: 42, unread_count: 2 });
    expect(s.rooms[1]).toBe(other);
  });

  it("ignores an event id the room already holds: same state object, nobody notified", () => {
    chatStore.setState({ rooms: [room("!a")] });
    chatStore.getState().addMessage(msg("$1", "!a"));
    const before = chatStore.getState();
    const listener = vi.fn();
    const unsub = chatStore.subscribe(listener);
    chatStore.getState().addMessage(msg("$1", "!a", "changed body"));
    unsub();
    expect(chatStore.getState()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });

  it("keeps the same event id apart in different rooms and creates a list for an unknown room", () => {
    chatStore.getState().addMessage(msg("$1", "!a"));
    const rooms = chatStore.getState().rooms;
    chatStore.getState().addMessage(msg("$1", "!new"));
    expect(chatStore.getState().messages["!new"]).toHaveLength(1);
    expect(chatStore.getState().rooms).toBe(rooms);
  });

  it("setMessages replaces one room's list and leaves rooms alone", () => {
    chatStore.setState({ rooms: [room("!a", 3)] });
    chatStore.getState().addMessage(msg("$2", "!a"));
    const rooms = chatStore.getState().rooms;
    chatStore.getState().setMessages("!a", [msg("$1", "!a"), msg("$2", "!a")]);
    expect(chatStore.getState().messages["!a"].map((m) => m.event_id)).toEqual(["$1", "$2"]);
    expect(chatStore.getState().rooms).toBe(rooms);
  });

  it("holds the newest messages of a busy room only, also after older pages were put ahead", () => {
    const ids = (roomId: string) => chatStore.getState().messages[roomId].map((m) => m.event_id);
    const total = 3 * HELD_MESSAGES_PER_ROOM;
    for (let i = 0; i < total; i++) chatStore.getState().addMessage(msg(`$${i}`, "!busy"));
    chatStore.getState().addMessage(msg("$0", "!quiet"));
    const newest = Array.from({ length: HELD_MESSAGES_PER_ROOM }, (_, i) => `$${total - HELD_MESSAGES_PER_ROOM + i}`);
    expect(ids("!busy")).toEqual(newest);
    expect(ids("!quiet")).toEqual(["$0"]);

    // Reading back puts a page ahead; the room shrinks again with the next message.
    const page = Array.from({ length: 50 }, (_, i) => msg(`$old${i}`, "!busy"));
    chatStore.getState().setMessages("!busy", [...page, ...chatStore.getState().messages["!busy"]]);
    expect(ids("!busy")).toHaveLength(HELD_MESSAGES_PER_ROOM + 50);
    chatStore.getState().addMessage(msg(`$${total}`, "!busy"));
    expect(ids("!busy")).toEqual([...newest.slice(1), `$${total}`]);
    // A repeat of a held message still changes nothing.
    const before = chatStore.getState();
    chatStore.getState().addMessage(msg(`$${total - 1}`, "!busy"));
    expect(chatStore.getState()).toBe(before);
  });

  it.each([
    [[], 0],
    [[room("!a", 4), room("!b", 6)], 10],
  ])("unread total of %j is %d", (rooms, n) => expect(unreadTotal(rooms as RoomSummary[])).toBe(n));
});

describe("callStore", () => {
  it.each([
    ["updateSessionState", (id: number) => callStore.getState().updateSessionState(id, "connected"), { state: "connected" }],
    ["setMuted", (id: number) => callStore.getState().setMuted(id, true), { isMuted: true }],
    ["setHeld", (id: number) => callStore.getState().setHeld(id, true), { isHeld: true }],
    ["setRecording", (id: number) => callStore.getState().setRecording(id, true), { isRecording: true }],
    ["setConnectTime", (id: number) => callStore.getState().setConnectTime(id, 77), { connectTime: 77 }],
  ])("%s changes only the named call; an unknown id changes nothing", (_n, act, expected) => {
    callStore.getState().addSession(session(0, 1));
    callStore.getState().addSession(session(1, 2));
    const other = callStore.getState().sessions[1];
    act(0);
    expect(callStore.getState().sessions[0]).toMatchObject(expected);
    expect(callStore.getState().sessions[1]).toBe(other);
    const before = callStore.getState();
    act(3);
    expect(callStore.getState()).toBe(before);
  });

  it("keeps one session per call id: adding the same id again replaces it in place", () => {
    callStore.getState().addSession(session(0, 1));
    callStore.getState().addSession(session(1, 2));
    callStore.getState().addSession(session(0, 3, { state: "dialing" }));
    expect(callStore.getState().sessions.map((s) => [s.id, s.uid])).toEqual([
      [0, 3],
      [1, 2],
    ]);
  });

  it.each([
    // removed id, active before, active after, sessions left
    [0, 0, null, [1]],
    [0, 1, 1, [1]],
    [2, 0, 0, [0, 1]],
  ])("removeSession(%d) with active %d leaves active %s", (id, active, after, left) => {
    callStore.getState().addSession(session(0, 1));
    callStore.getState().addSession(session(1, 2));
    const ringing = session(id, 9);
    callStore.getState().setIncomingCall(ringing);
    callStore.getState().setActiveCallId(active);
    callStore.getState().removeSession(id);
    const s = callStore.getState();
    expect(s.activeCallId).toBe(after);
    expect(s.sessions.map((x) => x.id)).toEqual(left);
    expect(s.incomingCall).toBe(ringing);
  });

  it("a removal aimed at an ended call spares a newer call that reused its slot", () => {
    callStore.getState().addSession(session(0, 1, { state: "terminated" }));
    callStore.getState().addSession(session(0, 2, { state: "dialing" }));
    callStore.getState().setActiveCallId(0);
    const before = callStore.getState();
    callStore.getState().removeSession(0, 1);
    expect(callStore.getState()).toBe(before);
    callStore.getState().removeSession(0, 2);
    expect(callStore.getState()).toMatchObject({ sessions: [], activeCallId: null });
  });
});

describe("account, server, presence, chat sign-in and file stores", () => {
  it("setRegState without an error clears the stored one", () => {
    accountStore.getState().setRegState("unregistered", "403 Forbidden");
    expect(accountStore.getState().regError).toBe("403 Forbidden");
    accountStore.getState().setRegState("registering");
    expect(accountStore.getState()).toMatchObject({ regState: "registering", regError: null });
  });

  it("setConnection defaults the optional values; updateToken touches only the token pair; disconnect clears all", () => {
    serverStore.getState().setConnection("http://s", "t1");
    expect(serverStore.getState()).toMatchObject({ connected: true, tokenExpiresAt: null, userRole: null });
    serverStore.getState().setConnection("http://s", "t1", "2030-01-01T00:00:00Z", "admin", "Ann");
    serverStore.getState().updateToken("t2", "2031-01-01T00:00:00Z");
    expect(serverStore.getState()).toMatchObject({ baseUrl: "http://s", token: "t2", userRole: "admin", userDisplayName: "Ann" });
    serverStore.getState().disconnect();
    expect(serverStore.getState()).toMatchObject({
      baseUrl: null,
      token: null,
      tokenExpiresAt: null,
      connected: false,
      userRole: null,
      userDisplayName: null,
    });
  });

  it("presence: single set keeps others, bulk set replaces the map and the later duplicate wins", () => {
    const p = presenceStore.getState();
    p.setPresence("sip:a@x", { sip_uri: "sip:a@x", status: "online" });
    const a = presenceStore.getState().presenceMap["sip:a@x"];
    p.setPresence("sip:b@x", { sip_uri: "sip:b@x", status: "busy" });
    expect(presenceStore.getState().presenceMap["sip:a@x"]).toBe(a);
    p.setBulkPresence([
      { sip_uri: "sip:c@x", status: "away" },
      { sip_uri: "sip:c@x", status: "dnd" },
    ]);
    expect(presenceStore.getState().presenceMap).toEqual({ "sip:c@x": { sip_uri: "sip:c@x", status: "dnd" } });
    p.setBulkPresence([]);
    expect(presenceStore.getState().presenceMap).toEqual({});
  });

  it.each([
    ["alice@x", "sip:alice@x"],
    ["sip:alice@x", "sip:alice@x"],
    ["SIP:alice@x", "SIP:alice@x"],
    ["sips:alice@x", "sips:alice@x"],
  ])("presence key of %s is %s", (uri, key) => expect(presenceKey(uri)).toBe(key));

  it("setAuthState sets null for omitted values; removeServerFile removes by id", () => {
    matrixAuthStore.getState().setAuthState("logged_in", "@a:x", "A");
    matrixAuthStore.getState().setAuthState("logged_out");
    expect(matrixAuthStore.getState()).toMatchObject({ authState: "logged_out", userId: null, displayName: null });
    const file = (id: string) => ({ id, filename: `${id}.txt`, owner: "sip:a@x", size: 1, content_type: "text/plain", created_at: "" });
    fileStore.getState().setServerFiles([file("1"), file("2")]);
    fileStore.getState().removeServerFile("1");
    expect(fileStore.getState().serverFiles).toEqual([file("2")]);
  });
});
