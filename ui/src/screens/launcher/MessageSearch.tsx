import { Hash, MessageSquare, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { OverlayPanel } from "../../components/OverlayPanel";
import { zuvoServerSearchMessages } from "../../server/serverCalls";
import { chatStore } from "../../stores/chatStore";
import { currentServerLink, useServerLink } from "../../server/link";
import { uiStore } from "../../stores/uiStore";
import { formatFileDate } from "../../shared/fileFormat";
import { KeyHints, OverlayField, useFocusOnOpen } from "./overlayParts";
import { hitDate, SearchRunner, type SearchHit } from "./searchRunner";

export function MessageSearch({ open, onClose }: { open: boolean; onClose(): void }) {
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<SearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const connected = useServerLink() !== null;
  const input = useRef<HTMLInputElement>(null);
  const runner = useRef<SearchRunner | null>(null);
  runner.current ??= new SearchRunner({
    connection: currentServerLink,
    request: zuvoServerSearchMessages,
    onResults: setResults,
    onSearching: setSearching,
  });
  useFocusOnOpen(open, input);

  useEffect(() => {
    if (!open) return;
    setQuery("");
    setResults([]);
    const r = runner.current!;
    return () => r.cancel(); // nothing fills a closed overlay
  }, [open]);

  const change = (q: string) => {
    setQuery(q);
    runner.current!.update(q);
  };

  const choose = (hit: SearchHit) => {
    if (hit.room_id) chatStore.getState().setActiveRoomId(hit.room_id);
    uiStore.getState().setActiveTab("chat");
    onClose();
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    onClose();
  };

  const status = !connected
    ? "Connect to a server to search"
    : query === ""
      ? "Type to search across all messages"
      : searching
        ? "Searching..."
        : query.trim() !== "" && results.length === 0
          ? "No results found"
          : null;

  return (
    <OverlayPanel open={open} onClose={onClose} label="Message search" top={60}>
      <div className="flex max-h-[400px] flex-col">
        <OverlayField input={input} value={query} onChange={change} onKeyDown={onKey} hint="Search messages...">
          {query !== "" ? (
            <button type="button" aria-label="Clear search" onClick={() => change("")} className="rounded p-0.5 hover:text-primary">
              <X size={14} />
            </button>
          ) : null}
        </OverlayField>
        <div className="min-h-0 flex-1 overflow-y-auto">
          {status ? (
            <p className="px-3 py-6 text-center text-sm text-tertiary">{status}</p>
          ) : (
            <ul>
              {results.map((hit) => {
                const Icon = hit.source === "room" ? Hash : MessageSquare;
                const when = hitDate(hit.timestamp);
                return (
                  <li key={hit.id}>
                    <button
                      type="button"
                      data-hit={hit.id}
                      onClick={() => choose(hit)}
                      className="flex w-full gap-3 px-3 py-2 text-left hover:bg-elevated"
                    >
                      <Icon size={14} className={`mt-0.5 shrink-0 ${hit.source === "room" ? "text-accent" : "text-tertiary"}`} />
                      <span className="min-w-0 flex-1">
                        <span className="block truncate text-xs text-secondary">{hit.from_uri}</span>
                        <span className="line-clamp-2 text-sm text-primary">{hit.body}</span>
                      </span>
                      <span className="shrink-0 text-[10px] text-tertiary">{when ? formatFileDate(when) : ""}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
        <KeyHints hints={[["esc", "close"]]} />
      </div>
    </OverlayPanel>
  );
}
