import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../../native/mock";
import { serverStore } from "../../stores/serverStore";
import { roomSource } from "./roomSource";

describe("reactions and deletes through the room's source", () => {
  let mock: MockBridge;
  let fetched: { url: string; init: RequestInit }[];
  beforeEach(() => {
    mock = installMockBridge(window);
    fetched = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      fetched.push({ url, init });
      return new Response("{}", { status: 200 });
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    serverStore.getState().disconnect();
  });

  it.each(["!chat:example.org", "server-room-7"])("in %s they go to the Zuvo server while connected, and nowhere without it", async (roomId) => {
    const source = roomSource(roomId);
    source.react("m/1", "👍");
    source.remove("m/1");
    await Promise.resolve();
    expect(fetched).toEqual([]);
    expect(mock.calls).toEqual([]);

    serverStore.getState().setConnection("http://s/", "tok");
    source.react("m/1", "👍");
    source.remove("m/1");
    await vi.waitFor(() => expect(fetched.length + mock.calls.length).toBe(2));
    expect(fetched.map((f) => [f.url, f.init.method, f.init.body])).toEqual([["http://s/v1/messages/m%2F1/react", "POST", '{"emoji":"👍"}']]);
    expect(mock.calls.map((c) => c.args.input)).toMatchObject([{ base_url: "http://s/", method: "DELETE", path: "/v1/messages/m%2F1", token: "tok" }]);
  });
});
