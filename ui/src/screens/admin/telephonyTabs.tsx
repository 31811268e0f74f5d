// The telephony tabs that are lists of one resource, declared over ResourceEditor.
import { Activity, RadioTower, Users } from "lucide-react";
import { joined, list, record, text } from "../../components/admin/format";
import { choices } from "../../components/form";
import { orNull, splitList, wholeOr, withSipScheme } from "./adminRules";
import { removal, resourceTab, type EditorField, type EditorValues } from "./ResourceEditor";

const str = (v: EditorValues[string]) => String(v ?? "");
const WEEKDAY = { open: "09:00", close: "17:00" };

/** How calls are shared out: the first choice to start with, kept from one creation to the next. */
const NAME: EditorField = { label: "Name", key: "name" };
const EXTENSION: EditorField = { label: "Extension", key: "extension" };
const strategy = (...options: [string, string][]): EditorField => ({ label: "Strategy", key: "strategy", initial: options[0][0], keep: true, choices: choices(...options) });

export const HoursTab = resourceTab({
  endpoint: "business-hours", title: "Business Hours", icon: Activity,
  columns: ["Name", "Timezone", "After Hours"],
  row: (r) => [text(r.name), text(r.timezone), text(r.after_hours_destination, "voicemail")],
  fields: [NAME, { label: "Timezone", key: "timezone", initial: "America/New_York" }, { label: "After Hours Destination", key: "after_hours_destination" }],
  extra: { schedule: { mon: WEEKDAY, tue: WEEKDAY, wed: WEEKDAY, thu: WEEKDAY, fri: WEEKDAY } },
});

export const HolidaysTab = resourceTab({
  endpoint: "holidays", title: "Holidays", icon: Activity,
  columns: ["Name", "Date", "Recurring", "Destination"],
  row: (r) => [text(r.name), text(r.date), r.recurring ? "Yes" : "No", text(r.destination)],
  fields: [NAME, { label: "Date (YYYY-MM-DD)", key: "date" }, { label: "Destination", key: "destination" }],
  extra: { recurring: false },
});

export const PagingTab = resourceTab({
  endpoint: "paging-groups", title: "Paging Groups", icon: RadioTower,
  columns: ["Name", "Extension", "Members"],
  row: (r) => [text(r.name), text(r.extension), joined(r.members, "")],
  fields: [NAME, EXTENSION, { label: "Members (comma-separated)", key: "members_csv" }],
  transform: ({ members_csv, ...rest }) => ({ ...rest, members: splitList(str(members_csv)) }),
});

export const RingGroupsTab = resourceTab({
  endpoint: "ring-groups", title: "Ring Groups", icon: Users,
  columns: ["Name", "Extension", "Strategy", "Members", "Fallback"],
  row: (r) => [text(r.name), text(r.extension), text(r.strategy), joined(r.members, ""), text(r.fallback_uri)],
  fields: [
    NAME,
    EXTENSION,
    strategy(["simultaneous", "Ring All"], ["sequential", "Sequential"], ["random", "Random"]),
    { label: "Members (SIP URIs)", key: "members" },
    { label: "Fallback URI", key: "fallback_uri", optional: true },
  ],
  transform: (v) => ({
    name: v.name,
    extension: withSipScheme(str(v.extension)),
    strategy: v.strategy,
    members: splitList(str(v.members)).map(withSipScheme),
    fallback_uri: orNull(str(v.fallback_uri)),
  }),
  created: "Ring group created",
  actions: [removal("Delete", "Ring group deleted")],
  empty: "No ring groups",
});

export const QueuesTab = resourceTab({
  endpoint: "queues", title: "Call Queues (ACD)", icon: Users,
  columns: ["Name", "Extension", "Strategy", "Agents", "Overflow"],
  row: (r) => [
    text(r.name),
    text(r.extension),
    text(r.strategy),
    joined(list<unknown>(r.agents).map((a) => record(a).agent_uri), ""),
    text(r.overflow_destination),
  ],
  fields: [
    NAME,
    EXTENSION,
    strategy(["round_robin", "Round Robin"], ["longest_idle", "Longest Idle"], ["ring_all", "Ring All"], ["random", "Random"], ["skills_based", "Skills Based"]),
    { label: "Agents (SIP URIs)", key: "agents" },
    { label: "Overflow", key: "overflow_destination", optional: true },
    { label: "Callback enabled", key: "callback_enabled", checkbox: true },
    { label: "Callback threshold (s)", key: "callback_threshold_secs", initial: "120", optional: true },
    { label: "SLA target (s)", key: "sla_target_secs", initial: "20", optional: true },
  ],
  transform: (v) => ({
    name: v.name,
    extension: withSipScheme(str(v.extension)),
    strategy: v.strategy,
    agents: splitList(str(v.agents)).map((a) => ({ agent_uri: withSipScheme(a) })),
    overflow_destination: orNull(str(v.overflow_destination)),
    callback_enabled: v.callback_enabled === true,
    callback_threshold_secs: wholeOr(str(v.callback_threshold_secs), 120),
    sla_target_secs: wholeOr(str(v.sla_target_secs), 20),
  }),
  created: "Queue created",
  actions: [removal("Delete", "Queue deleted", "Failed")],
  empty: "No queues",
});

export const VipTab = resourceTab({
  endpoint: "vip-callers", title: "VIP Callers", icon: Users,
  formColumns: 6,
  columns: ["Pattern", "Priority", "Label", "Queue Override", "Agent Override"],
  row: (r) => [text(r.pattern), text(r.priority), text(r.label), text(r.queue_override), text(r.agent_override)],
  fields: [
    { label: "Pattern", key: "pattern" },
    { label: "Priority", key: "priority", type: "number", initial: "10", optional: true },
    { label: "Label", key: "label" },
    { label: "Queue Override", key: "queue_override", optional: true },
    { label: "Agent Override", key: "agent_override", optional: true },
  ],
  transform: (v) => ({
    pattern: v.pattern,
    priority: wholeOr(str(v.priority), 10),
    label: v.label,
    queue_override: orNull(str(v.queue_override)),
    agent_override: orNull(str(v.agent_override)),
  }),
  created: "VIP caller added",
  actions: [removal("Delete", "VIP caller removed", "Failed")],
  empty: "No VIP callers",
});
