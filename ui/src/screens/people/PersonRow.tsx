import { memo } from "react";
import { MessageSquare, Phone, PhoneCall } from "lucide-react";
import { Avatar } from "../../components/Avatar";
import { dotClass } from "../../shared/presence";
import { usePresenceStore } from "../../stores/presenceStore";
import { presenceOf, statusLabel, type DirectoryUser } from "../../shared/directory";
import { callPerson, chatWithPerson } from "../../shared/personActions";

/** Every row has this height, so the list can place rows it has not drawn. */
export const PERSON_ROW_HEIGHT = 52;

/** One person; re-renders only when this person's record or presence changes. */
export const PersonRow = memo(function PersonRow({ user }: { user: DirectoryUser }) {
  const presence = usePresenceStore((s) => presenceOf(s.presenceMap, user.sip_uri));
  const status = presence?.status || "offline";
  const line = (presence?.note || statusLabel(status)) + (user.sip_uri ? ` · ${user.sip_uri}` : "");
  return (
    <div data-person={user.id} data-status={status} className="group flex h-full items-center gap-3 px-4 hover:bg-elevated">
      <div className="relative">
        <Avatar name={user.display_name} size="sm" />
        {status === "on_call" ? (
          <span className="absolute -right-0.5 -bottom-0.5 flex h-4 w-4 items-center justify-center rounded-full border-2 border-surface bg-destructive">
            <PhoneCall size={8} className="animate-pulse fill-white text-white" />
          </span>
        ) : (
          <span className={`absolute right-0 bottom-0 h-3 w-3 rounded-full border-2 border-surface ${dotClass(status)}`} />
        )}
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium text-primary">{user.display_name}</div>
        <div className="truncate text-xs text-tertiary">{line}</div>
      </div>
      <div className="flex gap-1 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
        <button
          type="button"
          title="Call"
          aria-label="Call"
          onClick={() => void callPerson(user.sip_uri)}
          className="rounded-md p-2 text-success hover:bg-overlay"
        >
          <Phone size={16} />
        </button>
        <button
          type="button"
          title="Chat"
          aria-label="Chat"
          onClick={() => void chatWithPerson(user)}
          className="rounded-md p-2 text-accent hover:bg-overlay"
        >
          <MessageSquare size={16} />
        </button>
      </div>
    </div>
  );
});
