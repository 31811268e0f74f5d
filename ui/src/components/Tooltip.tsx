import { useEffect, useRef, useState, type ReactNode } from "react";

export const TOOLTIP_DELAY_MS = 500;

export function Tooltip({ content, children }: { content: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);
  return (
    <span
      className="relative inline-flex"
      onMouseEnter={() => {
        cancel();
        timer.current = setTimeout(() => setOpen(true), TOOLTIP_DELAY_MS);
      }}
      onMouseLeave={() => {
        cancel();
        setOpen(false);
      }}
    >
      {children}
      {open ? (
        <span
          role="tooltip"
          className="pointer-events-none absolute bottom-full left-1/2 z-50 mb-1.5 -translate-x-1/2 whitespace-nowrap rounded-sm bg-overlay px-2 py-1 text-xs font-medium text-primary"
        >
          {content}
        </span>
      ) : null}
    </span>
  );
}
