import { Download } from "lucide-react";
import type { SharedFile } from "../../stores/fileStore";
import { fileKindIcon, formatFileDate, formatFileSize, senderLocalpart } from "./fileFormat";

export function ChatFileRow({ file }: { file: SharedFile }) {
  const Icon = fileKindIcon(file.mimeType);
  return (
    <li data-chat-file={file.eventId} className="group flex items-center gap-3 px-4 py-2 hover:bg-elevated">
      <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-accent-muted text-accent">
        <Icon size={16} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm text-primary">{file.filename}</div>
        <div className="truncate text-xs text-tertiary">
          {senderLocalpart(file.sender)} · {file.roomName} · {formatFileDate(file.timestamp * 1000)}
        </div>
      </div>
      <span className="shrink-0 text-xs text-tertiary">{file.size === undefined ? "Unknown size" : formatFileSize(file.size)}</span>
      <button type="button" aria-label="Download" className="rounded p-1.5 text-tertiary opacity-0 group-hover:opacity-100 hover:text-primary">
        <Download size={14} />
      </button>
    </li>
  );
}
