import { ClipboardList } from "lucide-react";
import { useState } from "react";
import { FormField } from "../../components/admin/FormField";
import { FormSection, SectionHeader } from "../../components/admin/FormSection";
import { Pill } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { StatTile } from "../../components/admin/StatTile";
import { formatAdminTime, list, record, text } from "../../components/admin/format";
import { toast } from "../../components/toast";
import { runChange, useServerRead, viaCore } from "./adminApi";
import { decimalOr, scorecardTotals, scoreTone, withSipScheme } from "./adminRules";
import type { AdminTabProps } from "./tabProps";

export const SCORECARDS_NOT_REFRESHED = "Scorecard saved, but the list could not be refreshed";

export function QaTab({ session }: AdminTabProps) {
  const [callId, setCallId] = useState("");
  const [agent, setAgent] = useState("");
  const [score, setScore] = useState("");
  const [max, setMax] = useState("100");
  const cards = useServerRead(`${session.baseUrl}|${session.token}`, () => viaCore<unknown>(session, "/v1/qa/scorecards"));
  const rows = list<unknown>(cards.data).map(record);
  const totals = scorecardTotals(rows);

  const create = async () => {
    const body = {
      call_id: callId,
      agent_uri: withSipScheme(agent),
      scores: {},
      total_score: decimalOr(score, 0, false),
      max_score: decimalOr(max, 100, true),
      comments: "",
    };
    if (!(await runChange(() => viaCore(session, "/v1/qa/scorecards", "POST", body), "Failed", { fixedFailure: true, success: "Scorecard saved" }))) return;
    // The scorecard is stored: empty the form so it is not sent twice, whatever the re-read does.
    setCallId("");
    setAgent("");
    setScore("");
    if (!(await cards.reload())) toast({ type: "warning", title: SCORECARDS_NOT_REFRESHED });
  };

  return (
    <>
      <div className="grid grid-cols-3 gap-2">
        <StatTile label="Total Reviews" value={totals.total} />
        <StatTile label="Avg Score %" value={totals.averagePercent} />
        <StatTile label="Agents Reviewed" value={totals.agents} />
      </div>
      <FormSection
        icon={ClipboardList}
        title="New Scorecard"
        action="Score"
        onSubmit={create}
        fields={
          <>
            <FormField label="Call ID" value={callId} onChange={setCallId} />
            <FormField label="Agent SIP URI" value={agent} onChange={setAgent} />
            <FormField label="Score" type="number" value={score} onChange={setScore} />
            <FormField label="Max Score" type="number" value={max} onChange={setMax} />
          </>
        }
      />
      <section className="flex flex-col gap-2">
        <SectionHeader icon={ClipboardList} title="Recent Scorecards" />
        <SimpleTable
          columns={["Date", "Agent", "Reviewer", "Score", "Comments"]}
          empty="No scorecards"
          cellWidth={200}
          rows={rows.map((c) => [
            formatAdminTime(c.created_at),
            text(c.agent_uri),
            text(c.reviewer_uri),
            <Pill tone={scoreTone(c)}>{`${text(c.total_score)}/${text(c.max_score)}`}</Pill>,
            text(c.comments),
          ])}
        />
      </section>
    </>
  );
}
