// Addresses under the app's own scheme for media that the core fetches (and decrypts) from the
// homeserver. Only a well-formed content URI becomes one; the core checks the parts again.

export type MediaKind = "download" | "thumbnail" | "info";

const MXC = /^mxc:\/\/([A-Za-z0-9.\-:[\]]+)\/([A-Za-z0-9_-]+)$/;

/** "zuvo://localhost/media/{kind}/{server}/{media id}" for an mxc:// URI; null for anything else. */
export function mediaUrl(uri: string | null | undefined, kind: MediaKind): string | null {
  const m = typeof uri === "string" ? MXC.exec(uri) : null;
  if (!m) return null;
  return `zuvo://localhost/media/${kind}/${encodeURIComponent(m[1])}/${m[2]}`;
}

/** The size a message stated for its media, as the core remembers it; null when unknown. */
export async function mediaSize(uri: string): Promise<number | null> {
  const url = mediaUrl(uri, "info");
  if (!url) return null;
  try {
    const reply = await fetch(url);
    if (!reply.ok) return null;
    const info = (await reply.json()) as { size?: unknown };
    return typeof info.size === "number" && info.size >= 0 ? info.size : null;
  } catch {
    return null;
  }
}

/**
 * The web view's players cannot read the app's own scheme, so sound and video are fetched
 * through it and handed to the player as an object URL; the caller revokes it when done.
 */
export async function mediaObjectUrl(url: string): Promise<string> {
  const reply = await fetch(url);
  if (!reply.ok) throw new Error(`media ${reply.status}`);
  return URL.createObjectURL(await reply.blob());
}
