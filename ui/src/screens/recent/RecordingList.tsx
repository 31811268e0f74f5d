import { Mic } from "lucide-react";
import type { RefObject } from "react";
import { toast } from "../../components/toast";
import { WindowedList } from "../../components/windowed/WindowedList";
import { RECENT_ROW_HEIGHT } from "./CallHistoryRow";
import { formatShortDateTime } from "./historyRules";
import { ListMessage, RowActions, RowButton, RowLink } from "./ListParts";
import { deleteRecording, fileLink, getRecordings, type RecordId } from "./serverRecords";
import { usePlayback } from "./usePlayback";
import { useServerList } from "./useServerList";

const recordingKey = <T extends { id: RecordId }>(r: T) => String(r.id);

export function RecordingList({ scrollRef }: { scrollRef?: RefObject<HTMLElement | null> }) {
  const { link, items, setItems, loading } = useServerList(getRecordings, "keep");
  const connected = link !== null;
  const baseUrl = link?.baseUrl ?? null;
  const { playing, play } = usePlayback();

  if (!connected) return <ListMessage icon={Mic} text="Connect to server to view recordings" />;
  if (loading) return <ListMessage text="Loading..." />;
  if (items.length === 0) return <ListMessage icon={Mic} text="No recordings" />;

  const remove = async (id: RecordId) => {
    if (!link) return;
    try {
      await deleteRecording(link, id);
      setItems((list) => list.filter((r) => r.id !== id));
      toast({ type: "success", title: "Recording deleted" });
    } catch {
      toast({ type: "error", title: "Failed to delete" });
    }
  };

  return (
    <WindowedList
      items={items}
      itemKey={recordingKey}
      rowHeight={RECENT_ROW_HEIGHT}
      label="Recordings"
      scrollRef={scrollRef}
      testId="recording-list"
      renderRow={(r) => (
        <div data-recording={String(r.id)} className="group relative flex h-full items-center gap-3 px-4 hover:bg-elevated">
          <Mic size={18} className="text-tertiary" aria-hidden />
          <div className="min-w-0 flex-1">
            <p className="truncate text-sm font-medium text-primary">
              {r.caller_uri} → {r.callee_uri}
            </p>
            <p className="truncate text-xs text-tertiary">
              {r.duration_secs}s · {formatShortDateTime(r.created_at)}
            </p>
          </div>
          <RowActions>
            {r.file_id !== null && baseUrl ? (
              <>
                <RowButton disabled={playing.has(r.id)} onClick={() => play(r.id, fileLink(baseUrl, r.file_id!))}>
                  Play
                </RowButton>
                <RowLink href={fileLink(baseUrl, r.file_id)}>Download</RowLink>
              </>
            ) : null}
            <RowButton danger onClick={() => void remove(r.id)}>
              Delete
            </RowButton>
          </RowActions>
        </div>
      )}
    />
  );
}
