import { create } from "zustand";
import type { ChatMessage, RoomSummary } from "../native/types";

/**
 * Messages a room keeps in memory: the newest ones. A busy room would otherwise hold every message
 * of a week; older ones come back through history paging when the user scrolls up to them.
 */
export const HELD_MESSAGES_PER_ROOM = 500;

interface ChatState {
  rooms: RoomSummary[];
  activeRoomId: string | null;
  messages: Record<string, ChatMessage[]>;
  typingByRoom: Record<string, string[]>;
  setRooms(rooms: RoomSummary[]): void;
  setActiveRoomId(id: string | null): void;
  addMessage(message: ChatMessage): void;
  setMessages(roomId: string, list: ChatMessage[]): void;
  setTypingUsers(roomId: string, userIds: string[]): void;
}

export const useChatStore = create<ChatState>()((set) => ({
  rooms: [],
  activeRoomId: null,
  messages: {},
  typingByRoom: {},
  setRooms: (rooms) => set({ rooms }),
  setActiveRoomId: (activeRoomId) => set({ activeRoomId }),
  addMessage: (message) =>
    set((s) => {
      // Own keys only: a room id such as "__proto__" must not reach the object's prototype.
      const list = Object.hasOwn(s.messages, message.room_id) ? s.messages[message.room_id] : [];
      // The same message may arrive from the chat sync and from the server's push events.
      if (list.some((m) => m.event_id === message.event_id)) return s;
      // A longer list (older pages put ahead while the user read back) shrinks back here too: the
      // view goes to the new message at the end anyway.
      const kept = list.length >= HELD_MESSAGES_PER_ROOM ? list.slice(list.length - HELD_MESSAGES_PER_ROOM + 1) : list;
      return {
        messages: { ...s.messages, [message.room_id]: [...kept, message] },
        rooms: s.rooms.some((r) => r.room_id === message.room_id)
          ? s.rooms.map((r) =>
              r.room_id === message.room_id
                ? { ...r, last_message: message.body, last_message_ts: message.timestamp }
                : r,
            )
          : s.rooms,
      };
    }),
  setMessages: (roomId, list) => set((s) => ({ messages: { ...s.messages, [roomId]: list } })),
  setTypingUsers: (roomId, userIds) => set((s) => ({ typingByRoom: { ...s.typingByRoom, [roomId]: userIds } })),
}));

export function unreadTotal(rooms: RoomSummary[]): number {
  return rooms.reduce((n, r) => n + (r.unread_count || 0), 0);
}

export const chatStore = useChatStore;
