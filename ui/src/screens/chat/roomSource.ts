// Where an open conversation's messages come from and go to. A chat room lives on the homeserver
// through the core: its messages arrive by sync, it takes typing notices and read receipts. A
// server room lives on the Zuvo server: the page reads and sends its messages itself, and a room
// id of the server must never reach the chat client. Each conversation picks its source once.
import { commands } from "../../native/api";
import { asList } from "../../server/replyFields";
import { currentServerLink, type ServerLink } from "../../server/link";
import {
  zuvoServerDeleteMessage,
  zuvoServerGetMessages,
  zuvoServerGetRoomMessages,
  zuvoServerReact,
  zuvoServerSendRoomMessage,
} from "../../server/serverCalls";
import { accountStore } from "../../stores/accountStore";
import { chatStore } from "../../stores/chatStore";
import { fromHistoryMessage, fromRoomMessage, historyBefore, isMatrixRoom, mergeMessages, type HeldMessage } from "./chatRules";
import { sendReadReceipt } from "./readReceipts";

export const HISTORY_PAGE = 50;

export interface RoomSource {
  /** Reads what the room holds now when the conversation opens or the server connection changes. */
  refresh(link: ServerLink | null): void;
  /** Sends a message; rejects with the text to show. */
  send(body: string): Promise<void>;
  /**
   * Puts the page of messages before the oldest held ahead of them; resolves with how many were
   * new. `arriving` runs just before a page that came is put in, while the view is as it was.
   */
  olderPage(arriving: () => void): Promise<number>;
  /** Tells the room it is read up to this message. */
  markRead(eventId: string): void;
  /** Tells the others whether the user is typing. */
  typing(on: boolean): void;
  /** Adds a reaction to a message; a failure is dropped. */
  react(eventId: string, emoji: string): void;
  /** Deletes a message; a failure is dropped. */
  remove(eventId: string): void;
}

const ownUri = () => accountStore.getState().account?.sipUri ?? null;
export const heldMessages = (roomId: string) => (chatStore.getState().messages[roomId] ?? []) as HeldMessage[];

/** Adds server messages to the room they were asked for, whichever room is open by then. */
function addServerMessages(roomId: string, incoming: (HeldMessage | null)[]) {
  const list = incoming.filter((m): m is HeldMessage => m !== null);
  const before = heldMessages(roomId);
  const after = mergeMessages(before, list);
  if (after !== before) chatStore.getState().setMessages(roomId, after);
}

// Older history comes from the server's message history for either kind of room.
async function olderPage(roomId: string, arriving: () => void): Promise<number> {
  const link = currentServerLink();
  if (!link) return 0;
  const reply = await zuvoServerGetMessages(link, { limit: HISTORY_PAGE, before: historyBefore(heldMessages(roomId)[0]), roomId });
  const page = asList(reply);
  if (page.length === 0) return 0;
  arriving();
  const before = heldMessages(roomId).length;
  const me = ownUri();
  addServerMessages(roomId, page.map((m) => fromHistoryMessage(m, roomId, me)));
  return heldMessages(roomId).length - before;
}

const ignore = () => {};

/** Reactions and deletes go to the Zuvo server, whichever kind of room holds the message. */
function onServer(act: (link: ServerLink) => Promise<unknown>): void {
  const link = currentServerLink();
  if (link) act(link).catch(ignore);
}
const react = (eventId: string, emoji: string) => onServer((link) => zuvoServerReact(link, eventId, emoji));
const remove = (eventId: string) => onServer((link) => zuvoServerDeleteMessage(link, eventId));

function chatRoom(roomId: string): RoomSource {
  return {
    refresh: ignore,
    // The message shows when the sync brings it back.
    send: async (body) => void (await commands.matrixSendMessage(roomId, body)),
    olderPage: (arriving) => olderPage(roomId, arriving),
    markRead: (eventId) => sendReadReceipt(roomId, eventId),
    typing: (on) => void commands.matrixSetTyping(roomId, on).catch(ignore),
    react,
    remove,
  };
}

function serverRoom(roomId: string): RoomSource {
  return {
    refresh(link) {
      if (!link) return;
      const me = ownUri();
      zuvoServerGetRoomMessages(link, roomId).then(
        (reply) => addServerMessages(roomId, asList(reply).map((m) => fromRoomMessage(m, roomId, me))),
        ignore,
      );
    },
    async send(body) {
      const link = currentServerLink();
      if (!link) throw "Not connected to server";
      const message = fromRoomMessage(await zuvoServerSendRoomMessage(link, roomId, body), roomId, ownUri());
      if (message) chatStore.getState().addMessage({ ...message, is_own: true });
    },
    olderPage: (arriving) => olderPage(roomId, arriving),
    // The server keeps no read marks or typing notices for its rooms.
    markRead: ignore,
    typing: ignore,
    react,
    remove,
  };
}

export const roomSource = (roomId: string): RoomSource => (isMatrixRoom(roomId) ? chatRoom(roomId) : serverRoom(roomId));
