import { commands } from "../native/api";
import type { ChatMessage } from "../native/types";
import type { PresenceRecord } from "../stores/presenceStore";
import { errorFromReply } from "./directRequest";
import { parseReplyJson, readReplyText } from "./readReply";
import { joinUrl } from "./url";

const api = commands.zuvoServerApi;
/** An id as one path segment: "/", "?", "#" and ".." in it can never reach another resource. */
export const seg = (id: string) => (id === "." || id === ".." ? encodeURIComponent(id).replace(/\./g, "%2E") : encodeURIComponent(id));
type Tok = string | null;

export const zuvoServerGetPresence = (b: string, t: Tok) => api<PresenceRecord[]>(b, t, "/v1/presence");
export const zuvoServerSetPresence = (b: string, t: Tok, status: string, note?: string | null) =>
  api<PresenceRecord>(b, t, "/v1/presence", { method: "PUT", body: { status, note: note ?? null } });
export const zuvoServerGetUsers = (b: string, t: Tok) => api<unknown[]>(b, t, "/v1/users");
export const zuvoServerGetCallHistory = (b: string, t: Tok) => api<unknown[]>(b, t, "/v1/call-history");
export const zuvoServerSyncCallHistory = (b: string, t: Tok, entries: unknown[]) =>
  api<unknown>(b, t, "/v1/call-history", { method: "POST", body: { entries } });

export function zuvoServerGetMessages(
  b: string,
  t: Tok,
  options: { limit?: number; before?: string; roomId?: string } = {},
) {
  const q = new URLSearchParams();
  if (options.limit !== undefined) q.set("limit", String(options.limit));
  if (options.before !== undefined) q.set("before", options.before);
  if (options.roomId !== undefined) q.set("room_id", options.roomId);
  const qs = q.toString();
  return api<unknown[]>(b, t, qs ? `/v1/sip/messages?${qs}` : "/v1/sip/messages");
}

export const zuvoServerGetRooms = (b: string, t: Tok) => api<unknown[]>(b, t, "/v1/rooms");
export const zuvoServerCreateRoom = (b: string, t: Tok, name: string, description: string, members: string[]) =>
  api<{ id: string }>(b, t, "/v1/rooms", { method: "POST", body: { name, description, members } });
export const zuvoServerGetRoomMessages = (b: string, t: Tok, roomId: string) =>
  api<unknown[]>(b, t, `/v1/rooms/${seg(roomId)}/messages`);
export const zuvoServerSendRoomMessage = (b: string, t: Tok, roomId: string, text: string) =>
  api<unknown>(b, t, `/v1/rooms/${seg(roomId)}/messages`, { method: "POST", body: { body: text } });

export function zuvoServerSearchMessages(b: string, t: Tok, text: string, limit?: number) {
  const q = new URLSearchParams({ q: text });
  if (limit !== undefined) q.set("limit", String(limit));
  return api<unknown[]>(b, t, `/v1/search/messages?${q.toString()}`);
}

export const zuvoServerMarkRead = (b: string, t: Tok, id: string) =>
  api<unknown>(b, t, `/v1/messages/${seg(id)}/read`, { method: "PUT" });
export const zuvoServerEditMessage = (b: string, t: Tok, id: string, text: string) =>
  api<unknown>(b, t, `/v1/messages/${seg(id)}`, { method: "PUT", body: { body: text } });
export const zuvoServerDeleteMessage = (b: string, t: Tok, id: string) =>
  api<unknown>(b, t, `/v1/messages/${seg(id)}`, { method: "DELETE" });
export const zuvoServerGetFiles = (b: string, t: Tok) => api<unknown[]>(b, t, "/v1/files");
export const zuvoServerDeleteFile = (b: string, t: Tok, id: string) =>
  api<unknown>(b, t, `/v1/files/${seg(id)}`, { method: "DELETE" });

/** A download link carries no token. */
/** The link to a stored file for players and downloads; it carries no token. */
export const zuvoServerFileDownloadUrl = (b: string, id: string | number) => joinUrl(b, `/v1/files/${seg(String(id))}`);

/** The upload goes from the web view straight to the server with the raw bytes. */
export async function zuvoServerUploadFile(b: string, t: string, file: File): Promise<unknown> {
  const bytes = await file.arrayBuffer();
  let res: Response;
  try {
    res = await fetch(joinUrl(b, "/v1/files"), {
      method: "POST",
      headers: {
        "Content-Type": file.type || "application/octet-stream",
        Authorization: `Bearer ${t}`,
        "X-Zuvo-Filename": headerSafeFileName(file.name),
      },
      body: bytes,
    });
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  if (!res.ok) throw await errorFromReply(res, res.statusText);
  try {
    return parseReplyJson(await readReplyText(res));
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
}

/**
 * The name as it is when a header can carry it; a name with characters a header
 * cannot hold (beyond Latin-1, or control characters) is percent-encoded as UTF-8
 * instead of making the whole upload fail in the web view.
 */
export function headerSafeFileName(name: string): string {
  return /^[\x20-\x7e\xa0-\xff]*$/.test(name) ? name : encodeURIComponent(name);
}

/** A server room message in the page's message shape. */
export function roomMessageToChat(m: {
  id: string | number;
  room_id: string;
  sender_uri: string;
  body: string;
  created_at: number | string;
}): ChatMessage {
  const ms = typeof m.created_at === "number" ? m.created_at : Date.parse(m.created_at);
  return {
    event_id: String(m.id),
    room_id: m.room_id,
    sender: m.sender_uri,
    sender_name: null,
    body: m.body,
    msg_type: "text",
    timestamp: Number.isFinite(ms) ? Math.floor(ms / 1000) : 0,
    is_encrypted: false,
    is_own: false,
  };
}

/** The push-event stream of one signed-in session; the token is percent-encoded. */
export function eventStreamUrl(baseUrl: string, token: string): string {
  return `${joinUrl(baseUrl, "/v1/events")}?token=${encodeURIComponent(token)}`;
}
