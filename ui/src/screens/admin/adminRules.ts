// The console's pure rules, kept apart from the screens so they can be checked on their own.
import { list, num, record } from "../../components/admin/format";

type Rec = Record<string, unknown>;

/** The lowest number from 1001 up that no extension has; each counts by its leading digits. */
export function suggestExtension(extensions: unknown): string {
  const taken = new Set<number>();
  for (const e of list<Rec>(extensions)) {
    const m = /^\d+/.exec(String(record(e).extension ?? ""));
    if (m) taken.add(Number(m[0]));
  }
  let n = 1001;
  while (taken.has(n)) n++;
  return String(n);
}

/** A SIP address as sent: "sip:" in front unless it is there already. */
export const withSipScheme = (text: string): string => (text.startsWith("sip:") ? text : `sip:${text}`);

/** A comma-separated list: pieces trimmed, empty pieces dropped. */
export const splitList = (text: string): string[] =>
  text
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");

/** Like splitList, but a blank piece keeps its place (agent skills are sent that way). */
export const splitKeepingBlanks = (text: string): string[] => text.split(",").map((s) => s.trim());

/** The whole number typed, or the default for anything that is not a positive number. */
export function wholeOr(textValue: string, fallback: number): number {
  const n = parseInt(textValue, 10);
  return Number.isNaN(n) || n <= 0 ? fallback : n;
}

/** The decimal number typed, or the default when there is none (or it is 0 and zeroIsDefault). */
export function decimalOr(textValue: string, fallback: number, zeroIsDefault: boolean): number {
  const n = parseFloat(textValue);
  if (Number.isNaN(n) || !Number.isFinite(n)) return fallback;
  return zeroIsDefault && n === 0 ? fallback : n;
}

/** A nullable text for a body: empty is null. */
export const orNull = (v: string): string | null => (v === "" ? null : v);

export const DTMF_KEYS = ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#"] as const;

/** The first key not used by an option yet, or null when all twelve are taken. */
export function nextIvrDigit(options: { digit: string }[]): string | null {
  const used = new Set(options.map((o) => o.digit.trim()));
  return DTMF_KEYS.find((k) => !used.has(k)) ?? null;
}

/** The spoken greeting made from the menu when no text was typed. */
export function greetingFromOptions(options: { digit: string; label: string }[]): string {
  const parts = options.map((o) => `Press ${o.digit} for ${o.label}`);
  return `Welcome. ${parts.join(". ")}.`;
}

export const isMissed = (disposition: unknown) => disposition === "no_answer" || disposition === "abandoned";

export interface CdrTotals {
  total: number;
  answered: number;
  missed: number;
  averageDuration: number;
}

export function cdrTotals(records: unknown): CdrTotals {
  const rows = list<Rec>(records).map(record);
  const durations = rows.map((r) => num(r.duration_secs) ?? 0);
  return {
    total: rows.length,
    answered: rows.filter((r) => r.disposition === "answered").length,
    missed: rows.filter((r) => isMissed(r.disposition)).length,
    averageDuration: rows.length ? Math.round(durations.reduce((a, b) => a + b, 0) / rows.length) : 0,
  };
}

/** A scorecard's score as a fraction of its maximum; 0 when the maximum is not above 0. */
export function scoreRatio(card: unknown): number {
  const c = record(card);
  const max = num(c.max_score) ?? 0;
  return max > 0 ? (num(c.total_score) ?? 0) / max : 0;
}

export function scorecardTotals(cards: unknown) {
  const rows = list<Rec>(cards).map(record);
  const mean = rows.length ? rows.reduce((a, c) => a + scoreRatio(c) * 100, 0) / rows.length : 0;
  return {
    total: rows.length,
    averagePercent: Math.round(mean * 10) / 10,
    agents: new Set(rows.map((c) => c.agent_uri).filter((a) => a != null)).size,
  };
}

export function scoreTone(card: unknown): "success" | "warning" | "destructive" {
  const r = scoreRatio(card);
  return r >= 0.8 ? "success" : r >= 0.6 ? "warning" : "destructive";
}

/** Whether a queue meets its service level; the comparison uses the unrounded percentage. */
export function slaMet(queue: unknown): boolean {
  const q = record(queue);
  const target = num(q.sla_target);
  if (target === null) return true;
  const pct = num(q.sla_percentage);
  return pct !== null && pct >= target;
}

/** "SLA: 80% / 80% target"; a percentage the reply left out reads as a dash, never NaN. */
export function slaLine(queue: unknown): string {
  const q = record(queue);
  const pct = num(q.sla_percentage);
  const target = num(q.sla_target);
  const head = `SLA: ${pct === null ? "—" : `${Math.round(pct)}%`}`;
  return target === null ? head : `${head} / ${target}% target`;
}

/** Whole seconds a caller has waited, as the wallboard shows it. */
export function waitText(enteredAt: unknown, now: number): string {
  if (typeof enteredAt !== "string" || enteredAt === "") return "-";
  const t = Date.parse(enteredAt);
  if (Number.isNaN(t)) return "-";
  const secs = Math.round((now - t) / 1000);
  return secs > 0 ? `${secs}s` : "0s";
}

/**
 * How long a live call has been in its present state, as "m:ss". A call record carries
 * only the time of its last change, which for a live call is when it was answered, put
 * on hold or started ringing.
 */
export function elapsedSince(updatedAt: unknown, now: number): string {
  const t = typeof updatedAt === "string" ? Date.parse(updatedAt) : NaN;
  if (Number.isNaN(t)) return "-";
  const secs = Math.max(0, Math.floor((now - t) / 1000));
  return `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, "0")}`;
}

export const isOnline = (p: unknown) => record(p).status !== "offline";

/** Presence for the overview: everyone not offline first, each group in the reply's order. */
export function presenceForOverview(presence: unknown, limit = 10): Rec[] {
  const rows = list<Rec>(presence).map(record);
  return [...rows.filter(isOnline), ...rows.filter((p) => !isOnline(p))].slice(0, limit);
}

export { latestGate } from "../../server/useServerRead";

