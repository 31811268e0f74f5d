import { ClipboardList } from "lucide-react";
import { Pill } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { StatTiles } from "../../components/admin/StatTile";
import { figure, formatAdminTime, list, record, text } from "../../components/admin/format";
import { SectionHeader } from "../../components/form";
import { useServerRead, viaCore } from "./adminApi";
import { cdrTotals } from "./adminRules";
import type { AdminTabProps } from "./tabProps";

export const dispositionTone = (d: unknown) => (d === "answered" ? "success" : d === "voicemail" ? "accent" : "destructive");

export function CdrTab({ session }: AdminTabProps) {
  const cdrs = useServerRead(`${session.baseUrl}|${session.token}`, () => viaCore<unknown>(session, "/v1/cdrs?limit=200"));
  const rows = list<unknown>(cdrs.data).map(record);
  const t = cdrTotals(rows);
  return (
    <>
      <StatTiles className="grid-cols-2 md:grid-cols-4" tiles={[["Total Calls", t.total], ["Answered", t.answered], ["Missed", t.missed], ["Avg Duration (s)", t.averageDuration]]} />
      <section className="flex flex-col gap-2">
        <SectionHeader icon={ClipboardList} title="Call Detail Records" />
        <SimpleTable
          columns={["Time", "Caller", "Callee", "Direction", "Duration", "Disposition", "Queue"]}
          rows={rows.map((r) => [
            formatAdminTime(r.start_time),
            text(r.caller_uri),
            text(r.callee_uri),
            text(r.direction),
            figure(r.duration_secs, "s"),
            <Pill tone={dispositionTone(r.disposition)}>{text(r.disposition)}</Pill>,
            text(r.queue_name),
          ])}
        />
      </section>
    </>
  );
}
