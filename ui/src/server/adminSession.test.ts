import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { serverStore } from "../stores/serverStore";
import { adoptableStoreToken, signInAsAdministrator } from "./adminSession";

const initial = serverStore.getState();
let reply: () => Response;
let sent: { url: string; body: unknown }[];

beforeEach(() => {
  serverStore.setState(initial, true);
  sessionStorage.clear();
  sent = [];
  reply = () => new Response('{"token":"adm+/=","expires_at":"2030-01-01T00:00:00Z"}', { status: 200 });
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    sent.push({ url, body: JSON.parse(String(init.body)) });
    return reply();
  });
});
afterEach(() => vi.unstubAllGlobals());

describe("administrator sign-in", () => {
  it("keeps the administrator role and the token's expiry so the Admin tab and the refresh survive", async () => {
    serverStore.getState().setConnection("http://s", "user-tok", "2029-01-01T00:00:00Z", "user", "Alice");
    await expect(signInAsAdministrator("http://s", "admin", "pw")).resolves.toEqual({
      token: "adm+/=",
      expires_at: "2030-01-01T00:00:00Z",
    });
    expect(sent).toEqual([{ url: "http://s/v1/admin/login", body: { username: "admin", password: "pw" } }]);
    expect(serverStore.getState()).toMatchObject({
      baseUrl: "http://s",
      token: "adm+/=",
      tokenExpiresAt: "2030-01-01T00:00:00Z",
      userRole: "admin",
      userDisplayName: "Alice",
      connected: true,
    });
    expect(sessionStorage.getItem("zuvo.admin.token")).toBe("adm+/=");
  });

  it.each<[string, () => Response, string]>([
    ["a refusal", () => new Response('{"error":"invalid credentials"}', { status: 401 }), "invalid credentials"],
    ["a reply without a token", () => new Response('{"expires_at":null}', { status: 200 }), "The server's sign-in reply carries no token"],
    ["an empty 204", () => new Response(null, { status: 204 }), "The server's sign-in reply carries no token"],
  ])("%s fails and leaves the store and the session untouched", async (_n, r, text) => {
    serverStore.getState().setConnection("http://s", "user-tok", null, "user", "Alice");
    reply = r;
    await expect(signInAsAdministrator("http://s", "admin", "pw")).rejects.toBe(text);
    expect(serverStore.getState()).toMatchObject({ token: "user-tok", userRole: "user" });
    expect(sessionStorage.getItem("zuvo.admin.token")).toBeNull();
  });

  it.each<[string, string | null, string | null, string | null]>([
    ["a newer administrator token", "new", "admin", "new"],
    ["the console's own token", "mine", "admin", null],
    ["an ordinary user's token", "new", "user", null],
    ["a token without a role", "new", null, null],
    ["an emptied store", null, null, null],
  ])("the console takes %s: %s", (_n, token, role, taken) => {
    if (token) serverStore.getState().setConnection("http://s", token, null, role);
    expect(adoptableStoreToken("mine")).toBe(taken);
  });
});
