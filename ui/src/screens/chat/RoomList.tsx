import { MessageCircle, Plus, X } from "lucide-react";
import { memo, useCallback, useState } from "react";
import { toast } from "../../components/toast";
import { WindowedList } from "../../components/windowed/WindowedList";
import { commands } from "../../native/api";
import type { RoomSummary } from "../../native/types";
import { zuvoServerCreateRoom } from "../../server/serverCalls";
import { chatStore } from "../../stores/chatStore";
import { ActiveConferences } from "./ActiveConferences";
import { roomSummary, serverRoomSummary, unreadLabel } from "./chatRules";
import { NewConversationPanel } from "./NewConversationPanel";
import { RoomIdentity } from "./roomStatus";
import { currentServerLink } from "../../server/link";
import { reloadServerRooms, useServerRooms } from "./serverRooms";

/** Every room row has this height, so the list can place rows it has not drawn. */
export const ROW_HEIGHT = 56;
const roomKey = (room: RoomSummary) => room.room_id;

/** The room list comes again whole from the core on every change: a row redraws only when its own room differs. */
function sameRow(a: { room: RoomSummary; onSelect: unknown }, b: { room: RoomSummary; onSelect: unknown }): boolean {
  if (a.onSelect !== b.onSelect) return false;
  if (a.room === b.room) return true;
  const keys = Object.keys(b.room) as (keyof RoomSummary)[];
  return keys.length === Object.keys(a.room).length && keys.every((k) => a.room[k] === b.room[k]);
}

const RoomRow = memo(function RoomRow({ room, onSelect }: { room: RoomSummary; onSelect(id: string): void }) {
  return (
    <button
      type="button"
      data-testid="room-row"
      data-room-id={room.room_id}
      onClick={() => onSelect(room.room_id)}
      className="flex h-full w-full items-center gap-3 px-3 text-left hover:bg-surface"
    >
      <RoomIdentity room={room} title={<span className="truncate text-sm font-medium text-primary">{room.name}</span>}>
        {room.last_message ? <p className="truncate text-xs text-tertiary">{room.last_message}</p> : null}
      </RoomIdentity>
      {room.unread_count > 0 ? (
        <span data-testid="unread-badge" className="rounded-full bg-accent px-1.5 py-0.5 text-[10px] font-semibold text-white">
          {unreadLabel(room.unread_count)}
        </span>
      ) : null}
    </button>
  );
}, sameRow);

/** A new direct room shows at once: the core's list is read again, else the room is put in. */
async function startDirectChat(userId: string): Promise<string> {
  const roomId = await commands.matrixCreateDm(userId);
  let rooms: RoomSummary[] | null = null;
  try {
    rooms = await commands.matrixGetRooms();
  } catch {
    rooms = null;
  }
  const store = chatStore.getState();
  if (Array.isArray(rooms) && rooms.some((r) => r.room_id === roomId)) store.setRooms(rooms);
  else if (!store.rooms.some((r) => r.room_id === roomId))
    store.setRooms([...store.rooms, roomSummary(roomId, userId, { is_direct: true })]);
  return roomId;
}

export function RoomList({ rooms, onSelect }: { rooms: RoomSummary[]; onSelect(roomId: string): void }) {
  const [panelOpen, setPanelOpen] = useState(false);
  const renderRow = useCallback((room: RoomSummary) => <RoomRow room={room} onSelect={onSelect} />, [onSelect]);

  const createDm = async (userId: string) => {
    try {
      const roomId = await startDirectChat(userId);
      setPanelOpen(false);
      onSelect(roomId);
    } catch (e) {
      toast({ type: "error", title: "Could not create chat", description: String(e) });
    }
  };

  const createRoom = async (name: string, members: string[]) => {
    const link = currentServerLink();
    if (!link) {
      toast({ type: "error", title: "Not connected to server" });
      return;
    }
    try {
      const reply = await zuvoServerCreateRoom(link, name, "", members);
      const room = serverRoomSummary({ name, ...(reply as object) });
      if (!room) throw "The server's reply carries no room id";
      useServerRooms.getState().insert(room);
      setPanelOpen(false);
      onSelect(room.room_id);
      void reloadServerRooms(link);
    } catch (e) {
      toast({ type: "error", title: "Could not create room", description: String(e) });
    }
  };

  return (
    <div data-screen="RoomList" className="flex h-full min-h-0 flex-col">
      <header className="flex items-center justify-between px-4 py-3">
        <h1 className="text-lg font-semibold text-primary">Chat</h1>
        <button
          type="button"
          title="New conversation"
          aria-label="New conversation"
          aria-expanded={panelOpen}
          onClick={() => setPanelOpen((v) => !v)}
          className="rounded-md p-1.5 text-secondary hover:bg-elevated hover:text-primary"
        >
          {panelOpen ? <X size={18} /> : <Plus size={18} />}
        </button>
      </header>
      {panelOpen ? <NewConversationPanel onSubmit={createDm} onCreateRoom={createRoom} /> : null}
      <ActiveConferences />
      {rooms.length === 0 && !panelOpen ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center text-tertiary">
          <MessageCircle size={32} />
          <p className="text-sm">No conversations yet</p>
          <button type="button" className="text-sm text-accent hover:underline" onClick={() => setPanelOpen(true)}>
            Start a new chat
          </button>
        </div>
      ) : (
        <WindowedList
          items={rooms}
          itemKey={roomKey}
          rowHeight={ROW_HEIGHT}
          renderRow={renderRow}
          label="Conversations"
          testId="room-list"
          className="min-h-0 flex-1"
        />
      )}
    </div>
  );
}
