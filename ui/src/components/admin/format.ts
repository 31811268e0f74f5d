import { asList, asNumber, asRecord } from "../../server/replyFields";
import { lazyDateFormat } from "../lazyDateFormat";

/** Shown wherever a reply left a figure out, rather than "NaN" or "undefined". */
export const MISSING = "—";

const formatTime = lazyDateFormat({ month: "short", day: "2-digit", hour: "2-digit", minute: "2-digit" });

/** A date-time text as the local "Mon 05, 14:03"; what cannot be read is shown as it came. */
export function formatAdminTime(value: unknown): string {
  if (typeof value !== "string" || value === "") return MISSING;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? value : formatTime(ms);
}

export function formatAdminSize(bytes: unknown): string {
  const n = num(bytes);
  if (n === null) return MISSING;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

/** A finite number from a reply field, else null. */
export const num = asNumber;

/** A reply field as text: texts and numbers as they are, anything else (or "") as `missing`. */
export function text(value: unknown, missing = "-"): string {
  if (typeof value === "string") return value === "" ? missing : value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (typeof value === "boolean") return String(value);
  return missing;
}

/** A reply field that should be a list: anything else counts as an empty one. */
export const list = <T = Record<string, unknown>>(value: unknown): T[] => asList<T>(value);

/** A reply field that should be an object: anything else counts as an empty one. */
export const record = asRecord;

/** A figure from a reply, or the missing mark when the reply left it out. */
export function figure(value: unknown, suffix = ""): string {
  const n = num(value);
  return n === null ? MISSING : `${n}${suffix}`;
}

/** The texts of a list joined by ", ", or `missing` for an empty list. */
export function joined(value: unknown, missing = "-"): string {
  const parts = list<unknown>(value).filter((v) => typeof v === "string" || typeof v === "number").map(String);
  return parts.length ? parts.join(", ") : missing;
}
