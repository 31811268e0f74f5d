import type { LucideIcon } from "lucide-react";

export function IconButton({
  label,
  icon: Icon,
  onClick,
  tone = "normal",
  disabled,
}: {
  label: string;
  icon: LucideIcon;
  onClick(): void;
  tone?: "normal" | "danger";
  disabled?: boolean;
}) {
  const hover = tone === "danger" ? "hover:bg-destructive/15 hover:text-destructive" : "hover:bg-elevated hover:text-primary";
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      className={`inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-tertiary transition-colors disabled:opacity-40 ${hover}`}
    >
      <Icon size={15} />
    </button>
  );
}
