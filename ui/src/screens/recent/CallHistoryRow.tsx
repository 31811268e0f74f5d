import { memo } from "react";
import { PhoneIncoming, PhoneMissed, PhoneOutgoing } from "lucide-react";
import type { CallRecord } from "../../native/types";
import { formatClock, formatDuration, isMissed, isServerRow } from "./historyRules";
import { RowActions, RowButton } from "./ListParts";

/** Rows of the Recent lists have this height, so the lists can place rows they have not drawn. */
export const RECENT_ROW_HEIGHT = 56;

export const CallHistoryRow = memo(function CallHistoryRow({ record, onDelete }: { record: CallRecord; onDelete(id: number): void }) {
  const missed = isMissed(record);
  const Icon = missed ? PhoneMissed : record.direction === "outbound" ? PhoneOutgoing : PhoneIncoming;
  return (
    <div
      data-call-record={record.id}
      data-missed={missed}
      className="group relative flex h-full items-center gap-3 px-4 hover:bg-elevated"
    >
      <Icon size={18} className={missed ? "text-destructive" : "text-tertiary"} aria-label={missed ? "Missed call" : record.direction === "outbound" ? "Outgoing call" : "Incoming call"} />
      <div className="min-w-0 flex-1">
        <p className={`truncate text-sm font-medium ${missed ? "text-destructive" : "text-primary"}`}>{record.remote_name || "Unknown"}</p>
        <p className="truncate text-xs text-tertiary">{record.remote_uri}</p>
      </div>
      <div className="shrink-0 text-right">
        <p className="text-xs text-secondary">{formatDuration(record.duration_secs)}</p>
        <p className="text-xs text-tertiary">{formatClock(record.start_time)}</p>
      </div>
      {/* A server row has no record in the core to delete. */}
      {isServerRow(record) ? null : (
        <RowActions>
          <RowButton danger onClick={() => onDelete(record.id)}>
            Delete
          </RowButton>
        </RowActions>
      )}
    </div>
  );
});
