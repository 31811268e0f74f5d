import { Pause, Phone } from "lucide-react";
import { useCallStore } from "../../stores/callStore";
import { switchToCall } from "./callScreenActions";
import { callLabel } from "./callTarget";

export function CallSwitcher() {
  const sessions = useCallStore((s) => s.sessions);
  const activeCallId = useCallStore((s) => s.activeCallId);
  if (sessions.length < 2) return null;
  return (
    <div data-testid="call-switcher" className="flex gap-2 overflow-x-auto">
      {sessions.map((s) => {
        const active = s.id === activeCallId;
        const held = s.isHeld || s.state === "on_hold";
        const Icon = held ? Pause : Phone;
        return (
          <button
            key={`${s.id}-${s.uid}`}
            type="button"
            data-call-chip={s.id}
            aria-current={active ? "true" : undefined}
            onClick={() => !active && switchToCall(s.id)}
            className={`flex shrink-0 items-center gap-1 rounded-full px-3 py-1 text-xs ${
              active ? "bg-accent text-white" : held ? "bg-warning-muted text-warning" : "bg-elevated text-primary"
            }`}
          >
            <Icon size={12} />
            <span className="max-w-[80px] truncate">{callLabel(s.remoteName, s.remoteUri)}</span>
          </button>
        );
      })}
    </div>
  );
}
