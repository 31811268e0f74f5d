import type { ServerLink } from "../../server/link";
import { describe, expect, it, vi } from "vitest";
import type { DirectoryUser } from "../../shared/directory";
import { serverStore } from "../../stores";
import { typeInto, useScreenHarness } from "../../testing/screenHarness";
import { clampSelection, filterEntries, launcherEntries, NAVIGATION_ENTRIES } from "./launcherEntries";
import { MessageSearch } from "./MessageSearch";
import { SearchRunner, type SearchHit } from "./searchRunner";

const h = useScreenHarness({ fakeTimers: true });

const user = (id: string, name: string, sip = `sip:${id}@zuvo.test`): DirectoryUser => ({ id, display_name: name, sip_uri: sip, matrix_user_id: null });

describe("launcher entries", () => {
  const contacts = [user("a", "Ann Settle"), user("b", "Bob", ""), user("c", "Cy")];

  it("contacts with a SIP URI come first, labelled with their presence; then the nine places", () => {
    const entries = launcherEntries(contacts, { "sip:c@zuvo.test": { sip_uri: "sip:c@zuvo.test", status: "away" } });
    expect(entries.map((e) => e.label)).toEqual(["Call Ann Settle", "Call Cy (away)", ...NAVIGATION_ENTRIES.map((e) => e.label)]);
    expect(entries[0]).toMatchObject({ id: "call-a", category: "Contacts", sipUri: "sip:a@zuvo.test" });
    expect(NAVIGATION_ENTRIES).toHaveLength(9);
  });

  it.each([
    ["set", ["Call Ann Settle", "Open Settings", "Audio Settings", "Server Settings"]],
    ["SETTINGS", ["Open Settings", "Audio Settings", "Server Settings"]],
    ["n s", ["Call Ann Settle", "Open Settings"]],
    ["   ", null],
    ["zzz", []],
  ])("%j lists %j", (q, expected) => {
    const all = launcherEntries(contacts, {});
    expect(filterEntries(all, q).map((e) => e.label)).toEqual(expected ?? all.map((e) => e.label));
  });

  it.each([
    [4, 3, 2],
    [0, 0, 0],
    [-1, 5, 0],
    [2, 5, 2],
  ])("selection %i in %i entries is %i", (sel, n, out) => expect(clampSelection(sel, n)).toBe(out));
});

describe("message search", () => {
  it("one request 300 ms after the last key; a late reply never replaces a newer query's results", async () => {
    const replies: ((hits: unknown) => void)[] = [];
    const request = vi.fn((_link: ServerLink, _q: string, _l: number) => new Promise<unknown>((r) => replies.push(r)));
    let shown: SearchHit[] = [];
    const runner = new SearchRunner({ connection: () => ({ baseUrl: "b", token: "t" }), request, onResults: (r) => (shown = r), onSearching: () => {} });
    const hit = (id: string) => ({ id, source: "room", from_uri: "sip:a@x", body: id, timestamp: 0, room_id: "r" });

    for (const q of ["h", "he", "hel"]) {
      runner.update(q);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(request).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    expect(request.mock.calls).toEqual([[{ baseUrl: "b", token: "t" }, "hel", 30]]);
    runner.update(" hello ");
    await vi.advanceTimersByTimeAsync(300);
    expect(request.mock.calls[1][1]).toBe("hello");
    replies[1]([hit("new")]);
    replies[0]([hit("old")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.map((s) => s.id)).toEqual(["new"]);

    runner.update("again");
    await vi.advanceTimersByTimeAsync(300);
    runner.cancel(); // the overlay closed
    replies[2]([hit("late")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.map((s) => s.id)).toEqual(["new"]);
    runner.update("");
    expect(shown).toEqual([]);
  });

  it("says when there is no server to search", async () => {
    serverStore.getState().disconnect();
    await h.render(<MessageSearch open onClose={() => {}} />);
    typeInto(h.host.querySelector('input[aria-label="Search messages..."]'), "x");
    await h.settle(400);
    expect(h.host.textContent).toContain("Connect to a server to search");
    expect(h.mock.calls).toEqual([]);
  });
});
