// The one reader of what the Zuvo server sends the page: replies to direct calls and pushed
// events. A server (or anyone on a plain http path) may send without end or nest without end;
// both are refused before they can fill the web process or exhaust a recursive walk over the
// value (rendering, copies, comparisons).

/** Far above any honest reply; the core refuses the same. */
export const MAX_REPLY_BYTES = 16 * 1024 * 1024;
/** Deeper than any honest reply or event. */
export const MAX_REPLY_DEPTH = 128;
export const REPLY_TOO_LARGE = "Server reply too large";
export const REPLY_TOO_DEEP = "Invalid response: JSON nested too deeply";

/** Deepest nesting of arrays and objects in JSON text, without building anything; stops past `limit`. */
export function jsonTextDepth(text: string, limit: number): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  let escaped = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (escaped) escaped = false;
      else if (c === 0x5c) escaped = true;
      else if (c === 0x22) inString = false;
      continue;
    }
    if (c === 0x22) inString = true;
    else if (c === 0x5b || c === 0x7b) {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return limit + 1;
    } else if ((c === 0x5d || c === 0x7d) && depth > 0) depth--;
  }
  return deepest;
}

/** JSON text from the server as a value; throws the plain texts above, or the parser's error. */
export function parseReplyJson(text: string): unknown {
  if (text.length > MAX_REPLY_BYTES) throw REPLY_TOO_LARGE;
  if (jsonTextDepth(text, MAX_REPLY_DEPTH) > MAX_REPLY_DEPTH) throw REPLY_TOO_DEEP;
  return JSON.parse(text);
}

/**
 * A reply's body as text, read no further than MAX_REPLY_BYTES: a longer one is cancelled and
 * rejected with REPLY_TOO_LARGE. A body that breaks off rejects with the fetch's own error.
 */
export async function readReplyText(res: Response): Promise<string> {
  const length = Number(res.headers.get("Content-Length"));
  if (Number.isFinite(length) && length > MAX_REPLY_BYTES) {
    await res.body?.cancel().catch(() => {});
    throw REPLY_TOO_LARGE;
  }
  if (!res.body) return res.text();
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let received = 0;
  let text = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    received += value.byteLength;
    if (received > MAX_REPLY_BYTES) {
      await reader.cancel().catch(() => {});
      throw REPLY_TOO_LARGE;
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}

/** One pushed event's data as a value, or undefined when it is not JSON within the limits. */
export function parseEventData(data: unknown): unknown {
  if (typeof data !== "string") return undefined;
  try {
    return parseReplyJson(data);
  } catch {
    return undefined;
  }
}
