// Day grouping depends on the local zone: Berlin has both daylight-saving changes.
process.env.TZ = "Europe/Berlin";

import { act } from "react";
import { describe, expect, it } from "vitest";
import type { CallRecord } from "../../native/types";
import { serverStore } from "../../stores/serverStore";
import { formatClock, formatDuration, groupByDay, isMissed, mergeHistory, newVoicemailLine, UNKNOWN_DAY } from "./historyRules";
import { RecentView } from "./RecentView";
import { fileLink } from "./serverRecords";
import { click, reply, settle, useScreenHarness } from "../../testing/screenHarness";

const rec = (over: Partial<CallRecord> = {}): CallRecord => ({
  id: 1,
  direction: "inbound",
  remote_uri: "sip:bob@pbx.test",
  remote_name: "Bob",
  start_time: "2026-12-13T10:00:00+00:00",
  duration_secs: 30,
  answered: true,
  ...over,
});
const serverRow = (over: Partial<CallRecord> = {}) => {
  const { id: _id, ...row } = rec(over);
  return row;
};

describe("merging the core's history with the server's", () => {
  it.each([
    ["the same instant written another way", "2026-12-13T10:00:00.000Z", "inbound", 1],
    ["one millisecond later", "2026-12-13T10:00:00.001Z", "inbound", 2],
    ["the other direction", "2026-12-13T10:00:00Z", "outbound", 2],
  ])("a server row at %s", (_what, start, direction, shown) => {
    const merged = mergeHistory([rec()], [serverRow({ start_time: start, direction })]);
    expect(merged).toHaveLength(shown as number);
    expect(merged.map((r) => r.id)).toContain(1);
  });

  it("server rows get id -1, duplicates among them are dropped, and the list comes newest first with unreadable times last", () => {
    const merged = mergeHistory(
      [rec({ id: 7, start_time: "garbage" }), rec({ id: 8, start_time: "2026-12-12T09:00:00+00:00" })],
      [serverRow({ start_time: "2026-12-14T09:00:00Z" }), serverRow({ start_time: "2026-12-14T09:00:00Z" }), "not a row", null],
    );
    expect(merged.map((r) => [r.id, r.start_time])).toEqual([
      [-1, "2026-12-14T09:00:00Z"],
      [8, "2026-12-12T09:00:00+00:00"],
      [7, "garbage"],
    ]);
  });
});

describe("grouping by local calendar day", () => {
  const labels = (starts: string[], now: string) => groupByDay(starts.map((s, i) => rec({ id: i, start_time: s })), new Date(now)).map((g) => [g.label, g.records.length]);

  it.each([
    // Just after midnight: a call five minutes ago is yesterday's.
    ["across midnight", ["2026-12-13T00:01:00+01:00", "2026-12-12T23:55:00+01:00"], "2026-12-13T00:02:00+01:00", [["Today", 1], ["Yesterday", 1]]],
    // 25-hour day (autumn change): now minus 24 hours is still today.
    ["after the autumn change", ["2026-10-25T23:00:00+01:00", "2026-10-24T12:00:00+02:00"], "2026-10-25T23:30:00+01:00", [["Today", 1], ["Yesterday", 1]]],
    // 23-hour day (spring change): now minus 24 hours is two days back.
    ["after the spring change", ["2026-03-29T12:00:00+02:00", "2026-03-28T23:45:00+01:00"], "2026-03-30T00:30:00+02:00", [["Yesterday", 1], ["Sat Mar 28 2026", 1]]],
    ["older days and unreadable times", ["2026-12-10T10:00:00Z", "2026-12-10T11:00:00Z", "nonsense"], "2026-12-13T12:00:00Z", [["Thu Dec 10 2026", 2], [UNKNOWN_DAY, 1]]],
  ])("%s", (_what, starts, now, expected) => expect(labels(starts, now)).toEqual(expected));

  it("an unreadable start time shows no time at all", () => {
    expect(formatClock("nonsense")).toBe("");
    expect(formatClock("2026-12-13T10:05:00Z")).toMatch(/11:05/);
  });
});

describe("row texts", () => {
  it.each([
    [125, "2m 5s"],
    [59, "0m 59s"],
    [3600, "60m 0s"],
    [0, "—"],
  ])("%i seconds read %s", (secs, text) => expect(formatDuration(secs)).toBe(text));

  it.each([
    ["inbound", false, true],
    ["inbound", true, false],
    ["outbound", false, false],
  ])("%s answered=%s is missed: %s", (direction, answered, missed) => expect(isMissed(rec({ direction, answered }))).toBe(missed));

  it.each([
    [1, "1 new voicemail"],
    [3, "3 new voicemails"],
  ])("%i unheard: %s", (n, text) => expect(newVoicemailLine(n)).toBe(text));

  it("ids are percent-encoded in file links", () => expect(fileLink("http://s/", "a/b c?")).toBe("http://s/v1/files/a%2Fb%20c%3F"));
});

// --- the view ------------------------------------------------------------------------------

const h = useScreenHarness();
const buttons = (text: string) => Array.from(h.host.querySelectorAll("button")).filter((b) => b.textContent?.trim() === text);

describe("Recent calls", () => {
  it("server rows offer no Delete; deleting a local row removes only that row", async () => {
    serverStore.getState().setConnection("http://zuvo.test", "tok");
    h.mock.reply("get_call_history", { ok: [rec({ id: 5, start_time: new Date().toISOString() })] });
    h.mock.reply("zuvo_server_request", { ok: [serverRow({ remote_uri: "sip:carol@pbx.test", remote_name: "Carol", start_time: new Date(Date.now() - 1000).toISOString() })] });
    await h.render(<RecentView />);
    await settle();
    expect(h.host.querySelectorAll("[data-call-record]")).toHaveLength(2);
    expect(h.host.textContent).toContain("Today");
    const serverLi = h.host.querySelector('[data-call-record="-1"]')!;
    expect(serverLi.textContent).not.toContain("Delete");
    await click(h.host.querySelector('[data-call-record="5"] button'));
    expect(h.mock.calls.filter((c) => c.cmd === "delete_call_record").map((c) => c.args)).toEqual([{ id: 5 }]);
    expect(Array.from(h.host.querySelectorAll("[data-call-record]"), (e) => e.getAttribute("data-call-record"))).toEqual(["-1"]);
  });

  it("a refused delete or clear keeps the rows and says so; Clear All empties the list", async () => {
    h.mock.reply("get_call_history", { ok: [rec({ id: 5 }), rec({ id: 6, direction: "inbound", answered: false, remote_name: "" })] });
    await h.render(<RecentView />);
    await settle();
    expect(h.host.querySelector('[data-call-record="6"]')!.getAttribute("data-missed")).toBe("true");
    expect(h.host.querySelector('[data-call-record="6"]')!.textContent).toContain("Unknown");
    h.mock.reply("delete_call_record", { err: "db locked" });
    await click(h.host.querySelector('[data-call-record="5"] button'));
    h.mock.reply("clear_call_history", { err: "db locked" });
    await click(buttons("Clear All")[0]);
    expect(h.toasts.map((t) => [t.type, t.title])).toEqual([
      ["error", "Failed to delete record"],
      ["error", "Failed to clear history"],
    ]);
    expect(h.host.querySelectorAll("[data-call-record]")).toHaveLength(2);
    h.mock.reply("clear_call_history", { ok: null });
    await click(buttons("Clear All")[0]);
    expect(h.toasts.at(-1)).toMatchObject({ type: "success", title: "Call history cleared" });
    expect(h.host.textContent).toContain("No recent calls");
    expect(buttons("Clear All")).toHaveLength(0);
  });
});

describe("Voicemail", () => {
  const vm = (id: string, over: Record<string, unknown> = {}) => ({
    id,
    caller_name: `Caller ${id}`,
    caller_uri: `sip:${id}@pbx.test`,
    duration_secs: 12,
    created_at: "2026-12-13T10:00:00Z",
    file_id: `f-${id}`,
    listened: false,
    ...over,
  });

  it("lists, marks listened, and keeps a row whose delete the server refuses", async () => {
    serverStore.getState().setConnection("http://zuvo.test/", "tok");
    const routes: Record<string, () => Response> = {
      "GET http://zuvo.test/v1/voicemail": () => reply(200, [vm("a/1"), vm("b", { listened: true, file_id: null }), vm("c")]),
      "PUT http://zuvo.test/v1/voicemail/a%2F1/listen": () => reply(200, { ok: true }),
      "DELETE http://zuvo.test/v1/voicemail/c": () => reply(403, { error: "nope" }),
      "DELETE http://zuvo.test/v1/voicemail/b": () => reply(204, undefined),
    };
    h.fetch.mockImplementation(async (url: string, init: RequestInit) => {
      const key = `${init?.method ?? "GET"} ${url}`;
      expect(init.headers).toMatchObject({ Authorization: "Bearer tok" });
      if (!routes[key]) throw new Error(`unexpected ${key}`);
      return routes[key]();
    });
    await h.render(<RecentView />);
    await click(h.host.querySelector('[data-subtab="voicemail"]'));
    expect(h.host.textContent).toContain("2 new voicemails");
    const row = (id: string) => h.host.querySelector(`[data-voicemail="${id}"]`)!;
    expect(row("b").textContent).not.toContain("Play");
    await click(Array.from(row("a/1").querySelectorAll("button")).find((b) => b.textContent === "Mark listened"));
    expect(row("a/1").getAttribute("data-listened")).toBe("true");
    expect(h.host.textContent).toContain("1 new voicemail");
    await click(Array.from(row("c").querySelectorAll("button")).find((b) => b.textContent === "Delete"));
    expect(h.toasts.at(-1)).toMatchObject({ type: "error", title: "Failed to delete" });
    expect(row("c")).toBeTruthy();
    await click(Array.from(row("b").querySelectorAll("button")).find((b) => b.textContent === "Delete"));
    expect(h.toasts.at(-1)).toMatchObject({ type: "success", title: "Voicemail deleted" });
    expect(h.host.querySelector('[data-voicemail="b"]')).toBeNull();
  });

  it("without a connection asks for one; a failed read shows the empty list", async () => {
    await h.render(<RecentView />);
    await click(h.host.querySelector('[data-subtab="voicemail"]'));
    expect(h.host.textContent).toContain("Connect to server to view voicemails");
    h.fetch.mockResolvedValue(reply(500, { error: "down" }));
    await act(async () => serverStore.getState().setConnection("http://zuvo.test", "tok"));
    await settle();
    expect(h.host.textContent).toContain("No voicemails");
  });
});
