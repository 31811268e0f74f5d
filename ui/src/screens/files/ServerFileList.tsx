import { Download, Server, Trash2 } from "lucide-react";
import { memo, useCallback, type RefObject } from "react";
import { useNarrowedList } from "../../components/windowed/useNarrowedList";
import { WindowedList } from "../../components/windowed/WindowedList";
import { zuvoServerFileDownloadUrl } from "../../server/serverCalls";
import type { ServerFile } from "../../stores/fileStore";
import { formatFileDate, formatFileSize } from "../../shared/fileFormat";
import { FILE_ROW_HEIGHT } from "./ChatFileRow";
import { FileRowLead } from "./FileRowLead";
import { FilesEmpty } from "./FilesEmpty";

const fileKey = (f: ServerFile) => f.id;
const serverFileSearchText = (f: ServerFile) => f.filename.toLowerCase();

const ServerFileRow = memo(function ServerFileRow({
  file: f,
  baseUrl,
  token,
  onDelete,
}: {
  file: ServerFile;
  baseUrl: string | null;
  token: string | null;
  onDelete(id: string): void;
}) {
  return (
    <div data-server-file={f.id} className="group flex h-full items-center gap-3 px-4 hover:bg-elevated">
      <FileRowLead mimeType={f.content_type} name={f.filename} detail={`${f.owner} · ${formatFileDate(f.created_at)}`} />
      <span className="shrink-0 text-xs text-tertiary">{formatFileSize(f.size)}</span>
      <div className="flex opacity-0 group-hover:opacity-100 focus-within:opacity-100">
        {baseUrl && token ? (
          <a
            href={zuvoServerFileDownloadUrl(baseUrl, f.id)}
            target="_blank"
            rel="noopener noreferrer"
            referrerPolicy="no-referrer"
            title="Download"
            aria-label="Download"
            className="rounded p-1.5 text-tertiary hover:text-primary"
          >
            <Download size={14} />
          </a>
        ) : null}
        <button
          type="button"
          title="Delete"
          aria-label="Delete"
          onClick={() => onDelete(f.id)}
          className="rounded p-1.5 text-tertiary hover:text-destructive"
        >
          <Trash2 size={14} />
        </button>
      </div>
    </div>
  );
});

export function ServerFileList({
  files,
  searchQuery,
  baseUrl,
  token,
  onDelete,
  scrollRef,
}: {
  files: ServerFile[];
  searchQuery: string;
  baseUrl: string | null;
  token: string | null;
  onDelete(id: string): void;
  scrollRef?: RefObject<HTMLElement | null>;
}) {
  const shown = useNarrowedList(files, searchQuery, serverFileSearchText);
  const renderRow = useCallback(
    (f: ServerFile) => <ServerFileRow file={f} baseUrl={baseUrl} token={token} onDelete={onDelete} />,
    [baseUrl, token, onDelete],
  );
  if (shown.length === 0) return <FilesEmpty icon={Server} title="No server files" hint="Upload files to the Zuvo server" />;
  return (
    <WindowedList
      items={shown}
      itemKey={fileKey}
      rowHeight={FILE_ROW_HEIGHT}
      renderRow={renderRow}
      label="Server files"
      scrollRef={scrollRef}
      testId="server-files"
    />
  );
}
