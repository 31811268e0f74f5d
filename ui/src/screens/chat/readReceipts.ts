import { commands } from "../../native/api";
import { isMatrixRoom } from "./chatRules";

// A busy room can bring hundreds of messages a second while it is open; a receipt for each would
// be as many requests to the homeserver for no reader's benefit. A room gets at most one receipt
// per spacing: the first at once, then the newest event asked for while the spacing ran.
export const RECEIPT_SPACING_MS = 1000;

interface RoomReceipts {
  /** The newest event this room was marked read at in this run. */
  sent: string | null;
  /** The newest event asked for while the spacing ran, sent when it ends. */
  waiting: string | null;
  spacing: ReturnType<typeof setTimeout> | null;
}

const rooms = new Map<string, RoomReceipts>();

function send(roomId: string, state: RoomReceipts, eventId: string) {
  state.sent = eventId;
  state.spacing = setTimeout(() => spacingEnded(roomId, state), RECEIPT_SPACING_MS);
  commands.matrixSendReadReceipt(roomId, eventId).catch(() => {
    // Failures are silent; the next call for this event sends it again.
    if (state.sent === eventId) state.sent = null;
  });
}

function spacingEnded(roomId: string, state: RoomReceipts) {
  state.spacing = null;
  const next = state.waiting;
  state.waiting = null;
  if (next && next !== state.sent) send(roomId, state, next);
}

/** Tells the homeserver the room is read up to `eventId`, sparing it the same or a rushed mark. */
export function sendReadReceipt(roomId: string, eventId: string): void {
  // Only homeserver event ids can be receipted; server message ids never go to the chat client.
  if (!isMatrixRoom(roomId) || !eventId.startsWith("$")) return;
  let state = rooms.get(roomId);
  if (!state) rooms.set(roomId, (state = { sent: null, waiting: null, spacing: null }));
  if (state.spacing) {
    state.waiting = eventId === state.sent ? null : eventId;
    return;
  }
  if (state.sent !== eventId) send(roomId, state, eventId);
}

/** For tests: forgets what was sent and what waits. */
export function forgetReadReceipts(): void {
  for (const state of rooms.values()) if (state.spacing) clearTimeout(state.spacing);
  rooms.clear();
}
