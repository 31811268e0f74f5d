import { fileKindIcon } from "../../shared/fileFormat";

/** The start of a file row: the kind's icon on an accent-tinted square, the name and a detail line. */
export function FileRowLead({ mimeType, name, detail }: { mimeType: string; name: string; detail: string }) {
  const Icon = fileKindIcon(mimeType);
  return (
    <>
      <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-accent-muted text-accent">
        <Icon size={16} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm text-primary">{name}</div>
        <div className="truncate text-xs text-tertiary">{detail}</div>
      </div>
    </>
  );
}
