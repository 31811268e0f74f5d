import type { CallRecord } from "../../native/types";

/** Rows that came from the server have no record in the core's history. */
export const SERVER_ROW_ID = -1;

export const isServerRow = (r: CallRecord) => r.id < 0;

/** The start instant in epoch milliseconds, or null when the text cannot be read as a time. */
export function startMillis(text: string): number | null {
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** A server call-history row in the page's record shape; anything that is not an object is dropped. */
export function serverRowToRecord(row: unknown): CallRecord | null {
  if (!row || typeof row !== "object" || Array.isArray(row)) return null;
  const o = row as Record<string, unknown>;
  const duration = typeof o.duration_secs === "number" && Number.isFinite(o.duration_secs) ? Math.max(0, Math.floor(o.duration_secs)) : 0;
  return {
    id: SERVER_ROW_ID,
    direction: str(o.direction),
    remote_uri: str(o.remote_uri),
    remote_name: str(o.remote_name),
    start_time: str(o.start_time),
    duration_secs: duration,
    answered: o.answered === true,
  };
}

function sameCall(a: CallRecord, b: CallRecord): boolean {
  const ta = startMillis(a.start_time);
  const tb = startMillis(b.start_time);
  return ta !== null && ta === tb && a.remote_uri === b.remote_uri && a.direction === b.direction;
}

/**
 * The core's records with the server's rows that match none already taken (same start
 * instant to the millisecond, same URI, same direction), newest first. A start time that
 * cannot be read sorts as the oldest; equal times keep their order.
 */
export function mergeHistory(local: CallRecord[], serverRows: unknown[]): CallRecord[] {
  const merged = [...local];
  for (const raw of serverRows) {
    const row = serverRowToRecord(raw);
    if (row && !merged.some((r) => sameCall(r, row))) merged.push(row);
  }
  const key = (r: CallRecord) => startMillis(r.start_time) ?? Number.NEGATIVE_INFINITY;
  return merged
    .map((r, i) => ({ r, i, t: key(r) }))
    .sort((a, b) => (a.t === b.t ? a.i - b.i : b.t > a.t ? 1 : -1))
    .map((x) => x.r);
}

export interface DayGroup {
  label: string;
  records: CallRecord[];
}

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

/** The heading of a local calendar day: "Today", "Yesterday" (the previous calendar day) or its date. */
export function dayLabel(start: Date, now: Date): string {
  if (dayKey(start) === dayKey(now)) return "Today";
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (dayKey(start) === dayKey(yesterday)) return "Yesterday";
  return start.toDateString();
}

export const UNKNOWN_DAY = "Unknown date";

/** Groups by local calendar day in the order the days first occur in the list. */
export function groupByDay(records: CallRecord[], now: Date = new Date()): DayGroup[] {
  const groups: DayGroup[] = [];
  const byLabel = new Map<string, DayGroup>();
  for (const r of records) {
    const ms = startMillis(r.start_time);
    const label = ms === null ? UNKNOWN_DAY : dayLabel(new Date(ms), now);
    let g = byLabel.get(label);
    if (!g) {
      g = { label, records: [] };
      byLabel.set(label, g);
      groups.push(g);
    }
    g.records.push(r);
  }
  return groups;
}

/** "2m 5s" for 125 seconds; "—" for no talk time. */
export function formatDuration(secs: number): string {
  if (!(secs > 0)) return "—";
  const whole = Math.floor(secs);
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

export const isMissed = (r: CallRecord) => r.direction === "inbound" && !r.answered;

/** Hour and two-digit minute in local time; nothing for a time that cannot be read. */
export function formatClock(text: string): string {
  const ms = startMillis(text);
  if (ms === null) return "";
  return new Date(ms).toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
}

/** Short month, day, hour and two-digit minute in local time; nothing for a time that cannot be read. */
export function formatShortDateTime(text: string): string {
  const ms = startMillis(text);
  if (ms === null) return "";
  return new Date(ms).toLocaleString([], { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export const newVoicemailLine = (count: number) => `${count} new voicemail${count > 1 ? "s" : ""}`;
