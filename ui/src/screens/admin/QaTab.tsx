import { ClipboardList } from "lucide-react";
import { Pill } from "../../components/admin/Pill";
import { StatTiles } from "../../components/admin/StatTile";
import { formatAdminTime, text } from "../../components/admin/format";
import { decimalOr, scorecardTotals, scoreTone, withSipScheme } from "./adminRules";
import { resourceTab } from "./ResourceEditor";

export const SCORECARDS_NOT_REFRESHED = "Scorecard saved, but the list could not be refreshed";

export const QaTab = resourceTab({
  endpoint: "qa/scorecards", title: "New Scorecard", icon: ClipboardList,
  summary: (rows) => {
    const t = scorecardTotals(rows);
    return <StatTiles className="grid-cols-3" tiles={[["Total Reviews", t.total], ["Avg Score %", t.averagePercent], ["Agents Reviewed", t.agents]]} />;
  },
  listTitle: "Recent Scorecards",
  columns: ["Date", "Agent", "Reviewer", "Score", "Comments"],
  row: (c) => [
    formatAdminTime(c.created_at),
    text(c.agent_uri),
    text(c.reviewer_uri),
    <Pill tone={scoreTone(c)}>{`${text(c.total_score)}/${text(c.max_score)}`}</Pill>,
    text(c.comments),
  ],
  empty: "No scorecards",
  fields: [
    { label: "Call ID", key: "call_id" },
    { label: "Agent SIP URI", key: "agent_uri" },
    { label: "Score", key: "score", type: "number" },
    { label: "Max Score", key: "max", type: "number", initial: "100", keep: true },
  ],
  transform: (v) => ({
    call_id: v.call_id,
    agent_uri: withSipScheme(String(v.agent_uri)),
    scores: {},
    total_score: decimalOr(String(v.score), 0, false),
    max_score: decimalOr(String(v.max), 100, true),
    comments: "",
  }),
  action: "Score",
  created: "Scorecard saved",
  createFixedFailure: true,
  notRefreshed: SCORECARDS_NOT_REFRESHED,
  actions: [],
});
