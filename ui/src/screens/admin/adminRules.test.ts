import { describe, expect, it } from "vitest";
import { seg } from "../../server/url";
import { figure, formatAdminSize, formatAdminTime, joined, text } from "../../components/admin/format";
import {
  cdrTotals,
  decimalOr,
  elapsedSince,
  greetingFromOptions,
  latestGate,
  nextIvrDigit,
  presenceForOverview,
  scorecardTotals,
  scoreTone,
  slaLine,
  slaMet,
  splitKeepingBlanks,
  splitList,
  suggestExtension,
  waitText,
  wholeOr,
  withSipScheme,
} from "./adminRules";
import { directoryTestResult } from "./DirectoryTab";
import { ivrBody } from "./IvrTab";
import { counters, normaliseSnapshot } from "./snapshot";

const exts = (...e: unknown[]) => e.map((extension) => ({ extension }));

describe("extension suggestion", () => {
  it.each<[string, unknown, string]>([
    ["a gap after the numbers, a name skipped", exts("1001", "1002", "1004", "lobby"), "1003"],
    ["leading digits count", exts("1001x", "1002"), "1003"],
    ["an empty list", [], "1001"],
    ["no list at all", null, "1001"],
    ["numbers below the range", exts("7", "999"), "1001"],
    ["numbers given as numbers, and junk entries", [{ extension: 1001 }, null, "x", { extension: null }], "1002"],
  ])("%s", (_n, list, want) => expect(suggestExtension(list)).toBe(want));
});

describe("IVR menu", () => {
  const opts = (...d: string[]) => d.map((digit) => ({ digit, label: "", destination: "", type: "user" }));
  it.each<[string[], string | null]>([
    [["1", "2", "0"], "3"],
    [["2", "0"], "1"],
    [["0", "1", "2", "3", "4", "5", "6", "7", "8", "9"], "*"],
    [["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*"], "#"],
    [["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#"], null],
  ])("after %j the next option gets %s, never a repeat or two digits", (used, next) => expect(nextIvrDigit(opts(...used))).toBe(next));

  it("an empty text greeting is made from every option; only options with a destination are sent", () => {
    const options = [
      { digit: "1", label: "Sales", destination: "201", type: "ring_group" },
      { digit: "2", label: "Support", destination: "", type: "ring_group" },
      { digit: "0", label: "Operator", destination: "", type: "user" },
    ];
    expect(greetingFromOptions(options)).toBe("Welcome. Press 1 for Sales. Press 2 for Support. Press 0 for Operator.");
    const form = { name: "Main", extension: "8000", mode: "tts" as const, greeting: "", uploadedId: "f-9", options, timeout: "", invalid: "op" };
    expect(ivrBody(form)).toEqual({
      name: "Main",
      extension: "sip:8000",
      greeting_text: "Welcome. Press 1 for Sales. Press 2 for Support. Press 0 for Operator.",
      greeting_file_id: null,
      timeout_destination: null,
      invalid_destination: "op",
      options: [{ digit: "1", label: "Sales", destination: "sip:201", destination_type: "ring_group" }],
    });
    expect(ivrBody({ ...form, mode: "upload" })).toMatchObject({ greeting_text: "[audio:f-9]", greeting_file_id: "f-9" });
    expect(ivrBody({ ...form, mode: "upload", uploadedId: null })).toMatchObject({ greeting_text: "Welcome.", greeting_file_id: null });
  });
});

describe("form values as sent", () => {
  it.each([
    ["201", "sip:201"],
    ["sip:201@x", "sip:201@x"],
    ["sips:a@x", "sip:sips:a@x"],
  ])("SIP scheme: %s -> %s", (typed, sent) => expect(withSipScheme(typed)).toBe(sent));

  it("comma lists drop blank pieces, skills keep them in place", () => {
    expect(splitList(" a, ,b ,,c ")).toEqual(["a", "b", "c"]);
    expect(splitList("")).toEqual([]);
    expect(splitKeepingBlanks("sales, ,support")).toEqual(["sales", "", "support"]);
  });

  it.each<[string, number, number]>([
    ["45", 120, 45],
    ["0", 120, 120],
    ["abc", 120, 120],
    ["", 20, 20],
    ["-5", 10, 10],
  ])("whole number %j with default %d is %d", (typed, dflt, want) => expect(wholeOr(typed, dflt)).toBe(want));

  it.each<[string, number, boolean, number]>([
    ["7.5", 0, false, 7.5],
    ["x", 0, false, 0],
    ["0", 0, false, 0],
    ["0", 100, true, 100],
    ["abc", 100, true, 100],
    ["10", 100, true, 10],
  ])("decimal %j (default %d, zero is default: %s) is %d", (typed, dflt, zero, want) => expect(decimalOr(typed, dflt, zero)).toBe(want));

  it("path segments are percent-encoded", () => {
    expect(seg("sip:agent/1@x?y#z")).toBe("sip%3Aagent%2F1%40x%3Fy%23z");
    expect(seg(42)).toBe("42");
  });
});

describe("contact-centre figures", () => {
  it.each<[string, unknown[], ReturnType<typeof cdrTotals>]>([
    ["average rounded, missed counted", [
      { duration_secs: 10, disposition: "answered" },
      { duration_secs: 20, disposition: "no_answer" },
      { duration_secs: 31, disposition: "abandoned" },
      { disposition: "voicemail" },
    ], { total: 4, answered: 1, missed: 2, averageDuration: 15 }],
    ["three calls", [{ duration_secs: 10 }, { duration_secs: 20 }, { duration_secs: 31 }], { total: 3, answered: 0, missed: 0, averageDuration: 20 }],
    ["no records", [], { total: 0, answered: 0, missed: 0, averageDuration: 0 }],
  ])("CDR: %s", (_n, rows, want) => expect(cdrTotals(rows)).toEqual(want));

  it("scorecards: mean of the ratios to one decimal, a zero maximum counts 0, colours by ratio", () => {
    const cards = [
      { agent_uri: "sip:a", total_score: 8, max_score: 10 },
      { agent_uri: "sip:b", total_score: 3, max_score: 10 },
    ];
    expect(scorecardTotals(cards)).toEqual({ total: 2, averagePercent: 55, agents: 2 });
    expect(scorecardTotals([...cards, { agent_uri: "sip:a", total_score: 5, max_score: 0 }]).averagePercent).toBe(36.7);
    expect(scorecardTotals([]).averagePercent).toBe(0);
    expect(cards.map(scoreTone)).toEqual(["success", "destructive"]);
    expect(scoreTone({ total_score: 6, max_score: 10 })).toBe("warning");
  });

  it.each<[string, Record<string, unknown>, string, boolean]>([
    ["79.6 against 80 rounds up but misses", { sla_percentage: 79.6, sla_target: 80 }, "SLA: 80% / 80% target", false],
    ["80 against 80 meets it", { sla_percentage: 80, sla_target: 80 }, "SLA: 80% / 80% target", true],
    ["no target", { sla_percentage: 12.4 }, "SLA: 12%", true],
    ["a missing percentage is a dash, not NaN", { sla_target: 80 }, "SLA: — / 80% target", false],
  ])("SLA: %s", (_n, q, line, met) => {
    expect(slaLine(q)).toBe(line);
    expect(slaMet(q)).toBe(met);
  });

  it("waits and call durations count whole seconds from the given time", () => {
    const now = Date.parse("2026-01-01T10:00:00Z");
    expect(waitText("2026-01-01T09:59:17.6Z", now)).toBe("42s");
    expect(waitText("2026-01-01T10:00:05Z", now)).toBe("0s");
    expect(waitText(undefined, now)).toBe("-");
    expect(elapsedSince("2026-01-01T09:58:55Z", now)).toBe("1:05");
    expect(elapsedSince("nonsense", now)).toBe("-");
  });
});

describe("snapshot", () => {
  it("missing or malformed lists count as empty and the counters stay numbers", () => {
    const s = normaliseSnapshot({ users: [{ id: "u1" }], presence: [{ status: "online" }, { status: "offline" }, null], calls: { not: "a list" }, mediaConfig: null });
    expect(s.calls).toEqual([]);
    expect(s.mediaConfig).toEqual({});
    expect(counters(s)).toEqual([
      ["Users", 1],
      ["SIP accounts", 0],
      ["Registered", 0],
      ["Online", 2],
      ["Routes", 0],
      ["Calls", 0],
      ["Conferences", 0],
      ["Subscriptions", 0],
    ]);
    expect(counters(null).every(([, n]) => n === 0)).toBe(true);
  });

  it("overview presence: the nine not offline first, then offline ones, ten at most", () => {
    const presence = Array.from({ length: 12 }, (_, i) => ({ sip_uri: `u${i}`, status: [2, 5, 7].includes(i) ? "offline" : "online" }));
    expect(presenceForOverview(presence).map((p) => p.sip_uri)).toEqual(["u0", "u1", "u3", "u4", "u6", "u8", "u9", "u10", "u11", "u2"]);
  });
});

describe("latest reply gate", () => {
  it("an older reply arriving after a newer one is dropped", () => {
    const gate = latestGate();
    const seen: string[] = [];
    const first = gate.begin();
    const second = gate.begin();
    expect(second(() => seen.push("new"))).toBe(true);
    expect(first(() => seen.push("old"))).toBe(false);
    const third = gate.begin();
    expect(third(() => seen.push("newest"))).toBe(true);
    expect(seen).toEqual(["new", "newest"]);
  });
});

describe("directory test result", () => {
  it.each<[unknown, { ok: boolean; text: string }]>([
    [{ ok: true, message: "whatever" }, { ok: true, text: "Connection successful" }],
    [{ ok: false, message: "Bind was not successful" }, { ok: false, text: "Bind was not successful" }],
    [{}, { ok: false, text: "Failed" }],
    [null, { ok: false, text: "Failed" }],
  ])("%j", (reply, want) => expect(directoryTestResult(reply)).toEqual(want));
});

describe("formatters", () => {
  it.each<[unknown, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
    [5 * 1024 ** 3, "5120.0 MB"],
    [undefined, "—"],
    ["12", "—"],
  ])("size %j is %s", (n, want) => expect(formatAdminSize(n)).toBe(want));

  it("time shows month, day, hour and minute; unreadable times come back as they are", () => {
    const shown = formatAdminTime("2026-03-05T14:07:00Z");
    expect(shown).toMatch(/Mar/);
    expect(shown).toMatch(/05/);
    expect(shown).toMatch(/\d{2}:07/);
    expect(formatAdminTime("yesterday")).toBe("yesterday");
    expect(formatAdminTime(null)).toBe("—");
  });

  it("missing values read as a dash and never as NaN or undefined", () => {
    expect([figure(undefined), figure(NaN), figure(3, "s")]).toEqual(["—", "—", "3s"]);
    expect([text(undefined), text(""), text(0), text({})]).toEqual(["-", "-", "0", "-"]);
    expect([joined(undefined), joined(["a", 1, null, "b"])]).toEqual(["-", "a, 1, b"]);
  });
});
