import { Search } from "lucide-react";
import type { InputHTMLAttributes } from "react";

/** The list screens' search box: a search icon and one text field. */
export function SearchField({
  value,
  onChange,
  placeholder,
  ...rest
}: { value: string; onChange(v: string): void; placeholder: string } & Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange">) {
  return (
    <label className="flex items-center gap-2 rounded-md bg-elevated px-3 py-2 text-tertiary focus-within:ring-1 focus-within:ring-border-focus">
      <Search size={14} />
      <input
        type="search"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        aria-label={placeholder}
        className="min-w-0 flex-1 bg-transparent text-sm text-primary outline-none placeholder:text-tertiary"
        {...rest}
      />
    </label>
  );
}
