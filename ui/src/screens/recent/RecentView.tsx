import { Mic, Phone, Voicemail } from "lucide-react";
import { useCallback, useMemo, useRef, useState, useEffect, type RefObject } from "react";
import { Button } from "../../components/Button";
import { SubTabBar, type SubTab } from "../../components/SubTabBar";
import { toast } from "../../components/toast";
import { WindowedList } from "../../components/windowed/WindowedList";
import { commands } from "../../native/api";
import type { CallRecord } from "../../native/types";
import { zuvoServerGetCallHistory } from "../../server/serverCalls";
import { useServerLink, type ServerLink } from "../../server/link";
import { CallHistoryRow, RECENT_ROW_HEIGHT } from "./CallHistoryRow";
import { groupByDay, mergeHistory } from "./historyRules";
import { ListMessage } from "./ListParts";
import { RecordingList } from "./RecordingList";
import { VoicemailList } from "./VoicemailList";

type RecentTab = "calls" | "voicemail" | "recordings";
const SUB_TABS: readonly SubTab<RecentTab>[] = [
  { id: "calls", label: "Calls", icon: Phone },
  { id: "voicemail", label: "Voicemail", icon: Voicemail },
  { id: "recordings", label: "Recordings", icon: Mic },
];

/** The core's history, merged with the server's while connected. */
export async function loadCallHistory(link: ServerLink | null): Promise<CallRecord[]> {
  const local = await commands.getCallHistory().then(
    (list) => (Array.isArray(list) ? list : []),
    () => [],
  );
  if (!link) return local;
  const remote = await zuvoServerGetCallHistory(link).then(
    (list) => (Array.isArray(list) ? list : []),
    () => [],
  );
  return mergeHistory(local, remote);
}

/** Loads when the Calls sub-tab is shown and whenever the connection changes. */
function useCallHistory(shown: boolean) {
  const link = useServerLink();
  const [records, setRecords] = useState<CallRecord[] | null>(null);
  useEffect(() => {
    if (!shown) return;
    let gone = false;
    loadCallHistory(link).then(
      (list) => !gone && setRecords(list),
      () => !gone && setRecords([]),
    );
    return () => {
      gone = true;
    };
  }, [shown, link]);
  return [records, setRecords] as const;
}

/** The calls list flattened: each day's heading, then that day's calls. */
type HistoryItem = { day: string } | { record: CallRecord; key: string };
const DAY_HEADING_HEIGHT = 36;
const itemHeight = (item: HistoryItem) => ("day" in item ? DAY_HEADING_HEIGHT : RECENT_ROW_HEIGHT);
const itemKey = (item: HistoryItem) => ("day" in item ? `day:${item.day}` : item.key);

function historyItems(records: CallRecord[]): HistoryItem[] {
  const out: HistoryItem[] = [];
  for (const g of groupByDay(records)) {
    out.push({ day: g.label });
    g.records.forEach((r, i) => out.push({ record: r, key: `${r.id}-${r.start_time}-${i}` }));
  }
  return out;
}

function CallsList({ records, onDelete, scrollRef }: { records: CallRecord[] | null; onDelete(id: number): void; scrollRef: RefObject<HTMLElement | null> }) {
  const items = useMemo(() => historyItems(records ?? []), [records]);
  const renderRow = useCallback(
    (item: HistoryItem) =>
      "day" in item ? (
        <h3 className="flex h-full items-end px-4 pb-1 text-[11px] font-semibold uppercase tracking-wide text-tertiary">{item.day}</h3>
      ) : (
        <CallHistoryRow record={item.record} onDelete={onDelete} />
      ),
    [onDelete],
  );
  if (records === null) return <ListMessage text="Loading..." />;
  if (records.length === 0) return <ListMessage icon={Phone} text="No recent calls" />;
  return <WindowedList items={items} itemKey={itemKey} rowHeight={itemHeight} renderRow={renderRow} label="Recent calls" scrollRef={scrollRef} testId="call-history" />;
}

export function RecentView() {
  const [tab, setTab] = useState<RecentTab>("calls");
  const [records, setRecords] = useCallHistory(tab === "calls");

  const scroller = useRef<HTMLDivElement>(null);
  const remove = useCallback(
    async (id: number) => {
      try {
        await commands.deleteCallRecord(id);
        setRecords((list) => list && list.filter((r) => r.id !== id));
      } catch {
        toast({ type: "error", title: "Failed to delete record" });
      }
    },
    [setRecords],
  );
  const onDelete = useCallback((id: number) => void remove(id), [remove]);
  const clearAll = async () => {
    try {
      await commands.clearCallHistory();
      setRecords([]);
      toast({ type: "success", title: "Call history cleared" });
    } catch {
      toast({ type: "error", title: "Failed to clear history" });
    }
  };

  return (
    <div data-screen="RecentView" className="flex h-full flex-col">
      <header className="flex items-center justify-between px-4 pb-2 pt-4">
        <h1 className="text-lg font-semibold text-primary">Recent</h1>
        {tab === "calls" && records && records.length > 0 ? (
          <Button variant="ghost" size="sm" onClick={() => void clearAll()}>
            Clear All
          </Button>
        ) : null}
      </header>
      <SubTabBar<RecentTab> tabs={SUB_TABS} active={tab} onChange={setTab} />
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
        {tab === "calls" ? <CallsList records={records} onDelete={onDelete} scrollRef={scroller} /> : null}
        {tab === "voicemail" ? <VoicemailList scrollRef={scroller} /> : null}
        {tab === "recordings" ? <RecordingList scrollRef={scroller} /> : null}
      </div>
    </div>
  );
}
