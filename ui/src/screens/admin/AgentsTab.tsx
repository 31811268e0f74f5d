import { Users } from "lucide-react";
import { useState } from "react";
import { FormField, Select, SelectField } from "../../components/admin/FormField";
import { FormSection } from "../../components/admin/FormSection";
import { Pill, type Tone } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { figure, formatAdminTime, joined, list, record, text } from "../../components/admin/format";
import { runChange, useServerRead, viaCore } from "./adminApi";
import { seg, splitKeepingBlanks, withSipScheme } from "./adminRules";
import type { AdminTabProps } from "./tabProps";

type Rec = Record<string, unknown>;

export const AGENT_STATES = [
  { value: "available", label: "Available" },
  { value: "on_call", label: "On Call" },
  { value: "wrap_up", label: "Wrap Up" },
  { value: "break", label: "Break" },
  { value: "training", label: "Training" },
  { value: "offline", label: "Offline" },
];
export const AGENT_ROLES = [
  { value: "agent", label: "Agent" },
  { value: "supervisor", label: "Supervisor" },
  { value: "qa", label: "QA" },
  { value: "admin", label: "Admin" },
];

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

export function AgentsTab({ session }: AdminTabProps) {
  const [uri, setUri] = useState("");
  const [name, setName] = useState("");
  const [role, setRole] = useState("agent");
  const [skills, setSkills] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const agents = useServerRead(`${session.baseUrl}|${session.token}`, () => viaCore<unknown>(session, "/v1/agents"));
  const history = useServerRead(selected === null ? null : `${session.baseUrl}|${session.token}|${selected}`, async () =>
    list<unknown>(await viaCore<unknown>(session, `/v1/agents/${seg(selected)}/history`).catch(() => [])).slice(0, 10).map(record),
  );
  const rows = list<unknown>(agents.data).map(record);

  const create = async () => {
    const body = { user_sip_uri: withSipScheme(uri), role, display_name: name, skills: splitKeepingBlanks(skills) };
    if (await runChange(() => viaCore(session, "/v1/agents", "POST", body), "Failed", { success: "Agent profile created" })) {
      setUri("");
      setName("");
      setSkills("");
      void agents.reload();
    }
  };
  const transition = async (a: Rec, state: string) => {
    await runChange(() => viaCore(session, `/v1/agents/${seg(a.user_sip_uri)}/transition`, "POST", { state, reason: null }), "Invalid state transition");
    void agents.reload();
    if (selected === a.user_sip_uri) void history.reload();
  };

  return (
    <>
      <FormSection
        icon={Users}
        title="Agent Profiles"
        action="Create"
        onSubmit={create}
        fields={
          <>
            <FormField label="SIP URI" value={uri} onChange={setUri} />
            <FormField label="Display Name" value={name} onChange={setName} />
            <SelectField label="Role" value={role} onChange={setRole} choices={AGENT_ROLES} />
            <FormField label="Skills (comma-separated)" value={skills} onChange={setSkills} />
          </>
        }
      >
        <SimpleTable
          columns={["Agent", "Role", "State", "Calls", "Skills", "Actions"]}
          empty="No agents"
          selectedRow={rows.findIndex((a) => a.user_sip_uri === selected)}
          onRowClick={(i) => setSelected(String(rows[i].user_sip_uri))}
          rows={rows.map((a) => [
            <span className="flex flex-col">
              <span className="text-primary">{text(a.display_name, "") || text(a.user_sip_uri)}</span>
              <span className="text-[10px] text-tertiary">{text(a.user_sip_uri)}</span>
            </span>,
            <Pill tone={roleTone(a.role)}>{text(a.role)}</Pill>,
            <Pill tone={agentStateTone(a.state)}>{text(a.state)}</Pill>,
            figure(a.total_calls),
            joined(a.skills),
            <Select
              small
              label="Agent state"
              value={String(a.state ?? "")}
              onChange={(state) => void transition(a, state)}
              // A state the server knows and the page does not offer still shows as the current one.
              choices={AGENT_STATES.some((s) => s.value === a.state) ? AGENT_STATES : [{ value: String(a.state ?? ""), label: text(a.state) }, ...AGENT_STATES]}
            />,
          ])}
        />
      </FormSection>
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
    </>
  );
}
