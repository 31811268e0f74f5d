import { create } from "zustand";
import type { RoomSummary } from "../../native/types";
import { zuvoServerGetRooms } from "../../server/serverCalls";
import { useServerStore } from "../../stores/serverStore";
import { serverRoomList } from "./chatRules";

/** The connection the chat screens use for server requests; null while there is none. */
export interface ServerLink {
  baseUrl: string;
  token: string;
}

export function currentServerLink(): ServerLink | null {
  const s = useServerStore.getState();
  return s.connected && s.baseUrl && s.token ? { baseUrl: s.baseUrl, token: s.token } : null;
}

/** The same, as a hook: changes when the connection, its base URL or its token does. */
export function useServerLink(): ServerLink | null {
  const connected = useServerStore((s) => s.connected);
  const baseUrl = useServerStore((s) => s.baseUrl);
  const token = useServerStore((s) => s.token);
  return connected && baseUrl && token ? { baseUrl, token } : null;
}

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
    const reply = await zuvoServerGetRooms(link.baseUrl, link.token);
    // A reply for a connection that has ended since must not bring its rooms back.
    const now = currentServerLink();
    if (now && now.baseUrl === link.baseUrl && now.token === link.token) useServerRooms.getState().set(serverRoomList(reply));
  } catch {
    /* the kept list stays */
  }
}
