import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

/** The icon-and-text state a list shows instead of rows. */
export function ListMessage({ icon: Icon, text }: { icon?: LucideIcon; text: string }) {
  return (
    <div className="flex flex-col items-center justify-center gap-2 px-6 py-12 text-center text-sm text-tertiary">
      {Icon ? <Icon size={32} aria-hidden /> : null}
      <p>{text}</p>
    </div>
  );
}

/** Row actions that show while the pointer is over the row (or focus is inside it). */
export function RowActions({ children }: { children: ReactNode }) {
  return (
    <div className="absolute inset-y-0 right-2 flex items-center gap-1 bg-elevated pl-2 opacity-0 transition-opacity group-hover:opacity-100 group-focus-within:opacity-100">
      {children}
    </div>
  );
}

const ACTION = "rounded px-2 py-1 text-xs font-medium text-secondary hover:bg-elevated hover:text-primary disabled:opacity-40";

export function RowButton({ children, danger, ...rest }: { danger?: boolean } & React.ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" className={`${ACTION} ${danger ? "hover:text-destructive" : ""}`} {...rest}>
      {children}
    </button>
  );
}

/** A link that the shell hands to the desktop's handler: a new browsing context, no opener, no referrer. */
export function RowLink({ href, children }: { href: string; children: ReactNode }) {
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" className={ACTION}>
      {children}
    </a>
  );
}
