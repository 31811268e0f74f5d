import { FileText, Image as ImageIcon, X } from "lucide-react";
import { memo, useState } from "react";
import { lazyDateFormat } from "../../components/lazyDateFormat";
import type { ChatMessage } from "../../native/types";
import { directRequest } from "../../server/directRequest";
import { seg, zuvoServerDeleteMessage } from "../../server/serverCalls";
import { useAccountStore } from "../../stores/accountStore";
import { useServerStore } from "../../stores/serverStore";
import { bubbleKind, isOwnMessage, mediaOf, safeUrl, senderLabel } from "./chatRules";
import { currentServerLink } from "./serverRooms";

export const REACTIONS = ["👍", "❤️", "😂", "👏", "🤔"];

const timeFormat = lazyDateFormat({ hour: "numeric", minute: "2-digit" });
const timeText = (seconds: number) => timeFormat(new Date(seconds * 1000));

// Links leave the page for the system browser and take neither the page as opener nor a referrer.
const OUTSIDE = { target: "_blank", rel: "noopener noreferrer" } as const;

/** An address that may not become a link or a player, shown as the text it is. */
const PlainUrl = ({ url }: { url: string }) =>
  url ? <span data-testid="plain-url" className="block text-xs break-all opacity-80">{url}</span> : null;

function Media({ message }: { message: ChatMessage }) {
  const kind = bubbleKind(message.msg_type);
  const media = mediaOf(message.msg_type);
  if (!media) return null;
  const url = safeUrl(media.url);
  if (kind === "image") {
    if (url)
      return (
        <a href={url} {...OUTSIDE} className="mb-1 block">
          <img src={url} alt="Shared image" referrerPolicy="no-referrer" className="max-h-[300px] max-w-full rounded-md" />
        </a>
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
          {url ? (
            <a href={url} {...OUTSIDE} className="shrink-0 text-xs underline">
              Download
            </a>
          ) : null}
        </div>
        {url ? null : <PlainUrl url={media.url} />}
      </div>
    );
  if (kind === "audio")
    return url ? <audio controls src={url} className="mb-1 max-w-full" /> : <PlainUrl url={media.url} />;
  if (kind === "video")
    return url ? (
      <video controls src={url} className="mb-1 max-h-[300px] max-w-full rounded-md" />
    ) : (
      <PlainUrl url={media.url} />
    );
  return null;
}

function react(eventId: string, emoji: string) {
  const link = currentServerLink();
  if (!link) return;
  void directRequest(link.baseUrl, `/v1/messages/${seg(eventId)}/react`, {
    method: "POST",
    token: link.token,
    body: { emoji },
  }).catch(() => {});
}

function remove(eventId: string) {
  const link = currentServerLink();
  if (!link) return;
  void zuvoServerDeleteMessage(link.baseUrl, link.token, eventId).catch(() => {});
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
          onClick={() => remove(message.event_id)}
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
        <Media message={message} />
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
              onClick={() => react(message.event_id, emoji)}
            >
              {emoji}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
});
