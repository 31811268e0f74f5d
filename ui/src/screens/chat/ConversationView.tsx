import { Loader2, Paperclip, Send } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { toast } from "../../components/toast";
import type { ChatMessage, RoomSummary } from "../../native/types";
import { MessageBubble } from "./MessageBubble";
import { heldMessages, roomSource, type RoomSource } from "./roomSource";
import { RoomIdentity, RoomSubtitle } from "./roomStatus";
import { currentServerLink, useServerLink } from "../../server/link";
import { TypingIndicator } from "./TypingIndicator";

export const TYPING_IDLE_MS = 2500;
// Only the newest messages are put in the document at first; scrolling up shows more of those
// held before the server is asked for older ones. Opening a long conversation stays quick.
export const FIRST_SHOWN = 60;
const SHOW_MORE = 100;
const PAGING_EDGE_PX = 50;

/** Typing notices of one open room: one standing notice at most, ended after a pause. */
function useTypingNotice(source: RoomSource) {
  const standing = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const end = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (!standing.current) return;
    standing.current = false;
    source.typing(false);
  }, [source]);

  const changed = useCallback(
    (textNow: string) => {
      if (timer.current) clearTimeout(timer.current);
      if (textNow.trim() !== "" && !standing.current) {
        standing.current = true;
        source.typing(true);
      }
      timer.current = setTimeout(end, TYPING_IDLE_MS);
    },
    [source, end],
  );

  // Leaving the room ends its notice.
  useEffect(() => end, [end]);
  return { changed, end };
}

export function ConversationView({
  room,
  messages,
  typingUsers,
  onBack,
}: {
  room: RoomSummary;
  messages: ChatMessage[];
  typingUsers: string[];
  onBack(): void;
}) {
  const roomId = room.room_id;
  const source = useMemo(() => roomSource(roomId), [roomId]);
  const link = useServerLink();
  const [composer, setComposer] = useState("");
  const [loading, setLoading] = useState(false);
  const [shown, setShown] = useState(FIRST_SHOWN);
  const start = Math.max(0, messages.length - shown);
  const visible = start === 0 ? messages : messages.slice(start);
  const more = useRef(true);
  const loadingRef = useRef(false);
  const list = useRef<HTMLDivElement>(null);
  const endMarker = useRef<HTMLDivElement>(null);
  const typing = useTypingNotice(source);
  const baseUrl = link?.baseUrl ?? null;
  const token = link?.token ?? null;

  // What the room holds, read again when the room or the connection changes.
  useEffect(() => {
    source.refresh(baseUrl && token ? { baseUrl, token } : null);
  }, [source, baseUrl, token]);

  // Scrolling: to the end when the view opens and when a message is added after the last one;
  // when older history is put ahead, the messages in view stay where they are.
  const last = messages.length ? messages[messages.length - 1].event_id : null;
  const first = visible.length ? visible[0].event_id : null;
  const opened = useRef(false);
  const seenLast = useRef<string | null>(null);
  const seenFirst = useRef<string | null>(null);
  const fromBottom = useRef(0);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    if (!opened.current || seenLast.current === null) {
      // Opening, or the first messages of an empty room: straight to the end, so the way down
      // does not pass the top and ask for older history.
      opened.current = true;
      el.scrollTop = el.scrollHeight;
    } else if (last !== seenLast.current) {
      endMarker.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
    } else if (first !== seenFirst.current) {
      el.scrollTop = el.scrollHeight - fromBottom.current;
    }
    seenLast.current = last;
    seenFirst.current = first;
  }, [first, last]);

  // Read receipts: the newest event when the room opens, and each newer one while the window
  // has focus (or once focus comes back).
  const receiptOnOpen = useRef(true);
  useEffect(() => {
    if (!last) return;
    if (receiptOnOpen.current || document.hasFocus()) source.markRead(last);
    receiptOnOpen.current = false;
  }, [source, last]);
  useEffect(() => {
    const onFocus = () => {
      const newest = heldMessages(roomId).at(-1)?.event_id;
      if (newest) source.markRead(newest);
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [source, roomId]);

  const loadHistory = async () => {
    if (!currentServerLink() || loadingRef.current || !more.current) return;
    loadingRef.current = true;
    setLoading(true);
    try {
      const added = await source.olderPage(() => {
        const el = list.current;
        if (el) fromBottom.current = el.scrollHeight - el.scrollTop;
      });
      // An empty page, or one of messages already held, would be asked for again and again.
      if (added === 0) more.current = false;
      else setShown((n) => n + added);
    } catch {
      /* a failed page changes nothing */
    } finally {
      loadingRef.current = false;
      setLoading(false);
    }
  };

  const send = async () => {
    const body = composer.trim();
    if (body === "") return;
    setComposer("");
    typing.end();
    try {
      await source.send(body);
    } catch (e) {
      toast({ type: "error", title: "Send failed", description: String(e) });
    }
  };

  const blank = composer.trim() === "";
  return (
    <div data-screen="ConversationView" data-room-id={roomId} className="flex h-full min-h-0 flex-col">
      <header className="flex items-center gap-3 border-b border-border-subtle px-3 py-2">
        <button type="button" aria-label="Back" className="px-1 text-lg text-secondary hover:text-primary" onClick={onBack}>
          ←
        </button>
        <RoomIdentity room={room} title={<h2 className="truncate text-sm font-bold text-primary">{room.name}</h2>}>
          <RoomSubtitle name={room.name} isDirect={room.is_direct} isEncrypted={room.is_encrypted} />
        </RoomIdentity>
      </header>

      {/* The paging notice floats over the list: in the flow it would push the messages in view
          down as paging starts, and they would not stay where the reader left them. */}
      <div className="relative flex min-h-0 flex-1 flex-col">
        {loading ? (
          <div className="pointer-events-none absolute inset-x-0 top-0 z-10 flex justify-center py-1">
            <span className="flex items-center gap-2 rounded-full bg-surface px-2 py-0.5 text-xs text-tertiary shadow-sm">
              <Loader2 size={14} className="animate-spin" /> Loading history...
            </span>
          </div>
        ) : null}
        <div
          ref={list}
          data-testid="message-list"
          className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-3 py-3"
          onScroll={(e) => {
            const el = e.currentTarget;
            if (el.scrollTop > PAGING_EDGE_PX) return;
            if (start > 0) {
              fromBottom.current = el.scrollHeight - el.scrollTop;
              setShown((n) => n + SHOW_MORE);
            } else void loadHistory();
          }}
        >
          {messages.length === 0 && !loading ? (
            <div className="m-auto text-sm text-tertiary">No messages yet</div>
          ) : null}
          {visible.map((m) => (
            <MessageBubble key={m.event_id} message={m} />
          ))}
          <div ref={endMarker} />
        </div>
      </div>

      <TypingIndicator users={typingUsers} />
      <form
        className="flex items-end gap-2 border-t border-border-subtle px-3 py-2"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <button type="button" aria-label="Attach file" className="p-2 text-tertiary hover:text-primary">
          <Paperclip size={18} />
        </button>
        <textarea
          rows={1}
          value={composer}
          placeholder="Type a message..."
          aria-label="Message"
          className="max-h-28 min-h-9 flex-1 resize-none rounded-md border border-border-default bg-base px-3 py-2 text-sm text-primary outline-none focus:border-border-focus"
          onChange={(e) => {
            setComposer(e.target.value);
            typing.changed(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button
          type="submit"
          aria-label="Send"
          disabled={blank}
          className={`rounded-md p-2 ${blank ? "bg-elevated text-tertiary" : "bg-accent text-white hover:bg-accent-hover"}`}
        >
          <Send size={18} />
        </button>
      </form>
    </div>
  );
}
