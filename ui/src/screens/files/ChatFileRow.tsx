import { Download } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { mediaSize } from "../../native/media";
import { useFileStore, type SharedFile } from "../../stores/fileStore";
import { downloadChatFile } from "../../shared/chatDownload";
import { formatFileDate, formatFileSize, senderLocalpart } from "../../shared/fileFormat";
import { FileRowLead } from "./FileRowLead";

/**
 * The size the message stated. A file message carries it; for a picture, a sound or a video the
 * core remembers what the message stated and is asked once.
 */
function useStatedSize(file: SharedFile): number | undefined {
  const [asked, setAsked] = useState<number | null>(null);
  useEffect(() => {
    if (file.size !== undefined || !file.url) return;
    let gone = false;
    void mediaSize(file.url).then((size) => gone || setAsked(size));
    return () => {
      gone = true;
    };
  }, [file.size, file.url]);
  return file.size ?? asked ?? undefined;
}

/** Every file row has this height, so the list can place rows it has not drawn. */
export const FILE_ROW_HEIGHT = 52;

export const ChatFileRow = memo(function ChatFileRow({ file }: { file: SharedFile }) {
  const size = useStatedSize(file);
  const busy = useFileStore((s) => s.transfers.some((t) => t.id === file.eventId));
  return (
    <div data-chat-file={file.eventId} className="group flex h-full items-center gap-3 px-4 hover:bg-elevated">
      <FileRowLead
        mimeType={file.mimeType}
        name={file.filename}
        detail={`${senderLocalpart(file.sender)} · ${file.roomName} · ${formatFileDate(file.timestamp * 1000)}`}
      />
      <span data-testid="file-size" className="shrink-0 text-xs text-tertiary">
        {size === undefined ? "Unknown size" : formatFileSize(size)}
      </span>
      <button
        type="button"
        aria-label="Download"
        title="Download"
        disabled={!file.url || busy}
        onClick={() => void downloadChatFile(file.roomId, file.eventId, file.filename, size)}
        className="rounded p-1.5 text-tertiary opacity-0 group-hover:opacity-100 focus:opacity-100 hover:text-primary disabled:cursor-default disabled:opacity-0"
      >
        <Download size={14} />
      </button>
    </div>
  );
});
