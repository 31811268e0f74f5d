import { MessageCircle, Plus, X } from "lucide-react";
import { memo, useLayoutEffect, useRef, useState } from "react";
import { toast } from "../../components/toast";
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

// Rows have one height, so only those in view (and a few around) are put in the document: a
// list of hundreds of rooms draws as fast as a short one.
export const ROW_HEIGHT = 56;
const OVERSCAN = 8;

function useVisibleRange(count: number) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const measure = () => {
    const el = box.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight });
  };
  useLayoutEffect(measure, []);
  const height = view.height || 640;
  const from = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const to = Math.min(count, Math.ceil((view.top + height) / ROW_HEIGHT) + OVERSCAN);
  return { box, from, to, onScroll: measure };
}

const RoomRow = memo(function RoomRow({ room, onSelect }: { room: RoomSummary; onSelect(id: string): void }) {
  return (
    <button
      type="button"
      data-testid="room-row"
      data-room-id={room.room_id}
      onClick={() => onSelect(room.room_id)}
      style={{ height: ROW_HEIGHT }}
      className="flex w-full items-center gap-3 px-3 text-left hover:bg-surface"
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
});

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
  const range = useVisibleRange(rooms.length);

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
        <div ref={range.box} data-testid="room-list" className="min-h-0 flex-1 overflow-y-auto" onScroll={range.onScroll}>
          <div style={{ height: rooms.length * ROW_HEIGHT, paddingTop: range.from * ROW_HEIGHT }}>
            {rooms.slice(range.from, range.to).map((room) => (
              <RoomRow key={room.room_id} room={room} onSelect={onSelect} />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
