import { useEffect, useRef, useState } from "react";
import { Pill, type Tone } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { StatTile } from "../../components/admin/StatTile";
import { figure, formatAdminTime, list, num, record, text } from "../../components/admin/format";
import { viaCore } from "./adminApi";
import { latestGate, slaLine, slaMet, waitText } from "./adminRules";
import { seg } from "../../server/url";
import type { AdminTabProps } from "./tabProps";

type Rec = Record<string, unknown>;
export const WALLBOARD_INTERVAL_MS = 5000;

const AGENT_TILES: [string, string][] = [
  ["Agents Available", "available"],
  ["On Call", "on_call"],
  ["Wrap Up", "wrap_up"],
  ["On Break", "on_break"],
  ["Offline", "offline"],
];
const QUEUE_FIGURES: [string, string, string?][] = [
  ["Waiting", "calls_waiting"],
  ["Active", "calls_active"],
  ["Available", "agents_available"],
  ["Longest Wait", "longest_wait_secs", "s"],
  ["Answered", "calls_answered"],
  ["Abandoned", "calls_abandoned"],
];

const wallboardStateTone = (s: unknown): Tone => (s === "available" ? "success" : s === "on_call" ? "red" : s === "wrap_up" ? "yellow" : "neutral");

export function WallboardTab({ session }: AdminTabProps) {
  const [board, setBoard] = useState<Rec | null>(null);
  const [callers, setCallers] = useState<Record<string, Rec[]>>({});
  const [callbacks, setCallbacks] = useState<Record<string, Rec[]>>({});
  const gate = useRef(latestGate());

  useEffect(() => {
    let alive = true;
    // Each queue's lists follow their own latest reply, like the board itself.
    const gates = new Map<string, ReturnType<typeof latestGate>>();
    const perQueue = (queueId: string, kind: "callers" | "callbacks", set: typeof setCallers) => {
      const key = `${kind}:${queueId}`;
      if (!gates.has(key)) gates.set(key, latestGate());
      const accept = gates.get(key)!.begin();
      viaCore<unknown>(session, `/v1/queues/${seg(queueId)}/${kind}`).then(
        (reply) => alive && accept(() => set((m) => ({ ...m, [queueId]: list<unknown>(reply).map(record) }))),
        // Callers from an older poll would show people who may have left the queue.
        () => alive && accept(() => set((m) => ({ ...m, [queueId]: [] }))),
      );
    };
    const poll = () => {
      const accept = gate.current.begin();
      viaCore<unknown>(session, "/v1/wallboard").then(
        (reply) => {
          const next = record(reply);
          if (!alive || Object.keys(next).length === 0) return;
          if (!accept(() => setBoard(next))) return;
          for (const raw of list<unknown>(next.queues)) {
            const q = record(raw);
            if (q.queue_id == null) continue;
            const id = String(q.queue_id);
            if ((num(q.calls_waiting) ?? 0) > 0) perQueue(id, "callers", setCallers);
            perQueue(id, "callbacks", setCallbacks);
          }
        },
        () => {},
      );
    };
    poll();
    const timer = setInterval(poll, WALLBOARD_INTERVAL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [session]);

  if (!board) return <p className="p-4 text-sm text-tertiary">Loading wallboard...</p>;
  const agents = record(board.agents);
  const now = Date.now();
  return (
    <div data-testid="wallboard" className="flex flex-col gap-3">
      <div className="grid grid-cols-2 gap-2 md:grid-cols-5">
        {AGENT_TILES.map(([label, key]) => (
          <StatTile key={key} label={label} value={num(agents[key]) ?? 0} />
        ))}
      </div>
      {list<unknown>(board.queues).map((raw, i) => {
        const q = record(raw);
        const id = String(q.queue_id ?? i);
        const waiting = (num(q.calls_waiting) ?? 0) > 0;
        const qCallers = callers[id] ?? [];
        const qCallbacks = callbacks[id] ?? [];
        return (
          <section key={id} data-queue={id} className="flex flex-col gap-2 rounded-lg border border-border-subtle bg-surface p-3">
            <div className="flex items-center gap-2">
              <span className={`h-2 w-2 rounded-full ${waiting ? "animate-status-pulse bg-warning" : "bg-success"}`} />
              <h3 className="text-sm font-semibold text-primary">{text(q.queue_name)}</h3>
              <span data-testid="sla" className={`ml-auto text-xs ${slaMet(q) ? "text-success" : "text-destructive"}`}>
                {slaLine(q)}
              </span>
            </div>
            <div className="grid grid-cols-3 gap-2 md:grid-cols-6">
              {QUEUE_FIGURES.map(([label, key, suffix]) => (
                <StatTile key={key} label={label} value={figure(q[key], suffix)} />
              ))}
            </div>
            {waiting && qCallers.length ? (
              <SimpleTable
                title="Callers in Queue"
                columns={["Position", "Caller", "Wait Time"]}
                rows={qCallers.map((c, n) => [text(c.position, String(n + 1)), text(c.caller_uri, "") || text(c.caller), waitText(c.entered_at, now)])}
              />
            ) : null}
            {qCallbacks.length ? (
              <SimpleTable
                title="Pending Callbacks"
                columns={["Caller", "Callback #", "Position", "Status", "Requested At"]}
                rows={qCallbacks.map((c) => [
                  text(c.caller_uri, "") || text(c.caller),
                  text(c.callback_number),
                  text(c.position),
                  text(c.status),
                  typeof c.requested_at === "string" ? formatAdminTime(c.requested_at) : "-",
                ])}
              />
            ) : null}
          </section>
        );
      })}
      <SimpleTable
        title="Agent Status"
        columns={["Agent", "Role", "State", "Since", "Calls"]}
        rows={list<unknown>(board.agent_list).map((raw) => {
          const a = record(raw);
          return [
            text(a.display_name, "") || text(a.user_sip_uri),
            text(a.role),
            <Pill tone={wallboardStateTone(a.state)}>{text(a.state)}</Pill>,
            typeof a.state_since === "string" ? formatAdminTime(a.state_since) : "-",
            figure(a.total_calls),
          ];
        })}
      />
    </div>
  );
}
