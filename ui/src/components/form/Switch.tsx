export interface ToggleSwitchProps {
  on: boolean;
  onChange(on: boolean): void;
  label: string;
  disabled?: boolean;
}

/**
 * A real switch for assistive technology: a button announced as a switch with its label
 * and state, toggled by click, Space or Enter.
 */
export function ToggleSwitch({ on, onChange, label, disabled = false }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!on)}
      className={`relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors focus-visible:outline-2 focus-visible:outline-border-focus disabled:opacity-40 ${
        on ? "bg-accent" : "bg-overlay"
      }`}
    >
      <span
        aria-hidden
        className={`inline-block h-3.5 w-3.5 rounded-full bg-white shadow transition-transform ${on ? "translate-x-[19px]" : "translate-x-[3px]"}`}
      />
    </button>
  );
}

/** A setting that is on or off: its label, and the switch at the end of the row. */
export function SwitchRow({ label, on, onChange }: { label: string; on: boolean; onChange(on: boolean): void }) {
  return (
    <div className="flex items-center justify-between py-1 text-sm text-primary">
      <span>{label}</span>
      <ToggleSwitch label={label} on={on} onChange={onChange} />
    </div>
  );
}
