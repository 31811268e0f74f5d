import { commands } from "../../native/api";
import { isMatrixRoom } from "./chatRules";

// The newest event each chat room was marked read at in this run, so a room is not marked
// again for the same event every time it renders or the window regains focus.
const receipted = new Map<string, string>();

/** Tells the homeserver the room is read up to `eventId`; failures are silent and retried next time. */
export function sendReadReceipt(roomId: string, eventId: string): void {
  // Only homeserver event ids can be receipted; server message ids never go to the chat client.
  if (!isMatrixRoom(roomId) || !eventId.startsWith("$")) return;
  if (receipted.get(roomId) === eventId) return;
  receipted.set(roomId, eventId);
  commands.matrixSendReadReceipt(roomId, eventId).catch(() => {
    if (receipted.get(roomId) === eventId) receipted.delete(roomId);
  });
}

/** For tests: forgets what was sent. */
export function forgetReadReceipts(): void {
  receipted.clear();
}
