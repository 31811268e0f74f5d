// The small marks of a room's status: encryption, the other person's presence, the subtitle.
import { Lock } from "lucide-react";
import type { ReactNode } from "react";
import { Avatar } from "../../components/Avatar";
import type { RoomSummary } from "../../native/types";
import { Tooltip } from "../../components/Tooltip";
import { usePresenceStore } from "../../stores/presenceStore";
import { capitalise, presenceFor } from "./chatRules";

export const PRESENCE_COLOURS: Record<string, string> = {
  online: "oklch(72.3% 0.219 149.579)",
  busy: "oklch(63.7% 0.237 25.331)",
  on_call: "oklch(63.7% 0.237 25.331)",
  away: "oklch(79.5% 0.184 86.047)",
  dnd: "oklch(57.7% 0.245 27.325)",
  offline: "oklch(70.7% 0.022 261.325)",
};

export function EncryptionBadge({ level }: { level: "encrypted" }) {
  if (level !== "encrypted") return null;
  return (
    <Tooltip content="End-to-end encrypted">
      <Lock size={12} className="shrink-0 text-success" data-testid="encryption-badge" aria-label="End-to-end encrypted" />
    </Tooltip>
  );
}

/** The other person's presence on a direct room's avatar; nothing when nobody matches. */
export function PresenceDot({ name }: { name: string }) {
  const entry = usePresenceStore((s) => presenceFor(name, s.presenceMap));
  if (!entry) return null;
  return (
    <span
      data-testid="presence-dot"
      data-status={entry.status}
      title={String(entry.status)}
      className="absolute right-0 bottom-0 h-3 w-3 rounded-full border-2 border-base"
      style={{ backgroundColor: PRESENCE_COLOURS[entry.status] ?? PRESENCE_COLOURS.offline }}
    />
  );
}

export function RoomSubtitle({ name, isDirect, isEncrypted }: { name: string; isDirect: boolean; isEncrypted: boolean }) {
  const entry = usePresenceStore((s) => (isDirect ? presenceFor(name, s.presenceMap) : null));
  const text = entry
    ? entry.note || capitalise(String(entry.status ?? ""))
    : isEncrypted
      ? "End-to-end encrypted"
      : "Not encrypted";
  return <p className="truncate text-xs text-tertiary">{text}</p>;
}

/** A room's avatar (with presence for a direct room), its name line and what goes under it. */
export function RoomIdentity({ room, title, children }: { room: RoomSummary; title: ReactNode; children?: ReactNode }) {
  return (
    <>
      <div className="relative">
        <Avatar name={room.name} size="sm" />
        {room.is_direct ? <PresenceDot name={room.name} /> : null}
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          {room.is_encrypted ? <EncryptionBadge level="encrypted" /> : null}
          {title}
        </div>
        {children}
      </div>
    </>
  );
}
