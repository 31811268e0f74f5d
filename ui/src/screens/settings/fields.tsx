import { useState, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes } from "react";
import { ToggleSwitch } from "../../components/ToggleSwitch";

const INPUT =
  "h-9 w-full rounded-md border bg-base px-3 text-sm text-primary outline-none focus:border-border-focus aria-invalid:border-destructive";

/** The message under a field that holds something the form cannot save. */
function FieldError({ id, error }: { id: string; error?: string }) {
  return error ? (
    <span id={id} role="alert" className="text-xs font-normal text-destructive">
      {error}
    </span>
  ) : null;
}

export function TextField({
  label,
  error,
  name,
  ...rest
}: { label: string; error?: string; name: string } & InputHTMLAttributes<HTMLInputElement>) {
  const errorId = `${name}-error`;
  return (
    <label className="flex min-w-0 flex-col gap-1 text-xs font-medium text-secondary">
      {label}
      <input
        name={name}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        className={`${INPUT} ${error ? "border-destructive" : "border-border-default"}`}
        {...rest}
      />
      <FieldError id={errorId} error={error} />
    </label>
  );
}

export function SelectField({ label, children, ...rest }: { label: string; children: ReactNode } & SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <label className="flex flex-col gap-1 text-xs font-medium text-secondary">
      {label}
      <select className={`${INPUT} border-border-default`} {...rest}>
        {children}
      </select>
    </label>
  );
}

export function CheckboxField({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange(v: boolean): void }) {
  return (
    <label className="flex items-start gap-2.5 text-sm text-primary">
      <input type="checkbox" className="mt-0.5 h-4 w-4 accent-[var(--color-accent)]" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span className="flex flex-col">
        {label}
        {hint ? <span className="text-xs text-tertiary">{hint}</span> : null}
      </span>
    </label>
  );
}

export function SwitchRow({ label, on, onChange }: { label: string; on: boolean; onChange(v: boolean): void }) {
  return (
    <div className="flex items-center justify-between py-1 text-sm text-primary">
      <span>{label}</span>
      <ToggleSwitch label={label} on={on} onChange={onChange} />
    </div>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h3 className="text-xs font-semibold uppercase tracking-wide text-tertiary">{title}</h3>
      {children}
    </section>
  );
}

export function PanelMessage({ text }: { text: string }) {
  return <p className="py-10 text-center text-sm text-tertiary">{text}</p>;
}

/** A panel's form: submitting runs `onSubmit` instead of navigating. */
export function PanelForm({ panel, onSubmit, className = "flex flex-col gap-5", children }: { panel: string; onSubmit(): void; className?: string; children: ReactNode }) {
  return (
    <form
      data-panel={panel}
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

/** One piece of work at a time; `busy` while it runs. */
export function useBusy() {
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}
