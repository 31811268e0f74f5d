import { Download } from "lucide-react";
import type { SharedFile } from "../../stores/fileStore";
import { formatFileDate, formatFileSize, senderLocalpart } from "./fileFormat";
import { FileRowLead } from "./FileRowLead";

export function ChatFileRow({ file }: { file: SharedFile }) {
  return (
    <li data-chat-file={file.eventId} className="group flex items-center gap-3 px-4 py-2 hover:bg-elevated">
      <FileRowLead
        mimeType={file.mimeType}
        name={file.filename}
        detail={`${senderLocalpart(file.sender)} · ${file.roomName} · ${formatFileDate(file.timestamp * 1000)}`}
      />
      <span className="shrink-0 text-xs text-tertiary">{file.size === undefined ? "Unknown size" : formatFileSize(file.size)}</span>
      <button type="button" aria-label="Download" className="rounded p-1.5 text-tertiary opacity-0 group-hover:opacity-100 hover:text-primary">
        <Download size={14} />
      </button>
    </li>
  );
}
