/** A box to tick, its label beside it and an optional line explaining it. */
export function CheckboxField({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange(checked: boolean): void }) {
  return (
    <label className="flex items-start gap-2.5 text-sm text-primary">
      <input
        type="checkbox"
        aria-label={label}
        className="mt-0.5 h-4 w-4 shrink-0 accent-[var(--color-accent)]"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span className="flex flex-col">
        {label}
        {hint ? <span className="text-xs text-tertiary">{hint}</span> : null}
      </span>
    </label>
  );
}
