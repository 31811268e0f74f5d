// Addresses under the app's own scheme for media that the core fetches (and decrypts) from the
// homeserver. Only a well-formed content URI becomes one; the core checks the parts again.

export type MediaKind = "download" | "thumbnail" | "info";

// The server name as Matrix writes it: DNS labels (none empty, so no "." or ".." segment), or an
// IP literal, and an optional port.
const MXC = /^mxc:\/\/((?:[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*|\[[0-9A-Fa-f:.]+\])(?::\d{1,5})?)\/([A-Za-z0-9_-]+)$/;

/** "zuvo://localhost/media/{kind}/{server}/{media id}" for an mxc:// URI; null for anything else. */
export function mediaUrl(uri: string | null | undefined, kind: MediaKind): string | null {
  const m = typeof uri === "string" ? MXC.exec(uri) : null;
  if (!m) return null;
  return `zuvo://localhost/media/${kind}/${encodeURIComponent(m[1])}/${m[2]}`;
}

async function mediaInfo(uri: string): Promise<{ size?: unknown; inline?: unknown } | null> {
  const url = mediaUrl(uri, "info");
  if (!url) return null;
  try {
    const reply = await fetch(url);
    if (!reply.ok) return null;
    const info: unknown = await reply.json();
    return typeof info === "object" && info !== null ? info : null;
  } catch {
    return null;
  }
}

/** The size a message stated for its media, as the core remembers it; null when unknown. */
export async function mediaSize(uri: string): Promise<number | null> {
  const info = await mediaInfo(uri);
  return info && typeof info.size === "number" && info.size >= 0 ? info.size : null;
}

/**
 * False when the core will not show this picture inline (larger than its cap, or an encrypted
 * one too large to fetch for showing): asking again cannot help, its download can.
 */
export async function mediaShowsInline(uri: string): Promise<boolean> {
  const info = await mediaInfo(uri);
  return !(info && info.inline === false);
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
