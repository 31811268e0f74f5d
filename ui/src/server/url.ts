/** The base URL as entered, with every trailing "/" removed, followed by the path. */
export function joinUrl(baseUrl: string, path: string): string {
  return baseUrl.replace(/\/+$/, "") + path;
}

/**
 * An id (any record's: text or number) as one path segment: "/", "?", "#" and ".." in it can
 * never reach another resource. A missing id is the empty segment.
 */
export function seg(id: unknown): string {
  const text = String(id ?? "");
  return text === "." || text === ".." ? encodeURIComponent(text).replace(/\./g, "%2E") : encodeURIComponent(text);
}
