import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import type { RoomSummary } from "../../native/types";
import { chatStore } from "../../stores/chatStore";
import { fileStore, type LocalFile } from "../../stores/fileStore";

const isChatRoom = (r: RoomSummary) => typeof r.room_id === "string" && r.room_id.startsWith("!");

/** The chat rooms a file can go to (server rooms take no files). */
export function chatRooms(rooms: RoomSummary[]): RoomSummary[] {
  return rooms.filter(isChatRoom);
}

/** The open conversation, when it is a chat room; null when the user must pick one. */
export function uploadTarget(rooms: RoomSummary[], activeRoomId: string | null): RoomSummary | null {
  return chatRooms(rooms).find((r) => r.room_id === activeRoomId) ?? null;
}

let nextTransfer = 1;

/**
 * Sends the files one after another; one toast per file, and a failure does not stop the
 * rest. Dropped files name themselves in the success toast.
 */
export async function sendFilesToRoom(roomId: string, files: LocalFile[], dropped: boolean): Promise<void> {
  const store = fileStore.getState();
  for (const f of files) {
    const id = `upload-${nextTransfer++}`;
    store.putTransfer({ id, filename: f.name, totalBytes: f.size, transferredBytes: 0, direction: "upload", status: "in_progress" });
    try {
      await commands.matrixSendFile(roomId, f.path);
      toast(dropped ? { type: "success", title: "File sent", description: f.name } : { type: "success", title: "File sent" });
    } catch (e) {
      toast({ type: "error", title: "Upload failed", description: String(e) });
    } finally {
      store.removeTransfer(id);
    }
  }
}

/**
 * Files go to the open conversation. With none open the user picks the room first; with
 * no chat room at all nothing is sent.
 */
export function uploadToChat(files: LocalFile[], dropped: boolean): void {
  if (files.length === 0) return;
  const { rooms, activeRoomId } = chatStore.getState();
  if (chatRooms(rooms).length === 0) return;
  const target = uploadTarget(rooms, activeRoomId);
  if (target) void sendFilesToRoom(target.room_id, files, dropped);
  else fileStore.getState().setPendingUpload({ files, dropped });
}
