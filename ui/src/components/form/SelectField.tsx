import { ChevronDown } from "lucide-react";
import { CONTROL, CONTROL_SIZE, Labelled, type FieldSize } from "./Labelled";

export interface Choice {
  value: string;
  label: string;
}

export interface SelectProps {
  label: string;
  value: string;
  onChange(value: string): void;
  choices: readonly Choice[];
  name?: string;
  size?: FieldSize;
}

/**
 * A drop-down drawn by the page rather than the toolkit, so it follows the theme (the web
 * view's own control stays light in the dark theme). Labelled for assistive technology only.
 */
export function Select({ label, value, onChange, choices, name, size = "md" }: SelectProps) {
  return (
    <span className="relative flex min-w-0">
      <select
        name={name}
        value={value}
        aria-label={label}
        onChange={(e) => onChange(e.target.value)}
        className={`${CONTROL} ${CONTROL_SIZE[size]} appearance-none border-border-default pr-8`}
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

/** A drop-down with its label above it. */
export function SelectField(props: SelectProps) {
  return (
    <Labelled label={props.label}>
      <Select {...props} />
    </Labelled>
  );
}

/** Choices from [value, label] pairs. */
export const choices = (...pairs: [value: string, label: string][]): Choice[] => pairs.map(([value, label]) => ({ value, label }));
