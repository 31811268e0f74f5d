// Server replies may miss fields or hold nulls; these read them as plain values.

/** A text field: strings as they are, numbers as digits, anything else as empty text. */
export function asText(v: unknown): string {
  return typeof v === "string" ? v : typeof v === "number" ? String(v) : "";
}

/** The objects of a list reply; a reply that is not a list counts as an empty one. */
export function asRecords(reply: unknown): Record<string, unknown>[] {
  return Array.isArray(reply) ? reply.filter((v): v is Record<string, unknown> => !!v && typeof v === "object") : [];
}
