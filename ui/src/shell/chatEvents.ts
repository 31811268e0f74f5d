import { toast } from "../components/toast";
import { events } from "../native/api";
import { handleTransferProgress } from "../screens/files/chatDownload";
import type { Unlisten } from "../native/bridge";
import type { MatrixAuthStateEvent, MatrixMessageEvent, MatrixRoomsEvent, MatrixTypingEvent } from "../native/types";
import { chatStore } from "../stores/chatStore";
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
