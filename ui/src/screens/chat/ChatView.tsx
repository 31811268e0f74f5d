import { useCallback, useEffect, useMemo } from "react";
import { useChatStore } from "../../stores/chatStore";
import { useMatrixAuthStore } from "../../stores/matrixAuthStore";
import type { ChatMessage } from "../../native/types";
import { mergeRooms } from "./chatRules";
import { ConversationView } from "./ConversationView";
import { MatrixLoginView } from "../../shared/MatrixLoginView";
import { RoomList } from "./RoomList";
import { useServerLink } from "../../server/link";
import { reloadServerRooms, useServerRooms } from "./serverRooms";

const NO_MESSAGES: ChatMessage[] = [];
const NO_TYPING: string[] = [];

export function ChatView() {
  const authState = useMatrixAuthStore((s) => s.authState);
  const chatRooms = useChatStore((s) => s.rooms);
  const activeRoomId = useChatStore((s) => s.activeRoomId);
  const setActiveRoomId = useChatStore((s) => s.setActiveRoomId);
  const serverRooms = useServerRooms((s) => s.rooms);
  const link = useServerLink();

  // The server's rooms, read again whenever the connection changes; without a server they leave
  // the list, so nothing is sent to a server that is gone.
  useEffect(() => {
    if (!link) {
      useServerRooms.getState().set([]);
      return;
    }
    void reloadServerRooms(link);
  }, [link]);

  const rooms = useMemo(() => mergeRooms(chatRooms, serverRooms), [chatRooms, serverRooms]);
  const room = activeRoomId === null ? undefined : rooms.find((r) => r.room_id === activeRoomId);
  const messages = useChatStore((s) => (room ? s.messages[room.room_id] : undefined)) ?? NO_MESSAGES;
  const typing = useChatStore((s) => (room ? s.typingByRoom[room.room_id] : undefined)) ?? NO_TYPING;
  const back = useCallback(() => setActiveRoomId(null), [setActiveRoomId]);

  if (authState !== "logged_in" && !link) return <MatrixLoginView />;
  if (room)
    return (
      <div data-screen="ChatView" className="h-full">
        <ConversationView key={room.room_id} room={room} messages={messages} typingUsers={typing} onBack={back} />
      </div>
    );
  return (
    <div data-screen="ChatView" className="h-full">
      <RoomList rooms={rooms} onSelect={setActiveRoomId} />
    </div>
  );
}
