import { toast } from "../components/toast";
import { events } from "../native/api";
import type { Unlisten } from "../native/bridge";
import type { MatrixAuthStateEvent, MatrixMessageEvent, MatrixRoomsEvent, MatrixTransferProgressEvent, MatrixTypingEvent } from "../native/types";
import { chatStore } from "../stores/chatStore";
import { fileStore, isActiveTransfer, type Transfer } from "../stores/fileStore";
import { matrixAuthStore } from "../stores/matrixAuthStore";

export function handleMatrixAuthState(ev: MatrixAuthStateEvent): void {
  matrixAuthStore.getState().setAuthState(ev.state, ev.user_id ?? null, ev.display_name ?? null);
  if (ev.state === "logged_out" && ev.reason) toast({ type: "error", title: "Signed out of chat", description: ev.reason });
}

export function handleMatrixRooms(ev: MatrixRoomsEvent): void {
  if (Array.isArray(ev.rooms)) chatStore.getState().setRooms(ev.rooms);
}

export function handleMatrixMessage(ev: MatrixMessageEvent): void {
  const { type: _type, ...message } = ev;
  chatStore.getState().addMessage(message);
}

export function handleMatrixTyping(ev: MatrixTypingEvent): void {
  chatStore.getState().setTypingUsers(ev.room_id, Array.isArray(ev.user_ids) ? ev.user_ids : []);
}

/**
 * The core's progress of a download the page asked for. Only a transfer the page holds is
 * updated, so a late event never brings back one that has ended.
 */
export function handleTransferProgress(ev: MatrixTransferProgressEvent): void {
  const store = fileStore.getState();
  const held = store.transfers.find((t) => t.id === ev.transfer_id);
  if (!held || !isActiveTransfer(held)) return;
  const status: Transfer["status"] =
    ev.status === "in_progress" ? "in_progress" : ev.status === "complete" ? "completed" : "failed";
  store.putTransfer({
    ...held,
    filename: typeof ev.filename === "string" && ev.filename ? ev.filename : held.filename,
    totalBytes: typeof ev.total_bytes === "number" && ev.total_bytes > 0 ? ev.total_bytes : held.totalBytes,
    transferredBytes: typeof ev.transferred_bytes === "number" ? ev.transferred_bytes : held.transferredBytes,
    status,
  });
}

export async function subscribeChatEvents(): Promise<Unlisten> {
  const subs = await Promise.allSettled([
    events.onMatrixAuthState(handleMatrixAuthState),
    events.onMatrixRooms(handleMatrixRooms),
    events.onMatrixMessage(handleMatrixMessage),
    events.onMatrixTyping(handleMatrixTyping),
    events.onMatrixTransferProgress(handleTransferProgress),
  ]);
  return () => subs.forEach((s) => s.status === "fulfilled" && s.value());
}
