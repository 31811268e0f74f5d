// The chat screens' pure rules: which rooms are listed, how a message and its sender read,
// which URLs become links or players, and how server records become the page's records.

import type { ChatMessage, MessageType, RoomSummary } from "../../native/types";
import { asList, asText as text, isRecord as isObj } from "../../server/replyFields";
import type { PresenceRecord } from "../../stores/presenceStore";

/** Chat rooms are the homeserver's ("!" ids); every other id is a Zuvo server room. */
export const isMatrixRoom = (roomId: string) => roomId.startsWith("!");


/** A room in the room-list shape with nothing known about it yet but its id and name. */
export function roomSummary(roomId: string, name: string, over: Partial<RoomSummary> = {}): RoomSummary {
  return {
    room_id: roomId,
    name,
    is_direct: false,
    is_encrypted: false,
    last_message: null,
    last_message_sender: null,
    last_message_ts: null,
    unread_count: 0,
    avatar_url: null,
    ...over,
  };
}

/** A server room in the room-list shape; null for a record without an id. */
export function serverRoomSummary(raw: unknown): RoomSummary | null {
  if (!isObj(raw)) return null;
  const id = text(raw.id);
  if (id === "") return null;
  return roomSummary(id, text(raw.name) || id, { is_direct: raw.is_direct === true });
}

export const serverRoomList = (reply: unknown): RoomSummary[] =>
  asList(reply).flatMap((r) => serverRoomSummary(r) ?? []);

/** The chat rooms in their order, then the server rooms not already listed as chat rooms. */
export function mergeRooms(chatRooms: RoomSummary[], serverRooms: RoomSummary[]): RoomSummary[] {
  const seen = new Set(chatRooms.map((r) => r.room_id));
  return [...chatRooms, ...serverRooms.filter((r) => !seen.has(r.room_id))];
}

export const unreadLabel = (count: number) => (count > 99 ? "99+" : String(count));

export type BubbleKind = "text" | "image" | "file" | "audio" | "video";
const MEDIA_KINDS = ["image", "file", "audio", "video"] as const;

export function bubbleKind(type: MessageType | unknown): BubbleKind | string {
  if (typeof type === "string") return type;
  if (isObj(type)) {
    const keys = Object.keys(type);
    if (keys.length === 1 && (MEDIA_KINDS as readonly string[]).includes(keys[0])) return keys[0];
  }
  return "text";
}

export interface MediaFields {
  url: string;
  thumbnailUrl: string;
  filename: string;
  size: number | null;
}

/** The media record of a message of that kind, fields checked; null when it has none. */
export function mediaOf(type: MessageType | unknown): MediaFields | null {
  const kind = bubbleKind(type);
  if (!isObj(type) || !(MEDIA_KINDS as readonly string[]).includes(kind)) return null;
  const inner = type[kind];
  if (!isObj(inner)) return { url: "", thumbnailUrl: "", filename: "", size: null };
  const size = typeof inner.size === "number" && inner.size >= 0 ? inner.size : null;
  return { url: text(inner.url), thumbnailUrl: text(inner.thumbnail_url), filename: text(inner.filename), size };
}

const SIP_SCHEME = /^sips?:/i;

/** "alice" for "sip:alice@host"; the whole text when it has no user part. */
export function sipUserPart(uri: string): string {
  const rest = uri.replace(SIP_SCHEME, "");
  const at = rest.indexOf("@");
  return at > 0 ? rest.slice(0, at) : rest;
}

/** "bob" for "@bob:server"; empty when nothing stands before the first colon. */
function matrixLocalpart(id: string): string {
  const colon = id.indexOf(":");
  return (colon < 0 ? id : id.slice(0, colon)).replace("@", "");
}

/** Who wrote a message: the display name, else the SIP user part, else the chat localpart. */
export function senderLabel(m: Pick<ChatMessage, "sender" | "sender_name">): string {
  if (m.sender_name) return m.sender_name;
  if (SIP_SCHEME.test(m.sender)) return sipUserPart(m.sender);
  return matrixLocalpart(m.sender);
}

const sameSipUri = (a: string, b: string) =>
  a !== "" && b !== "" && a.replace(SIP_SCHEME, "").toLowerCase() === b.replace(SIP_SCHEME, "").toLowerCase();

/** A message is the user's own when the core says so or its sender is the account's SIP URI. */
export const isOwnMessage = (m: Pick<ChatMessage, "is_own" | "sender">, ownSipUri: string | null | undefined) =>
  m.is_own || (SIP_SCHEME.test(m.sender) && sameSipUri(m.sender, ownSipUri ?? ""));

export function typingText(userIds: string[]): string {
  const names = userIds.map((id) => matrixLocalpart(id) || id);
  if (names.length === 0) return "";
  if (names.length === 1) return `${names[0]} is typing`;
  if (names.length === 2) return `${names[0]} and ${names[1]} are typing`;
  return `${names[0]} and ${names.length - 1} others are typing`;
}

/**
 * The presence entry of a direct room: the room name is the other person, matched whole
 * against the entry's SIP user part or its whole address, case aside.
 */
export function presenceFor(roomName: string, presenceMap: Record<string, PresenceRecord>): PresenceRecord | null {
  const name = roomName.trim().toLowerCase();
  if (name === "") return null;
  for (const entry of Object.values(presenceMap)) {
    const uri = text(entry?.sip_uri).toLowerCase();
    if (uri === "") continue;
    if (name === sipUserPart(uri) || name === uri || name === uri.replace(SIP_SCHEME, "")) return entry;
  }
  return null;
}

export const capitalise = (s: string) => (s === "" ? s : s[0].toUpperCase() + s.slice(1));

export function conferenceLine(mode: string, participants: number): string {
  return `${mode} · ${participants} participant${participants === 1 ? "" : "s"}`;
}

/** A message as the page holds it, with the server's own time text for asking what came before. */
export type HeldMessage = ChatMessage & { time_text?: string };

function seconds(time: unknown): number {
  const ms = typeof time === "number" ? time : Date.parse(text(time));
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : 0;
}

function serverMessage(
  id: unknown,
  sender: unknown,
  body: unknown,
  time: unknown,
  roomId: string,
  ownSipUri: string | null,
): HeldMessage | null {
  const eventId = text(id);
  if (eventId === "") return null;
  const message: HeldMessage = {
    event_id: eventId,
    room_id: roomId,
    sender: text(sender),
    sender_name: null,
    body: text(body),
    msg_type: "text",
    timestamp: seconds(time),
    is_encrypted: false,
    is_own: false,
  };
  message.is_own = isOwnMessage(message, ownSipUri);
  if (typeof time === "string" && time !== "") message.time_text = time;
  return message;
}

/** A server room's message (`id`, `sender_uri`, `body`, `created_at`) in the open room. */
export const fromRoomMessage = (raw: unknown, roomId: string, ownSipUri: string | null) =>
  isObj(raw) ? serverMessage(raw.id, raw.sender_uri, raw.body, raw.created_at, roomId, ownSipUri) : null;

/** A history page entry (`id`, `from_uri`, `body`, `received_at`) in the open room. */
export const fromHistoryMessage = (raw: unknown, roomId: string, ownSipUri: string | null) =>
  isObj(raw) ? serverMessage(raw.id, raw.from_uri, raw.body, raw.received_at, roomId, ownSipUri) : null;

/**
 * What a history page asks to come before: the oldest held message's own time text, so
 * messages within its second are not skipped. Without one (a chat message, or a pushed
 * one) the end of its second: messages of that second come again and are dropped by id.
 */
export function historyBefore(oldest: HeldMessage | undefined): string | undefined {
  if (!oldest) return undefined;
  if (oldest.time_text) return oldest.time_text;
  return new Date((oldest.timestamp + 1) * 1000).toISOString();
}

/**
 * A room's list with messages from the server added: those it does not hold yet, and the
 * whole list in time order (messages of the same second keep their order, fresh ones first),
 * so a history page lands ahead of the held messages. Returns the held list itself when
 * nothing is new.
 */
export function mergeMessages(held: HeldMessage[], incoming: HeldMessage[]): HeldMessage[] {
  const ids = new Set(held.map((m) => m.event_id));
  const fresh: HeldMessage[] = [];
  for (const m of incoming) {
    if (ids.has(m.event_id)) continue;
    ids.add(m.event_id);
    fresh.push(m);
  }
  if (fresh.length === 0) return held;
  return [...fresh, ...held].sort((a, b) => a.timestamp - b.timestamp);
}

/** Members text of the group-room form: split at commas, trimmed, empty ones dropped. */
export const memberList = (textIn: string) =>
  textIn
    .split(",")
    .map((s) => s.trim())
    .filter(Boolean);
