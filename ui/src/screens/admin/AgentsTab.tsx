import { Users } from "lucide-react";
import { useState } from "react";
import { Pill, type Tone } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { figure, formatAdminTime, joined, list, record, text } from "../../components/admin/format";
import { choices, Select } from "../../components/form";
import { runChange, useServerRead, viaCore } from "./adminApi";
import { splitKeepingBlanks, withSipScheme } from "./adminRules";
import { seg } from "../../server/url";
import { ResourceEditor, type ResourceDeclaration, type RowContext } from "./ResourceEditor";
import type { AdminTabProps } from "./tabProps";

export const AGENT_STATES = choices(
  ["available", "Available"],
  ["on_call", "On Call"],
  ["wrap_up", "Wrap Up"],
  ["break", "Break"],
  ["training", "Training"],
  ["offline", "Offline"],
);
export const AGENT_ROLES = choices(["agent", "Agent"], ["supervisor", "Supervisor"], ["qa", "QA"], ["admin", "Admin"]);

export function agentStateTone(state: unknown): Tone {
  switch (state) {
    case "available":
      return "success";
    case "on_call":
      return "red";
    case "wrap_up":
      return "yellow";
    case "break":
    case "training":
    case "meeting":
      return "accent";
    default:
      return "neutral";
  }
}

const roleTone = (role: unknown): Tone => (role === "supervisor" ? "accent" : role === "qa" ? "warning" : "neutral");

const AGENTS: Omit<ResourceDeclaration, "row"> = {
  endpoint: "agents",
  itemPath: (a) => seg(a.user_sip_uri),
  title: "Agent Profiles",
  icon: Users,
  columns: ["Agent", "Role", "State", "Calls", "Skills", "Actions"],
  empty: "No agents",
  fields: [
    { label: "SIP URI", key: "user_sip_uri" },
    { label: "Display Name", key: "display_name" },
    { label: "Role", key: "role", initial: "agent", keep: true, choices: AGENT_ROLES },
    { label: "Skills (comma-separated)", key: "skills" },
  ],
  transform: (v) => ({ user_sip_uri: withSipScheme(String(v.user_sip_uri)), role: v.role, display_name: v.display_name, skills: splitKeepingBlanks(String(v.skills)) }),
  created: "Agent profile created",
  actions: [],
};

export function AgentsTab(props: AdminTabProps) {
  const { session } = props;
  const [selected, setSelected] = useState<string | null>(null);
  const history = useServerRead(selected === null ? null : `${session.baseUrl}|${session.token}|${selected}`, async () =>
    list<unknown>(await viaCore<unknown>(session, `/v1/agents/${seg(selected)}/history`).catch(() => [])).slice(0, 10).map(record),
  );
  // The list is read again whatever the answer, so it shows the state the server holds.
  const row = (a: Record<string, unknown>, ctx: RowContext) => [
    <span className="flex flex-col">
      <span className="text-primary">{text(a.display_name, "") || text(a.user_sip_uri)}</span>
      <span className="text-[10px] text-tertiary">{text(a.user_sip_uri)}</span>
    </span>,
    <Pill tone={roleTone(a.role)}>{text(a.role)}</Pill>,
    <Pill tone={agentStateTone(a.state)}>{text(a.state)}</Pill>,
    figure(a.total_calls),
    joined(a.skills),
    <Select
      size="sm"
      label="Agent state"
      value={String(a.state ?? "")}
      onChange={(state) =>
        void runChange(() => ctx.send(`${ctx.path(a)}/transition`, "POST", { state, reason: null }), "Invalid state transition").then(() => {
          void ctx.reload();
          if (a.user_sip_uri === selected) void history.reload();
        })
      }
      // A state the server knows and the page does not offer still shows as the current one.
      choices={AGENT_STATES.some((s) => s.value === a.state) ? AGENT_STATES : [{ value: String(a.state ?? ""), label: text(a.state) }, ...AGENT_STATES]}
    />,
  ];
  return (
    <ResourceEditor
      {...props}
      {...AGENTS}
      row={row}
      selection={{ isSelected: (a) => a.user_sip_uri === selected, select: (a) => setSelected(String(a.user_sip_uri)) }}
    >
      {selected !== null ? (
        <SimpleTable
          title={`Agent History — ${selected}`}
          columns={["Time", "From", "To", "Reason", "Duration"]}
          empty="No history"
          rows={(history.data ?? []).map((h) => [
            typeof h.timestamp === "string" ? formatAdminTime(h.timestamp) : "-",
            text(h.from_state),
            text(h.to_state),
            text(h.reason),
            typeof h.duration_secs === "number" ? `${h.duration_secs}s` : "-",
          ])}
        />
      ) : null}
    </ResourceEditor>
  );
}
