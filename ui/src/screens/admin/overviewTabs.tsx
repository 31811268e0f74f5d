// The read-only tabs over the snapshot: Overview, Media, Calls and Audit.
import { formatAdminTime, joined, list, record, text } from "../../components/admin/format";
import { Pill } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { elapsedSince, presenceForOverview } from "./adminRules";
import type { AdminTabProps } from "./tabProps";

export function OverviewTab({ snapshot }: AdminTabProps) {
  const s = snapshot;
  return (
    <div className="grid grid-cols-1 gap-3 xl:grid-cols-2">
      <SimpleTable
        title="User presence"
        columns={["User", "Status", "Note"]}
        rows={presenceForOverview(s?.presence).map((p) => [text(p.sip_uri), text(p.status), text(p.note)])}
      />
      <SimpleTable
        title="Recent registrations"
        columns={["AOR", "Contact", "Source"]}
        rows={(s?.registrations ?? []).slice(0, 6).map((r) => [text(r.aor), text(r.contact), text(r.source)])}
      />
      <SimpleTable
        title="Active routing"
        columns={["Priority", "Rule", "Target"]}
        rows={(s?.routingRules ?? []).slice(0, 6).map((r) => [text(r.priority), text(r.name), r.enabled ? text(r.target) : "disabled"])}
      />
      <SimpleTable
        title="Active subscriptions"
        columns={["Subscriber", "Target", "Event", "Expires"]}
        rows={(s?.subscriptions ?? []).slice(0, 6).map((r) => [text(r.subscriber), text(r.target), text(r.event), formatAdminTime(r.expires_at)])}
      />
    </div>
  );
}

export function MediaTab({ snapshot }: AdminTabProps) {
  const m = snapshot?.mediaConfig ?? {};
  const turn = record(m.turn);
  const hasTurn = typeof m.turn === "object" && m.turn !== null;
  return (
    <div className="grid grid-cols-1 gap-3 xl:grid-cols-2">
      <SimpleTable
        title="NAT traversal"
        columns={["Setting", "Value"]}
        rows={[
          ["ICE", m.ice_enabled ? "enabled" : "disabled"],
          ["STUN failure policy", m.stun_ignore_failure === true ? "ignore failures" : "fail startup"],
          ["STUN servers", joined(m.stun_servers, "not configured")],
        ]}
      />
      <SimpleTable
        title="TURN relay"
        columns={["Setting", "Value"]}
        rows={[
          ["Server", hasTurn ? text(turn.server, "not configured") : "not configured"],
          ["Transport", text(turn.transport)],
          ["Username", text(turn.username)],
          ["Realm", text(turn.realm)],
        ]}
      />
    </div>
  );
}

const LIVE = new Set(["ringing", "active", "held"]);
const SHOWN_DIALOGS = new Set(["ringing", "routing", "held"]);
const ENDED = new Set(["ended", "failed"]);

function callStatusPill(status: unknown) {
  if (status === "active") return <Pill tone="success">In Progress</Pill>;
  if (status === "ringing") return <Pill tone="warning">Ringing</Pill>;
  return <Pill tone="accent">On Hold</Pill>;
}

export function CallsTab({ snapshot }: AdminTabProps) {
  const calls = snapshot?.calls ?? [];
  const live = calls.filter((c) => LIVE.has(String(c.status)));
  const dialogs = (snapshot?.dialogs ?? []).filter((d) => SHOWN_DIALOGS.has(String(d.status)));
  const ended = calls.filter((c) => ENDED.has(String(c.status)));
  return (
    <>
      <SimpleTable
        title={
          <span className="flex items-center gap-2">
            <span className={`h-2 w-2 rounded-full ${live.length ? "animate-status-pulse bg-success" : "bg-tertiary"}`} />
            Live Calls <span className="font-normal text-tertiary">({live.length} active)</span>
          </span>
        }
        columns={["Caller", "Callee(s)", "Media", "Status", "Duration"]}
        empty="No active calls"
        rows={live.map((c) => [
          text(c.caller),
          joined(c.callees),
          <span className="flex gap-1">
            {list<unknown>(c.media).map((m, i) => (
              <Pill key={i} tone="accent">
                {String(m)}
              </Pill>
            ))}
          </span>,
          callStatusPill(c.status),
          elapsedSince(c.updated_at, Date.now()),
        ])}
      />
      <SimpleTable
        title={
          <>
            Active SIP Dialogs <span className="font-normal text-tertiary">({dialogs.length})</span>
          </>
        }
        columns={["Call-ID", "From", "To", "Status", "Media"]}
        empty="No active dialogs"
        rows={dialogs.map((d) => [
          <span className="block max-w-[120px] truncate font-mono">{text(d.call_id)}</span>,
          text(d.from_uri),
          text(d.to_uri),
          <Pill tone={d.status === "ringing" ? "warning" : d.status === "held" ? "accent" : "neutral"}>{text(d.status)}</Pill>,
          joined(d.media_types),
        ])}
      />
      {ended.length ? (
        <SimpleTable
          title={`Recent ended calls (${ended.length})`}
          columns={["Caller", "Callees", "Status", "Ended"]}
          rows={ended.slice(0, 20).map((c) => [text(c.caller), joined(c.callees), text(c.status), formatAdminTime(c.updated_at)])}
        />
      ) : null}
    </>
  );
}

export function AuditTab({ snapshot }: AdminTabProps) {
  return (
    <SimpleTable
      title="Audit log"
      columns={["Time", "Principal", "Action", "Target"]}
      rows={(snapshot?.auditEvents ?? []).slice(0, 100).map((e) => [formatAdminTime(e.created_at), text(e.principal), text(e.action), text(e.target)])}
    />
  );
}
