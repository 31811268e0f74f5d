import type { ChatMessage, RoomSummary } from "../../native/types";
import type { SharedFile } from "../../stores/fileStore";

const MEDIA_KEYS = ["file", "image", "audio", "video"] as const;
const DEFAULT_TYPES: Record<string, string> = { image: "image/*", audio: "audio/*", video: "video/*", file: "" };

/** What each message made: its file, or null for a message that is not one. */
const madeFrom = new WeakMap<ChatMessage, SharedFile | null>();

/** The files shared in the chat rooms the page holds messages of, newest first. */
export function sharedFilesFrom(messages: Record<string, ChatMessage[]>, rooms: RoomSummary[]): SharedFile[] {
  const roomName = new Map(rooms.map((r) => [r.room_id, r.name]));
  const out: SharedFile[] = [];
  for (const [roomId, list] of Object.entries(messages))
    for (const m of list) {
      // A file keeps its identity while its message and room name stay, so its row is not redrawn.
      const known = madeFrom.get(m);
      if (known === null) continue;
      if (known && known.roomId === roomId && known.roomName === (roomName.get(roomId) ?? roomId)) {
        out.push(known);
        continue;
      }
      if (!m.msg_type || typeof m.msg_type !== "object") {
        madeFrom.set(m, null);
        continue;
      }
      const key = MEDIA_KEYS.find((k) => k in (m.msg_type as object));
      if (!key) {
        madeFrom.set(m, null);
        continue;
      }
      const media = (m.msg_type as Record<string, Record<string, unknown>>)[key] ?? {};
      const file: SharedFile = {
        eventId: m.event_id,
        roomId,
        url: typeof media.url === "string" ? media.url : "",
        filename: typeof media.filename === "string" && media.filename ? media.filename : m.body,
        roomName: roomName.get(roomId) ?? roomId,
        sender: m.sender,
        timestamp: m.timestamp,
        mimeType: typeof media.mimetype === "string" ? media.mimetype : DEFAULT_TYPES[key],
        size: typeof media.size === "number" ? media.size : undefined,
      };
      madeFrom.set(m, file);
      out.push(file);
    }
  return out.sort((a, b) => b.timestamp - a.timestamp);
}
