import type { ChatMessage } from "../native/types";
import type { PresenceRecord } from "../stores/presenceStore";
import { coreRequest as api } from "./coreRequest";
import { directRequest } from "./directRequest";
import type { ServerLink } from "./link";
import { joinUrl, seg } from "./url";

type L = ServerLink;

export const zuvoServerGetPresence = (l: L) => api<PresenceRecord[]>(l, "/v1/presence");
export const zuvoServerSetPresence = (l: L, status: string, note?: string | null) =>
  api<PresenceRecord>(l, "/v1/presence", { method: "PUT", body: { status, note: note ?? null } });
export const zuvoServerGetUsers = (l: L) => api<unknown[]>(l, "/v1/users");
export const zuvoServerGetCallHistory = (l: L) => api<unknown[]>(l, "/v1/call-history");
export const zuvoServerSyncCallHistory = (l: L, entries: unknown[]) =>
  api<unknown>(l, "/v1/call-history", { method: "POST", body: { entries } });

export function zuvoServerGetMessages(
  l: L,
  options: { limit?: number; before?: string; roomId?: string } = {},
) {
  const q = new URLSearchParams();
  if (options.limit !== undefined) q.set("limit", String(options.limit));
  if (options.before !== undefined) q.set("before", options.before);
  if (options.roomId !== undefined) q.set("room_id", options.roomId);
  const qs = q.toString();
  return api<unknown[]>(l, qs ? `/v1/sip/messages?${qs}` : "/v1/sip/messages");
}

export const zuvoServerGetRooms = (l: L) => api<unknown[]>(l, "/v1/rooms");
export const zuvoServerCreateRoom = (l: L, name: string, description: string, members: string[]) =>
  api<{ id: string }>(l, "/v1/rooms", { method: "POST", body: { name, description, members } });
export const zuvoServerGetRoomMessages = (l: L, roomId: string) =>
  api<unknown[]>(l, `/v1/rooms/${seg(roomId)}/messages`);
export const zuvoServerSendRoomMessage = (l: L, roomId: string, text: string) =>
  api<unknown>(l, `/v1/rooms/${seg(roomId)}/messages`, { method: "POST", body: { body: text } });

export function zuvoServerSearchMessages(l: L, text: string, limit?: number) {
  const q = new URLSearchParams({ q: text });
  if (limit !== undefined) q.set("limit", String(limit));
  return api<unknown[]>(l, `/v1/search/messages?${q.toString()}`);
}

export const zuvoServerMarkRead = (l: L, id: string) =>
  api<unknown>(l, `/v1/messages/${seg(id)}/read`, { method: "PUT" });
export const zuvoServerEditMessage = (l: L, id: string, text: string) =>
  api<unknown>(l, `/v1/messages/${seg(id)}`, { method: "PUT", body: { body: text } });
export const zuvoServerDeleteMessage = (l: L, id: string) =>
  api<unknown>(l, `/v1/messages/${seg(id)}`, { method: "DELETE" });
export const zuvoServerGetFiles = (l: L) => api<unknown[]>(l, "/v1/files");
export const zuvoServerDeleteFile = (l: L, id: string) =>
  api<unknown>(l, `/v1/files/${seg(id)}`, { method: "DELETE" });

/** The link to a stored file for players and downloads; it carries no token. */
export const zuvoServerFileDownloadUrl = (baseUrl: string, id: string | number) => joinUrl(baseUrl, `/v1/files/${seg(id)}`);

/** The upload goes from the web view straight to the server with the raw bytes. */
export async function zuvoServerUploadFile(l: L, file: File): Promise<unknown> {
  return directRequest(l, "/v1/files", {
    method: "POST",
    rawBody: await file.arrayBuffer(),
    headers: { "Content-Type": file.type || "application/octet-stream", "X-Zuvo-Filename": headerSafeFileName(file.name) },
    // A refused upload is told by the server's reason alone.
    failureReason: (res) => res.statusText,
  });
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
export function eventStreamUrl(l: L): string {
  return `${joinUrl(l.baseUrl, "/v1/events")}?token=${encodeURIComponent(l.token)}`;
}

export const zuvoServerGetSpeedDials = (l: L) => api<unknown>(l, "/v1/speed-dials");
export const zuvoServerGetConferences = (l: L) => api<unknown>(l, "/v1/conferences");
/** A reaction goes straight to the server. */
export const zuvoServerReact = (l: L, id: string, emoji: string) =>
  directRequest<unknown>(l, `/v1/messages/${seg(id)}/react`, { method: "POST", body: { emoji } });

// Voicemail, recordings and the user's call settings go straight to the server.
type RecordId = string | number;
export const zuvoServerGetVoicemails = (l: L) => directRequest<unknown>(l, "/v1/voicemail");
export const zuvoServerMarkVoicemailListened = (l: L, id: RecordId) => directRequest(l, `/v1/voicemail/${seg(id)}/listen`, { method: "PUT" });
export const zuvoServerDeleteVoicemail = (l: L, id: RecordId) => directRequest(l, `/v1/voicemail/${seg(id)}`, { method: "DELETE" });
export const zuvoServerGetRecordings = (l: L) => directRequest<unknown>(l, "/v1/recordings");
export const zuvoServerDeleteRecording = (l: L, id: RecordId) => directRequest(l, `/v1/recordings/${seg(id)}`, { method: "DELETE" });
export const zuvoServerGetCallSettings = (l: L) => directRequest<unknown>(l, "/v1/call-settings");
export const zuvoServerPutCallSettings = (l: L, settings: unknown) => directRequest(l, "/v1/call-settings", { method: "PUT", body: settings });
