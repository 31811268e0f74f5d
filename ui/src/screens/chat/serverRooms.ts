import { create } from "zustand";
import type { RoomSummary } from "../../native/types";
import { zuvoServerGetRooms } from "../../server/serverCalls";
import { isCurrentLink, type ServerLink } from "../../server/link";
import { serverRoomList } from "./chatRules";

interface ServerRoomsState {
  rooms: RoomSummary[];
  set(rooms: RoomSummary[]): void;
  /** A room just created: listed at once, before the next read of the list. */
  insert(room: RoomSummary): void;
}

/** The server's rooms as last read; emptied while no server is connected. */
export const useServerRooms = create<ServerRoomsState>()((set) => ({
  rooms: [],
  set: (rooms) => set({ rooms }),
  insert: (room) =>
    set((s) => (s.rooms.some((r) => r.room_id === room.room_id) ? s : { rooms: [...s.rooms, room] })),
}));

/** Reads the server's rooms again; a failed read keeps the list as it was. */
export async function reloadServerRooms(link: ServerLink): Promise<void> {
  try {
    const reply = await zuvoServerGetRooms(link);
    // A reply for a connection that has ended since must not bring its rooms back.
    if (isCurrentLink(link)) useServerRooms.getState().set(serverRoomList(reply));
  } catch {
    /* the kept list stays */
  }
}
