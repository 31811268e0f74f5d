// The page's one reader of fields in Zuvo-server replies. A reply may miss fields, hold nulls or
// hold the wrong kinds; these read them as plain values and never throw.

/** An object, not a list or null. */
export const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** An object field; anything else counts as an empty object. */
export const asRecord = (v: unknown): Record<string, unknown> => (isRecord(v) ? v : {});

/** A list field; anything else (missing, null, an object) counts as an empty list. */
export const asList = <T = unknown>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** The objects of a list reply; a reply that is not a list counts as an empty one. */
export const asRecords = (reply: unknown): Record<string, unknown>[] => asList(reply).filter(isRecord);

/** A text field: strings as they are, numbers as digits, anything else as empty text. */
export const asText = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

/** A field that must be a string; anything else is empty text. */
export const asString = (v: unknown): string => (typeof v === "string" ? v : "");

/** A finite number, else null. */
export const asNumber = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** A record id: a non-empty text or a number, else null. */
export const asId = (v: unknown): string | number | null => ((typeof v === "string" && v !== "") || typeof v === "number" ? v : null);
