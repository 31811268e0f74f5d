import type { ReactNode } from "react";
import { useOverlay } from "./useOverlay";

/**
 * A panel over the whole window: the backdrop dims and blurs the page and closes the
 * overlay when clicked; Escape closes it as the topmost overlay.
 */
export function OverlayPanel({
  open,
  onClose,
  label,
  top,
  children,
}: {
  open: boolean;
  onClose(): void;
  label: string;
  top: number;
  children: ReactNode;
}) {
  useOverlay(open, onClose);
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50">
      <div data-testid="overlay-backdrop" className="absolute inset-0 bg-black/50 backdrop-blur-sm" onClick={onClose} />
      <div
        role="dialog"
        aria-label={label}
        className="absolute right-4 left-4 flex animate-overlay-in flex-col overflow-hidden rounded-xl border border-border-default bg-surface shadow-2xl"
        style={{ top }}
      >
        {children}
      </div>
    </div>
  );
}
