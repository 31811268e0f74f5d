import { Voicemail as VoicemailIcon } from "lucide-react";
import type { RefObject } from "react";
import { toast } from "../../components/toast";
import { WindowedList } from "../../components/windowed/WindowedList";
import { RECENT_ROW_HEIGHT } from "./CallHistoryRow";
import { formatShortDateTime, newVoicemailLine } from "./historyRules";
import { ListMessage, RowActions, RowButton } from "./ListParts";
import { deleteVoicemail, fileLink, getVoicemails, markVoicemailListened, type RecordId } from "./serverRecords";
import { usePlayback } from "./usePlayback";
import { useServerList } from "./useServerList";

const voicemailKey = <T extends { id: RecordId }>(v: T) => String(v.id);

export function VoicemailList({ scrollRef }: { scrollRef?: RefObject<HTMLElement | null> }) {
  const { link, items, setItems, loading } = useServerList(getVoicemails, "empty");
  const connected = link !== null;
  const baseUrl = link?.baseUrl ?? null;
  const { playing, play } = usePlayback();

  if (!connected) return <ListMessage icon={VoicemailIcon} text="Connect to server to view voicemails" />;
  if (loading) return <ListMessage text="Loading..." />;
  if (items.length === 0) return <ListMessage icon={VoicemailIcon} text="No voicemails" />;

  const markListened = async (id: RecordId) => {
    if (!link) return;
    try {
      await markVoicemailListened(link, id);
      setItems((list) => list.map((v) => (v.id === id ? { ...v, listened: true } : v)));
    } catch {
      toast({ type: "error", title: "Failed to mark as listened" });
    }
  };
  const remove = async (id: RecordId) => {
    if (!link) return;
    try {
      await deleteVoicemail(link, id);
      setItems((list) => list.filter((v) => v.id !== id));
      toast({ type: "success", title: "Voicemail deleted" });
    } catch {
      toast({ type: "error", title: "Failed to delete" });
    }
  };

  const unheard = items.filter((v) => !v.listened).length;
  return (
    <div data-testid="voicemail-list">
      {unheard > 0 ? <p className="px-4 py-2 text-xs font-medium text-accent">{newVoicemailLine(unheard)}</p> : null}
      <WindowedList
        items={items}
        itemKey={voicemailKey}
        rowHeight={RECENT_ROW_HEIGHT}
        label="Voicemails"
        scrollRef={scrollRef}
        renderRow={(v) => (
          <div
            data-voicemail={String(v.id)}
            data-listened={v.listened}
            className={`group relative flex h-full items-center gap-3 px-4 hover:bg-elevated ${v.listened ? "" : "bg-accent-muted/40"}`}
          >
            <VoicemailIcon size={18} className={v.listened ? "text-tertiary" : "text-accent"} aria-hidden />
            <div className="min-w-0 flex-1">
              <p className={`truncate text-sm font-medium ${v.listened ? "text-primary" : "text-accent"}`}>{v.caller_name || v.caller_uri}</p>
              <p className="truncate text-xs text-tertiary">
                {v.duration_secs}s · {formatShortDateTime(v.created_at)}
              </p>
            </div>
            <RowActions>
              {v.file_id !== null && baseUrl ? (
                <RowButton
                  disabled={playing.has(v.id)}
                  onClick={() => play(v.id, fileLink(baseUrl, v.file_id!), () => !v.listened && void markListened(v.id))}
                >
                  Play
                </RowButton>
              ) : null}
              {!v.listened ? <RowButton onClick={() => void markListened(v.id)}>Mark listened</RowButton> : null}
              <RowButton danger onClick={() => void remove(v.id)}>
                Delete
              </RowButton>
            </RowActions>
          </div>
        )}
      />
    </div>
  );
}
