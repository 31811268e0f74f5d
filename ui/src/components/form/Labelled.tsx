import type { ReactNode } from "react";

export const LABEL = "text-xs font-medium text-secondary";

/** A field's visible label above its control; with `hidden` only assistive technology gets it. */
export function Labelled({ label, hidden, className = "", children }: { label: string; hidden?: boolean; className?: string; children: ReactNode }) {
  if (hidden) return <span className={`flex min-w-0 flex-col ${className}`}>{children}</span>;
  return (
    <label className={`flex min-w-0 flex-col gap-1 ${LABEL} ${className}`}>
      <span>{label}</span>
      {children}
    </label>
  );
}

/** The message under a field that holds something the form cannot save. */
export function FieldError({ id, error }: { id: string; error?: string }) {
  return error ? (
    <span id={id} role="alert" className="text-xs font-normal text-destructive">
      {error}
    </span>
  ) : null;
}

export type FieldSize = "sm" | "md" | "lg";

export const CONTROL =
  "w-full min-w-0 rounded-md border bg-base text-primary outline-none focus:border-border-focus aria-invalid:border-destructive";

export const CONTROL_SIZE: Record<FieldSize, string> = {
  sm: "h-8 px-2 text-xs",
  md: "h-9 px-3 text-sm",
  lg: "h-10 px-3 text-sm",
};
