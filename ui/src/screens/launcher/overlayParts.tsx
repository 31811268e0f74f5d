import { useEffect, type RefObject } from "react";

/** The field takes the focus shortly after the overlay opens, once the panel is in place. */
export function useFocusOnOpen(open: boolean, input: RefObject<HTMLInputElement | null>): void {
  useEffect(() => {
    if (!open) return;
    const t = setTimeout(() => input.current?.focus(), 50);
    return () => clearTimeout(t);
  }, [open, input]);
}

export function KeyHints({ hints }: { hints: [string, string][] }) {
  return (
    <div className="flex gap-3 border-t border-border-subtle px-3 py-1.5 text-[10px] text-tertiary">
      {hints.map(([key, what]) => (
        <span key={key}>
          <kbd className="rounded bg-elevated px-1 font-mono">{key}</kbd> {what}
        </span>
      ))}
    </div>
  );
}
