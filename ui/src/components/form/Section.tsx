import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

/** A titled group of fields inside a form. */
export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h3 className="text-xs font-semibold uppercase tracking-wide text-tertiary">{title}</h3>
      {children}
    </section>
  );
}

/** A card's heading: its icon, its title and, at the end, what acts on the whole card. */
export function SectionHeader({ icon: Icon, title, children }: { icon: LucideIcon; title: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center gap-2">
      <Icon size={17} className="shrink-0 text-accent" />
      <h3 className="text-sm font-semibold text-primary">{title}</h3>
      {children ? <div className="ml-auto flex items-center gap-2">{children}</div> : null}
    </div>
  );
}

/** A bordered card holding one subject: a heading and what belongs to it. */
export function Card({ children, className = "" }: { children: ReactNode; className?: string }) {
  return <section className={`flex flex-col gap-3 rounded-lg border border-border-subtle bg-surface p-3 ${className}`}>{children}</section>;
}
