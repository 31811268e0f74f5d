import { ChevronDown } from "lucide-react";
import type { ChangeEvent, ReactNode } from "react";

/** The only labels whose inputs may be left empty; every other field must be filled in. */
export const OPTIONAL_LABELS = new Set([
  "Display name",
  "Queue Override",
  "Agent Override",
  "Overflow",
  "Callback threshold (s)",
  "SLA target (s)",
]);

const INPUT =
  "h-10 w-full min-w-0 rounded-md border border-border-default bg-base px-3 text-sm text-primary outline-none focus:border-border-focus";

function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex min-w-0 flex-col gap-1">
      <span className="text-[11px] font-medium text-secondary">{label}</span>
      {children}
    </label>
  );
}

export interface FormFieldProps {
  label: string;
  value: string;
  onChange(value: string): void;
  type?: string;
  placeholder?: string;
  /** Overrides the label rule, for inputs that are never required. */
  required?: boolean;
}

export function FormField({ label, value, onChange, type = "text", placeholder, required }: FormFieldProps) {
  return (
    <Labelled label={label}>
      <input
        className={INPUT}
        type={type}
        value={value}
        placeholder={placeholder}
        aria-label={label}
        required={required ?? !OPTIONAL_LABELS.has(label)}
        onChange={(e: ChangeEvent<HTMLInputElement>) => onChange(e.target.value)}
      />
    </Labelled>
  );
}

export interface Choice {
  value: string;
  label: string;
}

/**
 * A drop-down drawn by the page rather than the toolkit, so it follows the theme (the web
 * view's own control stays light in the dark theme).
 */
export function Select({ label, value, onChange, choices, small }: { label: string; value: string; onChange(v: string): void; choices: Choice[]; small?: boolean }) {
  const size = small ? "h-8 px-2 pr-7 text-xs" : "h-10 px-3 pr-8 text-sm";
  return (
    <span className="relative flex min-w-0">
      <select
        className={`w-full min-w-0 appearance-none rounded-md border border-border-default bg-base text-primary outline-none focus:border-border-focus ${size}`}
        value={value}
        aria-label={label}
        onChange={(e) => onChange(e.target.value)}
      >
        {choices.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
      <ChevronDown size={14} className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 text-tertiary" />
    </span>
  );
}

export function SelectField({ label, value, onChange, choices }: { label: string; value: string; onChange(v: string): void; choices: Choice[] }) {
  return (
    <Labelled label={label}>
      <Select label={label} value={value} onChange={onChange} choices={choices} />
    </Labelled>
  );
}

export function CheckboxField({ label, checked, onChange }: { label: string; checked: boolean; onChange(v: boolean): void }) {
  return (
    <label className="flex h-10 items-center gap-2 self-end text-sm text-secondary">
      <input type="checkbox" checked={checked} aria-label={label} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

export function ReadOnlyField({ label, value }: { label: string; value: string }) {
  return (
    <Labelled label={label}>
      <input className={`${INPUT} text-secondary`} value={value} aria-label={label} readOnly />
    </Labelled>
  );
}
