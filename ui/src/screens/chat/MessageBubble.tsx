import { Download, FileText, Image as ImageIcon, X } from "lucide-react";
import { memo, useEffect, useRef, useState } from "react";
import { lazyDateFormat } from "../../components/lazyDateFormat";
import { mediaObjectUrl, mediaShowsInline, mediaUrl } from "../../native/media";
import type { ChatMessage } from "../../native/types";
import { useAccountStore } from "../../stores/accountStore";
import { useFileStore } from "../../stores/fileStore";
import { useServerStore } from "../../stores/serverStore";
import { downloadChatFile } from "../../shared/chatDownload";
import { formatFileSize } from "../../shared/fileFormat";
import { bubbleKind, isOwnMessage, mediaOf, senderLabel } from "./chatRules";
import { roomSource } from "./roomSource";

export const REACTIONS = ["👍", "❤️", "😂", "👏", "🤔"];

const timeFormat = lazyDateFormat({ hour: "numeric", minute: "2-digit" });
const timeText = (seconds: number) => timeFormat(new Date(seconds * 1000));

/** An address that may not become a picture or a player, shown as the text it is. */
const PlainUrl = ({ url }: { url: string }) =>
  url ? <span data-testid="plain-url" className="block text-xs break-all opacity-80">{url}</span> : null;

/** The pauses before a picture that did not load is asked for again; after the last it stays an icon. */
const RETRY_PAUSES_MS = [2000, 4000, 8000, 16000];

/**
 * A picture the core fetches and decrypts. One that does not load (the homeserver is away, the
 * network drops) is asked for again after a growing pause before it gives way to the icon; one
 * the core will not show inline (too large) gives way at once, leaving its Download control.
 */
function ChatPicture({ src, uri, own }: { src: string; uri: string; own: boolean }) {
  const [attempt, setAttempt] = useState(0);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setAttempt(0);
    setFailed(false);
  }, [src]);
  const retry = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(retry.current), []);
  if (failed)
    return (
      <span className="mb-1 flex items-center gap-1.5 text-sm">
        <ImageIcon size={16} /> Image
      </span>
    );
  return (
    <img
      key={attempt}
      src={attempt === 0 ? src : `${src}?attempt=${attempt}`}
      alt="Shared image"
      data-testid="chat-picture"
      className={`mb-1 block max-h-[300px] max-w-full rounded-md ${own ? "" : "bg-elevated"}`}
      onError={() => {
        if (attempt >= RETRY_PAUSES_MS.length) return setFailed(true);
        void mediaShowsInline(uri).then((shows) => {
          if (!shows) return setFailed(true);
          retry.current = setTimeout(() => setAttempt((n) => n + 1), RETRY_PAUSES_MS[attempt]);
        });
      }}
    />
  );
}

/**
 * Sound or video the core fetches and decrypts, played in place. The players cannot read the
 * app's scheme themselves, so the bytes come to them as an object URL, asked for again after a
 * growing pause when they do not arrive.
 */
function ChatPlayer({ kind, src }: { kind: "audio" | "video"; src: string }) {
  const [objectUrl, setObjectUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let gone = false;
    let made: string | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const load = (attempt: number) => {
      mediaObjectUrl(src).then(
        (url) => {
          if (gone) return URL.revokeObjectURL(url);
          made = url;
          setObjectUrl(url);
        },
        () => {
          if (gone) return;
          if (attempt >= RETRY_PAUSES_MS.length) return setFailed(true);
          timer = setTimeout(() => load(attempt + 1), RETRY_PAUSES_MS[attempt]);
        },
      );
    };
    setObjectUrl(null);
    setFailed(false);
    load(0);
    return () => {
      gone = true;
      clearTimeout(timer);
      if (made) URL.revokeObjectURL(made);
    };
  }, [src]);
  if (!objectUrl)
    return <span className="mb-1 block text-xs opacity-70">{failed ? "Could not load this file" : "Loading..."}</span>;
  return kind === "audio" ? (
    <audio controls src={objectUrl} data-testid="chat-player" className="mb-1 max-w-full" />
  ) : (
    <video controls src={objectUrl} data-testid="chat-player" className="mb-1 max-h-[300px] max-w-full rounded-md" />
  );
}

function DownloadButton({ message, name, size }: { message: ChatMessage; name: string; size: number | null }) {
  const busy = useFileStore((s) => s.transfers.some((t) => t.id === message.event_id));
  return (
    <button
      type="button"
      data-testid="download"
      disabled={busy}
      onClick={() => void downloadChatFile(message.room_id, message.event_id, name, size)}
      className="flex shrink-0 items-center gap-1 text-xs underline disabled:no-underline disabled:opacity-60"
    >
      <Download size={12} /> {busy ? "Downloading..." : "Download"}
    </button>
  );
}

function Media({ message, own }: { message: ChatMessage; own: boolean }) {
  const kind = bubbleKind(message.msg_type);
  const media = mediaOf(message.msg_type);
  if (!media) return null;
  const file = mediaUrl(media.url, "download");
  const name = media.filename || message.body;
  if (kind === "image") {
    // The sender's own thumbnail when there is one, else the picture itself; either way the
    // core serves an inline picture of a few MiB at most, scaled by the homeserver where it can.
    const shown = mediaUrl(media.thumbnailUrl, "thumbnail") ? media.thumbnailUrl : media.url;
    const picture = mediaUrl(shown, "thumbnail");
    if (picture)
      return (
        <div className="mb-1">
          <ChatPicture src={picture} uri={shown} own={own} />
          {file ? <DownloadButton message={message} name={name} size={media.size} /> : null}
        </div>
      );
    return (
      <div className="mb-1">
        <span className="flex items-center gap-1.5 text-sm">
          <ImageIcon size={16} /> Image
        </span>
        <PlainUrl url={media.url} />
      </div>
    );
  }
  if (kind === "file")
    return (
      <div className="mb-1">
        <div className="flex items-center gap-2 text-sm">
          <FileText size={16} className="shrink-0" />
          <span className="min-w-0 truncate">{media.filename}</span>
          {media.size !== null ? <span className="shrink-0 text-xs opacity-70">{formatFileSize(media.size)}</span> : null}
        </div>
        {file ? <DownloadButton message={message} name={name} size={media.size} /> : <PlainUrl url={media.url} />}
      </div>
    );
  if (kind === "audio" || kind === "video") {
    if (!file) return <PlainUrl url={media.url} />;
    return (
      <div className="mb-1">
        <ChatPlayer kind={kind} src={file} />
        <DownloadButton message={message} name={name} size={media.size} />
      </div>
    );
  }
  return null;
}

export const MessageBubble = memo(function MessageBubble({ message }: { message: ChatMessage }) {
  const ownUri = useAccountStore((s) => s.account?.sipUri ?? null);
  const connected = useServerStore((s) => s.connected);
  const [hover, setHover] = useState(false);
  const own = isOwnMessage(message, ownUri);
  const actions = connected && hover;

  return (
    <div
      data-testid="message"
      data-event-id={message.event_id}
      data-own={own ? "true" : "false"}
      className={`flex items-end gap-1 ${own ? "justify-end" : "justify-start"}`}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      {actions && own ? (
        <button
          type="button"
          title="Delete message"
          aria-label="Delete message"
          className="rounded p-1 text-tertiary hover:text-destructive"
          onClick={() => roomSource(message.room_id).remove(message.event_id)}
        >
          <X size={14} />
        </button>
      ) : null}
      <div
        className={`max-w-[80%] rounded-2xl px-3 py-2 text-sm ${
          own ? "rounded-br-sm bg-accent text-white" : "rounded-bl-sm border border-border-subtle bg-surface text-primary"
        }`}
      >
        {own ? null : <div className="mb-0.5 text-xs font-semibold text-accent">{senderLabel(message)}</div>}
        <Media message={message} own={own} />
        <div className="break-words whitespace-pre-wrap">{message.body}</div>
        <div className={`mt-0.5 text-[10px] ${own ? "text-white/60" : "text-tertiary"}`}>{timeText(message.timestamp)}</div>
      </div>
      {actions && !own ? (
        <div className="flex gap-0.5">
          {REACTIONS.map((emoji) => (
            <button
              key={emoji}
              type="button"
              title={emoji}
              className="rounded p-0.5 text-sm hover:bg-elevated"
              onClick={() => roomSource(message.room_id).react(message.event_id, emoji)}
            >
              {emoji}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
});
