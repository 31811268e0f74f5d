import { useEffect, useRef, useState } from "react";
import { Server } from "lucide-react";
import { useAccountStore } from "../stores/accountStore";
import { presenceKey, usePresenceStore, presenceStore } from "../stores/presenceStore";
import { currentServerLink, type ServerLink } from "../server/link";
import { zuvoServerSetPresence } from "../server/serverCalls";
import { dotClass, PRESENCE_CHOICES } from "../shared/presence";

export function PresencePicker({ link }: { link: ServerLink | null }) {
  const connected = link !== null;
  const sipUri = useAccountStore((s) => s.account?.sipUri ?? null);
  const own = usePresenceStore((s) => (sipUri ? s.presenceMap[presenceKey(sipUri)] : undefined));
  const status = own?.status ?? (connected ? "online" : "offline");
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);
  useEffect(() => {
    if (!connected) setOpen(false);
  }, [connected]);

  const choose = (id: string) => {
    setOpen(false);
    // The link as it is now: the token may have been refreshed since this was drawn.
    const now = currentServerLink() ?? link;
    if (!now) return;
    zuvoServerSetPresence(now, id, null).then(
      (rec) => {
        if (rec && typeof rec.sip_uri === "string") presenceStore.getState().setPresence(rec.sip_uri, rec);
      },
      () => {},
    );
  };

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        data-testid="presence-button"
        title={connected ? `Status: ${status}` : "Server disconnected"}
        onClick={() => connected && setOpen((o) => !o)}
        className="flex items-center gap-1 rounded-sm px-1.5 py-1 text-tertiary hover:bg-elevated"
      >
        <Server size={14} />
        <span className={`h-2 w-2 rounded-full ${connected ? dotClass(status) : "bg-gray-400"}`} />
      </button>
      {open ? (
        <div role="menu" className="absolute top-full left-0 z-30 mt-1 w-40 rounded-md border border-border-default bg-surface py-1 shadow-lg">
          {PRESENCE_CHOICES.map((c) => (
            <button
              key={c.id}
              type="button"
              role="menuitem"
              onClick={() => choose(c.id)}
              className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-xs hover:bg-elevated ${c.id === status ? "bg-accent-muted text-accent" : "text-primary"}`}
            >
              <span className={`h-2 w-2 rounded-full ${c.dot}`} />
              {c.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}
