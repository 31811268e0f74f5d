import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../native/mock";
import { directRequest, adminLogin, adminRefresh } from "./directRequest";
import {
  eventStreamUrl,
  headerSafeFileName,
  roomMessageToChat,
  zuvoServerFileDownloadUrl,
  zuvoServerGetMessages,
  zuvoServerSearchMessages,
  zuvoServerUploadFile,
} from "./serverCalls";
import { coreRequest } from "./coreRequest";

const S = { baseUrl: "http://s" };
const LINK = { baseUrl: "http://s", token: "t" };

interface Seen {
  url: string;
  init: RequestInit;
}
let seen: Seen[];
let reply: () => Response;

beforeEach(() => {
  seen = [];
  reply = () => new Response('{"ok":true}', { status: 200 });
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    seen.push({ url, init });
    return reply();
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("directRequest", () => {
  it.each([
    ["http://s", "http://s/v1/admin/refresh"],
    ["http://s/", "http://s/v1/admin/refresh"],
    ["http://s:8080/base///", "http://s:8080/base/v1/admin/refresh"],
  ])("joins %s and the path with exactly one slash", async (base, url) => {
    await adminRefresh({ baseUrl: base, token: "t" });
    expect(seen[0].url).toBe(url);
  });

  it("sends JSON with the bearer token, lets the caller's header win, and leaves the token out of the login", async () => {
    await directRequest({ baseUrl: "http://s", token: "tok" }, "/v1/x", {
      method: "PUT",
      body: { a: 1 },
      headers: { "Content-Type": "application/merge-patch+json", "X-Extra": "1" },
    });
    await adminLogin("http://s", "admin", "pw");
    expect(seen[0].init).toMatchObject({
      method: "PUT",
      body: '{"a":1}',
      headers: { "Content-Type": "application/merge-patch+json", "X-Extra": "1", Authorization: "Bearer tok" },
    });
    expect(seen[1].init.headers).toEqual({ "Content-Type": "application/json" });
    expect(JSON.parse(seen[1].init.body as string)).toEqual({ username: "admin", password: "pw" });
  });

  it.each<[string, () => Response, unknown]>([
    ["JSON value on 200", () => new Response("[1,2]", { status: 200 }), [1, 2]],
    ["null on 204 without body", () => new Response(null, { status: 204 }), null],
    ["null on 200 with an empty body", () => new Response("", { status: 200 }), null],
  ])("resolves with the %s", async (_n, r, value) => {
    reply = r;
    await expect(directRequest(S, "/x")).resolves.toEqual(value);
  });

  it.each<[string, () => Response, string]>([
    ["the reply's error field", () => new Response('{"error":"invalid credentials"}', { status: 401, statusText: "Unauthorized" }), "invalid credentials"],
    ["status and reason without JSON", () => new Response("<html>oops</html>", { status: 502, statusText: "Bad Gateway" }), "502 Bad Gateway"],
    ["status and reason when error is no text", () => new Response('{"error":{"code":1}}', { status: 500, statusText: "Internal Server Error" }), "500 Internal Server Error"],
    ["status and an empty reason", () => new Response("", { status: 404, statusText: "" }), "404 "],
  ])("rejects with %s as plain text", async (_n, r, text) => {
    reply = r;
    await expect(directRequest(S, "/x")).rejects.toBe(text);
  });

  it("rejects a 2xx reply that is not JSON with the parse error text, and a network failure with its text", async () => {
    reply = () => new Response("not json", { status: 200 });
    const err = await directRequest(S, "/x").catch((e) => e);
    expect(typeof err).toBe("string");
    expect(err).toMatch(/JSON|token/i);
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(directRequest(S, "/x")).rejects.toBe("Failed to fetch");
  });
});

describe("server calls through the core and straight to the server", () => {
  let mock: MockBridge;
  beforeEach(() => {
    mock = installMockBridge(window);
  });

  it.each<[Parameters<typeof zuvoServerGetMessages>[1], string]>([
    [undefined, "/v1/sip/messages"],
    [{ roomId: "r 1" }, "/v1/sip/messages?room_id=r+1"],
    [{ roomId: "r", limit: 20, before: "2026-01-01T00:00:00Z" }, "/v1/sip/messages?limit=20&before=2026-01-01T00%3A00%3A00Z&room_id=r"],
  ])("messages with %j ask for %s", async (opts, path) => {
    await zuvoServerGetMessages(LINK, opts);
    expect((mock.calls[0].args.input as { path: string }).path).toBe(path);
  });

  it("search puts q first, then limit when given", async () => {
    await zuvoServerSearchMessages(LINK, "a&b", 5);
    await zuvoServerSearchMessages(LINK, "x");
    expect(mock.calls.map((c) => (c.args.input as { path: string }).path)).toEqual([
      "/v1/search/messages?q=a%26b&limit=5",
      "/v1/search/messages?q=x",
    ]);
  });

  it("upload sends raw bytes with type, token and file name; failure is the error field or the reason alone", async () => {
    const file = new File([new Uint8Array([1, 2, 3])], "notes.bin", { type: "" });
    reply = () => new Response('{"id":"f1"}', { status: 201 });
    await expect(zuvoServerUploadFile({ baseUrl: "http://s//", token: "tok" }, file)).resolves.toEqual({ id: "f1" });
    expect(seen[0].url).toBe("http://s/v1/files");
    expect(seen[0].init.headers).toEqual({
      "Content-Type": "application/octet-stream",
      Authorization: "Bearer tok",
      "X-Zuvo-Filename": "notes.bin",
    });
    expect(new Uint8Array(seen[0].init.body as ArrayBuffer)).toEqual(new Uint8Array([1, 2, 3]));
    reply = () => new Response("x", { status: 413, statusText: "Payload Too Large" });
    await expect(zuvoServerUploadFile({ baseUrl: "http://s", token: "tok" }, file)).rejects.toBe("Payload Too Large");
    reply = () => new Response('{"error":"quota"}', { status: 413, statusText: "Payload Too Large" });
    await expect(zuvoServerUploadFile({ baseUrl: "http://s", token: "tok" }, file)).rejects.toBe("quota");
  });

  it.each([
    ["report 2026.pdf", "report 2026.pdf"],
    ["café.txt", "café.txt"],
    ["отчёт.txt", "%D0%BE%D1%82%D1%87%D1%91%D1%82.txt"],
    ["a\r\nX-Evil: 1", "a%0D%0AX-Evil%3A%201"],
  ])("the file name %j travels in its header as %j", (name, sent) => {
    expect(headerSafeFileName(name)).toBe(sent);
  });

  it("download links and the event stream join one slash; the stream token is percent-encoded", () => {
    expect(zuvoServerFileDownloadUrl("http://s///", "42")).toBe("http://s/v1/files/42");
    expect(eventStreamUrl({ baseUrl: "http://s/", token: "a+b/c=" })).toBe("http://s/v1/events?token=a%2Bb%2Fc%3D");
  });

  it("a server room message becomes a chat message with whole seconds", () => {
    expect(roomMessageToChat({ id: 7, room_id: "r", sender_uri: "sip:a@x", body: "<b>hi</b>", created_at: 1_700_000_000_999 })).toEqual({
      event_id: "7",
      room_id: "r",
      sender: "sip:a@x",
      sender_name: null,
      body: "<b>hi</b>",
      msg_type: "text",
      timestamp: 1_700_000_000,
      is_encrypted: false,
      is_own: false,
    });
  });
});

describe("loadAdminSnapshot", () => {
  it("reads the 13 resources at once with the token and fails with the first failure", async () => {
    const { loadAdminSnapshot, ADMIN_SNAPSHOT_PATHS } = await import("./adminSnapshot");
    reply = () => new Response("[]", { status: 200 });
    const snap = await loadAdminSnapshot({ baseUrl: "http://s/", token: "tok" });
    expect(Object.keys(snap)).toEqual(Object.keys(ADMIN_SNAPSHOT_PATHS));
    expect(seen.map((s) => s.url).sort()).toEqual(Object.values(ADMIN_SNAPSHOT_PATHS).map((p) => `http://s${p}`).sort());
    expect(seen.every((s) => (s.init.headers as Record<string, string>).Authorization === "Bearer tok")).toBe(true);
    seen = [];
    vi.stubGlobal("fetch", async (url: string) =>
      url.endsWith("/v1/calls") ? new Response('{"error":"calls down"}', { status: 503 }) : new Response("[]", { status: 200 }),
    );
    await expect(loadAdminSnapshot({ baseUrl: "http://s", token: "tok" })).rejects.toBe("calls down");
  });
});

describe("the server link", () => {
  it.each<[string, number | string, number]>([
    ["direct road, 401", 401, 1],
    ["direct road, 403", 403, 0],
    ["core road, 401", "HTTP 401 Unauthorized", 1],
    ["core road, a 500 that mentions 401", "HTTP 500 upstream said 401", 0],
  ])("%s tells the link's holder %i time(s) and still rejects", async (_n, failure, told) => {
    const mock = installMockBridge(window);
    let expired = 0;
    const link = { baseUrl: "http://s", token: "t", expired: () => expired++ };
    if (typeof failure === "number") {
      reply = () => new Response('{"error":"no"}', { status: failure });
      await expect(directRequest(link, "/v1/x")).rejects.toBe("no");
    } else {
      mock.reply("zuvo_server_request", { err: failure });
      await expect(coreRequest(link, "/v1/x")).rejects.toBe(failure);
    }
    expect(expired).toBe(told);
  });
});
