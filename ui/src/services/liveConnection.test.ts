import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../native/mock";
import { attachToastHost, type ToastItem } from "../components/toast";
import { chatStore } from "../stores/chatStore";
import { presenceStore } from "../stores/presenceStore";
import { serverStore } from "../stores/serverStore";
import { resetNotifyCache } from "./shouldNotify";
import {
  ADMIN_REFRESH_EVENT,
  pushHandlers,
  REFRESH_FLOOR_MS,
  REFRESH_MARGIN_MS,
  ServerLiveConnection,
} from "./liveConnection";

class FakeEventSource {
  static all: FakeEventSource[] = [];
  listeners = new Map<string, ((e: { data: string }) => void)[]>();
  onerror: (() => void) | null = null;
  closed = false;
  constructor(public url: string) {
    FakeEventSource.all.push(this);
  }
  addEventListener(name: string, fn: (e: { data: string }) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
  }
  close() {
    this.closed = true;
  }
  push(name: string, data: string) {
    for (const fn of this.listeners.get(name) ?? []) fn({ data });
  }
}
const open = () => FakeEventSource.all.filter((s) => !s.closed);

let mock: MockBridge;
let refreshReplies: (() => Promise<Response>)[];
let refreshCalls: string[];
let toasts: ToastItem[];
let detach: () => void;
const initialServer = serverStore.getState();
const initialChat = chatStore.getState();
const initialPresence = presenceStore.getState();

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-06-01T12:00:00Z") });
  FakeEventSource.all = [];
  vi.stubGlobal("EventSource", FakeEventSource);
  refreshReplies = [];
  refreshCalls = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    refreshCalls.push(`${url} ${(init.headers as Record<string, string>).Authorization}`);
    const next = refreshReplies.shift();
    return next ? next() : new Response('{"error":"no reply"}', { status: 500 });
  });
  mock = installMockBridge(window);
  mock.reply("zuvo_server_request", { ok: [{ sip_uri: "sip:a@x", status: "away" }] });
  serverStore.setState(initialServer, true);
  chatStore.setState(initialChat, true);
  presenceStore.setState(initialPresence, true);
  toasts = [];
  detach = attachToastHost((t) => toasts.push(t));
  resetNotifyCache();
});
afterEach(() => {
  detach();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const tokenReply = (token: string, expires_at: string) => () =>
  Promise.resolve(new Response(JSON.stringify({ token, expires_at }), { status: 200 }));
const inMs = (ms: number) => new Date(Date.now() + ms).toISOString();

describe("push event handlers", () => {
  it("presence, message and room_message update the stores; malformed or incomplete data is skipped", () => {
    pushHandlers.presence('{"sip_uri":"sip:b@x","status":"busy","note":null}');
    pushHandlers.presence("{not json");
    pushHandlers.presence('{"status":"busy"}');
    expect(Object.keys(presenceStore.getState().presenceMap)).toEqual(["sip:b@x"]);

    const m = { event_id: "$1", room_id: "!r", sender: "@a", sender_name: null, body: "hi", msg_type: "text", timestamp: 5, is_encrypted: false, is_own: false };
    pushHandlers.message(JSON.stringify(m));
    pushHandlers.message(JSON.stringify(m));
    pushHandlers.message(JSON.stringify({ ...m, event_id: undefined }));
    pushHandlers.room_message('{"id":9,"room_id":"!r","sender_uri":"sip:a@x","body":"yo","created_at":12345}');
    expect(chatStore.getState().messages["!r"].map((x) => [x.event_id, x.timestamp])).toEqual([
      ["$1", 5],
      ["9", 12],
    ]);
  });

  it("user_created raises the console refresh event; voicemail asks the notification policy", async () => {
    const seen = vi.fn();
    window.addEventListener(ADMIN_REFRESH_EVENT, seen);
    pushHandlers.user_created("");
    window.removeEventListener(ADMIN_REFRESH_EVENT, seen);
    expect(seen).toHaveBeenCalledTimes(1);

    mock.reply("get_config", { ok: { notifications: { enabled: false } } });
    pushHandlers.voicemail("");
    await vi.advanceTimersByTimeAsync(0);
    expect(toasts).toEqual([]);
    resetNotifyCache();
    mock.reply("get_config", { ok: { notifications: { enabled: true } } });
    pushHandlers.voicemail("");
    await vi.advanceTimersByTimeAsync(0);
    expect(toasts.map((t) => [t.type, t.title])).toEqual([["info", "New voicemail"]]);
  });
});

describe("ServerLiveConnection stream", () => {
  it("reads presence, opens one stream, and reopens 3000 ms after each error until the token is cleared", async () => {
    const live = new ServerLiveConnection();
    live.start();
    expect(FakeEventSource.all).toHaveLength(0);
    serverStore.getState().setConnection("http://s/", "a+b");
    await vi.advanceTimersByTimeAsync(0);
    expect(presenceStore.getState().presenceMap["sip:a@x"].status).toBe("away");
    expect(open().map((s) => s.url)).toEqual(["http://s/v1/events?token=a%2Bb"]);

    for (let i = 0; i < 3; i++) {
      open()[0].onerror!();
      expect(open()).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(2999);
      expect(open()).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(open()).toHaveLength(1);
    }
    // A reopen does not read the presence list again.
    expect(mock.calls.filter((c) => c.cmd === "zuvo_server_request")).toHaveLength(1);

    open()[0].onerror!();
    serverStore.getState().disconnect();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(open()).toHaveLength(0);
    live.stop();
  });

  it("a new token replaces the stream at once and stop closes everything", async () => {
    const live = new ServerLiveConnection();
    serverStore.getState().setConnection("http://s", "t1");
    live.start();
    serverStore.getState().updateToken("t2", null);
    expect(open().map((s) => s.url)).toEqual(["http://s/v1/events?token=t2"]);
    live.stop();
    expect(open()).toHaveLength(0);
  });
});

describe("ServerLiveConnection token refresh", () => {
  it("refreshes 30 minutes before expiry, stores the new token and follows the new expiry", async () => {
    const live = new ServerLiveConnection();
    live.start();
    serverStore.getState().setConnection("http://s", "t1", inMs(REFRESH_MARGIN_MS + 60_000));
    refreshReplies.push(tokenReply("t2", inMs(REFRESH_MARGIN_MS + 2 * 3600_000)));
    await vi.advanceTimersByTimeAsync(59_999);
    expect(refreshCalls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(refreshCalls).toEqual(["http://s/v1/admin/refresh Bearer t1"]);
    expect(serverStore.getState().token).toBe("t2");
    expect(sessionStorage.getItem("zuvo.admin.token")).toBe("t2");
    expect(open().map((s) => s.url)).toEqual(["http://s/v1/events?token=t2"]);
    live.stop();
  });

  it.each([
    ["an expiry already inside the margin", () => inMs(10 * 60_000)],
    ["an expiry that does not parse", () => "soon"],
  ])("with %s refreshes at once, then never faster than the floor", async (_n, expiry) => {
    const live = new ServerLiveConnection();
    live.start();
    serverStore.getState().setConnection("http://s", "t0", expiry());
    for (let i = 1; i <= 3; i++) refreshReplies.push(tokenReply(`t${i}`, expiry()));
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshCalls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(REFRESH_FLOOR_MS - 1);
    expect(refreshCalls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(refreshCalls).toHaveLength(2);
    expect(serverStore.getState().token).toBe("t2");
    live.stop();
  });

  it("no expiry schedules nothing; a failed refresh disconnects silently", async () => {
    const live = new ServerLiveConnection();
    live.start();
    serverStore.getState().setConnection("http://s", "t1", null);
    await vi.advanceTimersByTimeAsync(3 * 3600_000);
    expect(refreshCalls).toEqual([]);
    serverStore.getState().setConnection("http://s", "t1", inMs(0));
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshCalls).toHaveLength(1);
    expect(serverStore.getState()).toMatchObject({ connected: false, token: null });
    expect(open()).toHaveLength(0);
    expect(toasts).toEqual([]);
    live.stop();
  });

  it("a sign-out before the refresh is due cancels it", async () => {
    const live = new ServerLiveConnection();
    live.start();
    serverStore.getState().setConnection("http://s", "t1", inMs(REFRESH_MARGIN_MS + 1000));
    serverStore.getState().disconnect();
    await vi.advanceTimersByTimeAsync(5000);
    expect(refreshCalls).toEqual([]);
    live.stop();
  });

  it("a late reply is dropped when the user signed in anew meanwhile, and its failure does not sign them out", async () => {
    const live = new ServerLiveConnection();
    live.start();
    let release!: (r: Response) => void;
    refreshReplies.push(() => new Promise<Response>((r) => (release = r)));
    serverStore.getState().setConnection("http://s", "old", inMs(0));
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshCalls).toHaveLength(1);
    serverStore.getState().setConnection("http://s", "new", null);
    release(new Response('{"token":"refreshed-old","expires_at":null}', { status: 200 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(serverStore.getState()).toMatchObject({ token: "new", connected: true });

    refreshReplies.push(() => new Promise<Response>((r) => (release = r)));
    serverStore.getState().setConnection("http://s", "second", inMs(0));
    await vi.advanceTimersByTimeAsync(REFRESH_FLOOR_MS);
    serverStore.getState().setConnection("http://s", "third", null);
    release(new Response('{"error":"expired"}', { status: 401, statusText: "Unauthorized" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(serverStore.getState()).toMatchObject({ token: "third", connected: true });
    live.stop();
  });
});
