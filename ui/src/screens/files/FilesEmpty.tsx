import type { LucideIcon } from "lucide-react";

/** What a files list shows while it has nothing: its icon, what is missing and how to add some. */
export function FilesEmpty({ icon: Icon, title, hint }: { icon: LucideIcon; title: string; hint: string }) {
  return (
    <div className="flex flex-col items-center gap-1 p-6 text-center text-tertiary">
      <Icon size={32} />
      <p className="text-sm text-secondary">{title}</p>
      <p className="text-xs">{hint}</p>
    </div>
  );
}
