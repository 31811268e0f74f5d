import type { LucideIcon } from "lucide-react";
import { useId, type HTMLAttributes, type ReactNode } from "react";
import { CONTROL, CONTROL_SIZE, FieldError, Labelled, type FieldSize } from "./Labelled";

export interface TextFieldProps {
  label: string;
  value: string;
  onChange(value: string): void;
  /** The label is given to assistive technology only. */
  hideLabel?: boolean;
  name?: string;
  type?: string;
  placeholder?: string;
  required?: boolean;
  /** Why the value cannot be saved; shown under the field, which is then marked invalid. */
  error?: string;
  inputMode?: HTMLAttributes<HTMLInputElement>["inputMode"];
  autoComplete?: string;
  autoFocus?: boolean;
  readOnly?: boolean;
  maxLength?: number;
  size?: FieldSize;
  /** An icon inside the field, before the text. */
  icon?: LucideIcon;
  /** A control inside the field, after the text (a show-password button). */
  trailing?: ReactNode;
  className?: string;
}

/** The one text input of the page's forms: label, field and the reason it cannot be saved. */
export function TextField({ label, value, onChange, hideLabel, name, type = "text", error, size = "md", icon: Icon, trailing, className, ...rest }: TextFieldProps) {
  const id = useId();
  const errorId = `${name ?? id}-error`;
  const input = (
    <input
      {...rest}
      name={name}
      type={type}
      value={value}
      aria-label={label}
      aria-invalid={error ? true : undefined}
      aria-describedby={error ? errorId : undefined}
      onChange={(e) => onChange(e.target.value)}
      className={`${CONTROL} ${CONTROL_SIZE[size]} ${error ? "border-destructive" : "border-border-default"} ${Icon ? "pl-9" : ""} ${trailing ? "pr-10" : ""} ${rest.readOnly ? "text-secondary" : ""}`}
    />
  );
  return (
    <Labelled label={label} hidden={hideLabel} className={className}>
      {Icon || trailing ? (
        <span className="relative flex items-center">
          {Icon ? <Icon size={16} className="pointer-events-none absolute left-3 text-tertiary" /> : null}
          {input}
          {trailing ? <span className="absolute right-2 flex">{trailing}</span> : null}
        </span>
      ) : (
        input
      )}
      <FieldError id={errorId} error={error} />
    </Labelled>
  );
}
