import { Search, Volume2 } from "lucide-react";
import { useAccountStore } from "../stores/accountStore";
import { useServerLink } from "../server/link";
import type { RegState } from "../native/types";
import { PresencePicker } from "./PresencePicker";

export const REG_DISPLAY: Record<RegState, { dot: string; label: string }> = {
  registered: { dot: "bg-success shadow-[0_0_6px_var(--color-success)]", label: "Registered" },
  registering: { dot: "bg-warning animate-status-pulse", label: "Registering..." },
  unregistered: { dot: "bg-destructive", label: "Unregistered" },
  none: { dot: "bg-tertiary", label: "No Account" },
};

export function StatusBar() {
  const regState = useAccountStore((s) => s.regState);
  const account = useAccountStore((s) => s.account);
  const link = useServerLink();
  const reg = REG_DISPLAY[regState] ?? REG_DISPLAY.none;
  const label = account ? account.displayName || account.sipUri : reg.label;
  return (
    <div data-testid="statusbar" className="flex h-9 shrink-0 items-center justify-between border-b border-border-subtle px-3">
      <div className="flex min-w-0 items-center gap-2">
        <span data-testid="reg-dot" data-state={regState} className={`h-2 w-2 shrink-0 rounded-full ${reg.dot}`} />
        <span data-testid="reg-label" className="truncate text-xs text-secondary">
          {label}
        </span>
        <PresencePicker link={link} />
      </div>
      <div className="flex items-center gap-1">
        <button
          type="button"
          aria-label="Search messages"
          title="Search (Cmd+F)"
          onClick={() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", metaKey: true, bubbles: true, cancelable: true }))}
          className="rounded-sm p-1.5 text-tertiary hover:bg-elevated hover:text-primary"
        >
          <Search size={14} />
        </button>
        <button type="button" aria-label="Audio settings" className="rounded-sm p-1.5 text-tertiary hover:bg-elevated hover:text-primary">
          <Volume2 size={14} />
        </button>
      </div>
    </div>
  );
}
