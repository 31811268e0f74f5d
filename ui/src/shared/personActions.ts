import { toast } from "../components/toast";
import { commands } from "../native/api";
import type { RoomSummary } from "../native/types";
import { chatStore } from "../stores/chatStore";
import { uiStore } from "../stores/uiStore";
import type { DirectoryUser } from "./directory";

/** Places a call to a directory user; a failure is shown as "Call failed". */
export async function callPerson(sipUri: string): Promise<void> {
  try {
    await commands.makeCall(sipUri);
  } catch (e) {
    toast({ type: "error", title: "Call failed", description: String(e) });
  }
}

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/**
 * The direct room already held with this person: its name is exactly the person's name or
 * chat id. A name that merely contains theirs ("Ann" in "Joanna") is someone else, and an
 * empty name matches nobody.
 */
export function findDirectRoom(rooms: RoomSummary[], user: DirectoryUser): RoomSummary | undefined {
  const names = [user.display_name, user.matrix_user_id ?? ""].filter((n) => n.trim() !== "");
  if (names.length === 0) return undefined;
  return rooms.find((r) => r.is_direct && typeof r.name === "string" && names.some((n) => same(r.name, n)));
}

function openRoom(roomId: string) {
  chatStore.getState().setActiveRoomId(roomId);
  uiStore.getState().setActiveTab("chat");
}

/** Opens the direct room with the person, creating it when none exists yet. */
export async function chatWithPerson(user: DirectoryUser): Promise<void> {
  const existing = findDirectRoom(chatStore.getState().rooms, user);
  if (existing) return openRoom(existing.room_id);
  if (!user.matrix_user_id) {
    toast({ type: "info", title: "No Matrix ID", description: "This user doesn't have a chat account configured" });
    return;
  }
  try {
    openRoom(await commands.matrixCreateDm(user.matrix_user_id));
  } catch (e) {
    toast({ type: "error", title: "Could not start chat", description: String(e) });
  }
}
