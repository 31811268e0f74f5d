import { Search } from "lucide-react";
import { useEffect, type KeyboardEvent, type ReactNode, type RefObject } from "react";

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

/**
 * The overlay's text field under a search icon; `hint` is its placeholder and its label. With
 * `listbox` it drives that list as a combobox: the focus stays in the field while the arrow keys
 * move the list's selection, which assistive technology follows through `active`.
 */
export function OverlayField({
  input,
  value,
  onChange,
  onKeyDown,
  hint,
  listbox,
  children,
}: {
  input: RefObject<HTMLInputElement | null>;
  value: string;
  onChange(v: string): void;
  onKeyDown(e: KeyboardEvent<HTMLInputElement>): void;
  hint: string;
  listbox?: { id: string; active: string | undefined };
  children?: ReactNode;
}) {
  const combobox = listbox
    ? { role: "combobox", "aria-expanded": true, "aria-controls": listbox.id, "aria-autocomplete": "list" as const, "aria-activedescendant": listbox.active }
    : {};
  return (
    <div className="flex items-center gap-2 border-b border-border-subtle px-3 py-2.5 text-tertiary">
      <Search size={16} aria-hidden />
      <input
        ref={input}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
        placeholder={hint}
        aria-label={hint}
        {...combobox}
        className="min-w-0 flex-1 bg-transparent text-sm text-primary outline-none placeholder:text-tertiary"
      />
      {children}
    </div>
  );
}
