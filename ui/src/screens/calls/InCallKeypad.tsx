import { X } from "lucide-react";
import { DIAL_KEYS } from "./DialPad";

export function InCallKeypad({ open, onClose, onDigit }: { open: boolean; onClose(): void; onDigit(key: string): void }) {
  return (
    <>
      {open ? (
        <div
          role="dialog"
          aria-label="DTMF Keypad"
          data-testid="dtmf-keypad"
          className="animate-panel-up absolute right-4 bottom-24 left-4 z-20 rounded-xl border border-border-subtle bg-surface p-3 shadow-xl"
        >
          <div className="mb-2 flex items-center justify-between">
            <span className="text-sm font-semibold text-primary">DTMF Keypad</span>
            <button type="button" aria-label="Close keypad" onClick={onClose} className="rounded p-1 text-tertiary hover:text-primary">
              <X size={16} />
            </button>
          </div>
          <div className="grid grid-cols-3 gap-2">
            {DIAL_KEYS.map(({ digit }) => (
              <button
                key={digit}
                type="button"
                data-dtmf={digit}
                onClick={() => onDigit(digit)}
                className="h-11 rounded-lg bg-elevated text-lg font-medium text-primary hover:bg-overlay active:scale-[0.93]"
              >
                {digit}
              </button>
            ))}
          </div>
        </div>
      ) : null}
    </>
  );
}
