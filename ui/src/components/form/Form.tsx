import { Plus, type LucideIcon } from "lucide-react";
import type { FormHTMLAttributes, ReactNode } from "react";
import { Button } from "../Button";
import { Card, SectionHeader } from "./Section";
import { useBusy } from "./useBusy";

/** A form whose submission runs `onSubmit` instead of navigating. */
export function Form({ onSubmit, className = "flex flex-col gap-5", children, ...rest }: { onSubmit(): void; children: ReactNode } & Omit<FormHTMLAttributes<HTMLFormElement>, "onSubmit">) {
  return (
    <form
      {...rest}
      className={className}
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      {children}
    </form>
  );
}

export interface FormSectionProps {
  icon: LucideIcon;
  title: ReactNode;
  /** The submit button's text. */
  action: string;
  /** Resolves when the change is over; the button waits for it so nothing is sent twice. */
  onSubmit(): Promise<unknown> | unknown;
  /** The form's inputs. */
  fields: ReactNode;
  columns?: number;
  headerExtra?: ReactNode;
  /** What follows the form: the table, mostly. */
  children?: ReactNode;
}

const GRID: Record<number, string> = { 5: "md:grid-cols-5", 6: "md:grid-cols-6", 4: "md:grid-cols-4" };

/** A card with a heading, a row of fields ending in its submit button, and what follows. */
export function FormSection({ icon, title, action, onSubmit, fields, columns = 5, headerExtra, children }: FormSectionProps) {
  const { busy, run } = useBusy();
  return (
    <Card>
      <SectionHeader icon={icon} title={title}>
        {headerExtra}
      </SectionHeader>
      <Form
        onSubmit={() => void run(onSubmit)}
        aria-label={typeof title === "string" ? title : action}
        className={`grid grid-cols-1 items-end gap-2 sm:grid-cols-2 ${GRID[columns] ?? GRID[5]}`}
      >
        {fields}
        <Button type="submit" size="md" disabled={busy}>
          <Plus size={15} />
          {action}
        </Button>
      </Form>
      {children}
    </Card>
  );
}

/** The row that ends a form: its other buttons, then the submit button, off while `busy`. */
export function SubmitRow({ busy, label = "Save", busyLabel, disabled, className = "", children }: {
  busy: boolean;
  label?: string;
  /** The submit button's text while busy; its usual text without one. */
  busyLabel?: string;
  disabled?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <div className={`flex justify-end gap-2 ${className}`}>
      {children}
      <Button type="submit" disabled={busy || disabled}>
        {busy && busyLabel ? busyLabel : label}
      </Button>
    </div>
  );
}
