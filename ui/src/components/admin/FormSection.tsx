import { Plus, type LucideIcon } from "lucide-react";
import { useState, type FormEvent, type ReactNode } from "react";
import { Button } from "../Button";

export function SectionHeader({ icon: Icon, title, children }: { icon: LucideIcon; title: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center gap-2">
      <Icon size={17} className="shrink-0 text-accent" />
      <h3 className="text-sm font-semibold text-primary">{title}</h3>
      {children ? <div className="ml-auto flex items-center gap-2">{children}</div> : null}
    </div>
  );
}

export interface FormSectionProps {
  icon: LucideIcon;
  title: ReactNode;
  /** The submit button's text. */
  action: string;
  /** Resolves when the change is over; the button waits for it so nothing is sent twice. */
  onSubmit(): Promise<void> | void;
  /** The form's inputs. */
  fields: ReactNode;
  columns?: number;
  headerExtra?: ReactNode;
  /** What follows the form: the table, mostly. */
  children?: ReactNode;
}

const GRID: Record<number, string> = { 5: "md:grid-cols-5", 6: "md:grid-cols-6", 4: "md:grid-cols-4" };

export function FormSection({ icon, title, action, onSubmit, fields, columns = 5, headerExtra, children }: FormSectionProps) {
  const [busy, setBusy] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    try {
      await onSubmit();
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="flex flex-col gap-3 rounded-lg border border-border-subtle bg-surface p-3">
      <SectionHeader icon={icon} title={title}>
        {headerExtra}
      </SectionHeader>
      <form onSubmit={submit} aria-label={typeof title === "string" ? title : action} className={`grid grid-cols-1 items-end gap-2 sm:grid-cols-2 ${GRID[columns] ?? GRID[5]}`}>
        {fields}
        <Button type="submit" size="md" disabled={busy} className="h-10">
          <Plus size={15} />
          {action}
        </Button>
      </form>
      {children}
    </section>
  );
}
