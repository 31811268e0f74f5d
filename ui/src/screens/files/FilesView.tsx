import { Package, Server, Upload } from "lucide-react";
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { SearchField } from "../../components/SearchField";
import { useNarrowedList } from "../../components/windowed/useNarrowedList";
import { WindowedList } from "../../components/windowed/WindowedList";
import { toast } from "../../components/toast";
import { useChatStore } from "../../stores/chatStore";
import { useFileStore } from "../../stores/fileStore";
import { useMatrixAuthStore } from "../../stores/matrixAuthStore";
import { currentServerLink, useServerLink } from "../../server/link";
import { MatrixLoginView } from "../../shared/MatrixLoginView";
import { ChatFileRow, FILE_ROW_HEIGHT } from "./ChatFileRow";
import { uploadTarget, uploadToChat } from "./chatUpload";
import { FilesEmpty } from "./FilesEmpty";
import { chooseLocalFiles, onFilesDropped } from "./localFiles";
import { RoomPickerSheet } from "./RoomPickerSheet";
import { deleteServerFile, refreshServerFiles, uploadServerFile } from "./serverFiles";
import { ServerFileList } from "./ServerFileList";
import { sharedFilesFrom } from "./sharedFiles";
import { TransferRow } from "./TransferRow";
import type { SharedFile } from "../../stores/fileStore";

const chatFileKey = (f: SharedFile) => f.eventId;
const chatFileRow = (f: SharedFile) => <ChatFileRow file={f} />;
const sharedFileSearchText = (f: SharedFile) => `${f.filename.toLowerCase()}\n${f.roomName.toLowerCase()}`;

/**
 * Whether a drag may carry files. WebKitGTK shows files dragged from another program as a URI
 * list (and, before their data has arrived, as no types at all); browsers show them as "Files".
 */
const carriesFiles = (e: DragEvent) => {
  const types = Array.from(e.dataTransfer?.types ?? []);
  return types.length === 0 || types.includes("Files") || types.includes("text/uri-list");
};

export function FilesView() {
  const link = useServerLink();
  const connected = link !== null;
  const authState = useMatrixAuthStore((s) => s.authState);
  const rooms = useChatStore((s) => s.rooms);
  const activeRoomId = useChatStore((s) => s.activeRoomId);
  const messages = useChatStore((s) => s.messages);
  const { transfers, serverFiles } = useFileStore();
  const [list, setList] = useState<"chat" | "server">(() => (currentServerLink() ? "server" : "chat"));
  const [query, setQuery] = useState("");
  const [dragOver, setDragOver] = useState(false);
  const serverInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (link) void refreshServerFiles(link);
  }, [link]);

  // Dropped files arrive from the shell with their paths; the page's own drop event has none.
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    onFilesDropped((files) => {
      setDragOver(false);
      uploadToChat(files, true);
    }).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const shared = useMemo(() => sharedFilesFrom(messages, rooms), [messages, rooms]);
  // Typing answers at once; the lists narrow behind it.
  const search = useDeferredValue(query);
  const chatFiles = useNarrowedList(shared, search, sharedFileSearchText);
  const scroller = useRef<HTMLDivElement>(null);
  const removeServerFile = useCallback((id: string) => void deleteServerFile(id), []);
  const active = transfers.filter((t) => t.status === "in_progress" || t.status === "pending");
  const target = uploadTarget(rooms, activeRoomId);
  const shownList = connected ? list : "chat";

  if (authState !== "logged_in" && !connected) return <MatrixLoginView />;

  const upload = () => {
    if (shownList === "server") serverInput.current?.click();
    else
      chooseLocalFiles().then(
        (files) => uploadToChat(files.slice(0, 1), false),
        (e) => toast({ type: "error", title: "Upload failed", description: String(e) }),
      );
  };

  const drag = {
    onDragEnter: (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      setDragOver(true);
    },
    onDragOver: (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      setDragOver(true);
    },
    onDragLeave: (e: DragEvent) => {
      if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragOver(false);
    },
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      setDragOver(false);
    },
  };

  return (
    <div data-screen="FilesView" className="relative flex h-full flex-col" {...drag}>
      <header className="flex items-center justify-between px-4 pt-4 pb-2">
        <h1 className="text-lg font-semibold text-primary">Files</h1>
        <button
          type="button"
          onClick={upload}
          className="flex items-center gap-1.5 rounded-md bg-accent px-3 py-1.5 text-xs font-medium text-white hover:bg-accent-hover"
        >
          <Upload size={14} /> Upload file
        </button>
        <input
          ref={serverInput}
          type="file"
          hidden
          data-testid="server-file-input"
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = "";
            if (f) void uploadServerFile(f);
          }}
        />
      </header>
      {connected ? (
        <div className="flex gap-1 px-4 pb-2">
          {(["chat", "server"] as const).map((id) => (
            <button
              key={id}
              type="button"
              aria-pressed={shownList === id}
              onClick={() => setList(id)}
              className={`flex items-center gap-1 rounded-md px-3 py-1 text-xs ${shownList === id ? "bg-accent-muted text-accent" : "text-tertiary hover:bg-elevated"}`}
            >
              {id === "server" ? <Server size={12} /> : null}
              {id === "chat" ? "Chat Files" : "Server Files"}
            </button>
          ))}
        </div>
      ) : null}
      <div className="px-4 pb-2">
        <SearchField value={query} onChange={setQuery} placeholder="Search files..." />
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
        {active.length > 0 ? (
          <section className="pb-2">
            <h2 className="px-4 py-1 text-xs font-medium text-tertiary">Active Transfers</h2>
            <ul>
              {active.map((t) => (
                <TransferRow key={t.id} transfer={t} />
              ))}
            </ul>
          </section>
        ) : null}
        {shownList === "server" ? (
          <ServerFileList
            files={serverFiles}
            searchQuery={search}
            baseUrl={link?.baseUrl ?? null}
            token={link?.token ?? null}
            onDelete={removeServerFile}
            scrollRef={scroller}
          />
        ) : chatFiles.length === 0 ? (
          <FilesEmpty icon={Package} title="No files shared yet" hint="Drag and drop files or use the upload button" />
        ) : (
          <WindowedList
            items={chatFiles}
            itemKey={chatFileKey}
            rowHeight={FILE_ROW_HEIGHT}
            renderRow={chatFileRow}
            label="Chat files"
            scrollRef={scroller}
          />
        )}
      </div>
      {dragOver ? (
        <div
          data-testid="drop-overlay"
          className="pointer-events-none absolute inset-2 flex flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed border-accent bg-base/90"
        >
          <Upload size={32} className="text-accent" />
          <p className="text-sm font-medium text-primary">Drop files to upload</p>
          {target?.is_encrypted ? <p className="text-xs text-tertiary">Files will be encrypted end-to-end</p> : null}
        </div>
      ) : null}
      <RoomPickerSheet />
    </div>
  );
}
