import { list, record } from "../../components/admin/format";
import type { ServerLink } from "../../server/link";
import { loadAdminSnapshot } from "../../server/adminSnapshot";
import { isOnline } from "./adminRules";

type Rec = Record<string, unknown>;

/** The snapshot as the tabs use it: every list a list and the media settings a record, whatever came. */
export interface Snapshot {
  users: Rec[];
  sipAccounts: Rec[];
  registrations: Rec[];
  dialogs: Rec[];
  conferences: Rec[];
  calls: Rec[];
  mediaConfig: Rec;
  files: Rec[];
  routingRules: Rec[];
  auditEvents: Rec[];
  subscriptions: Rec[];
  notifications: Rec[];
  presence: Rec[];
}

export function normaliseSnapshot(raw: Partial<Record<keyof Snapshot, unknown>>): Snapshot {
  const l = (k: keyof Snapshot) => list<unknown>(raw[k]).map(record);
  return {
    users: l("users"),
    sipAccounts: l("sipAccounts"),
    registrations: l("registrations"),
    dialogs: l("dialogs"),
    conferences: l("conferences"),
    calls: l("calls"),
    mediaConfig: record(raw.mediaConfig),
    files: l("files"),
    routingRules: l("routingRules"),
    auditEvents: l("auditEvents"),
    subscriptions: l("subscriptions"),
    notifications: l("notifications"),
    presence: l("presence"),
  };
}

/** The thirteen reads, all at once, as the tabs use them; the first failure fails the load. */
export async function readSnapshot(link: ServerLink): Promise<Snapshot> {
  return normaliseSnapshot(await loadAdminSnapshot(link));
}

export function counters(s: Snapshot | null): [string, number][] {
  return [
    ["Users", s?.users.length ?? 0],
    ["SIP accounts", s?.sipAccounts.length ?? 0],
    ["Registered", s?.registrations.length ?? 0],
    ["Online", s ? s.presence.filter(isOnline).length : 0],
    ["Routes", s?.routingRules.length ?? 0],
    ["Calls", s?.calls.length ?? 0],
    ["Conferences", s?.conferences.length ?? 0],
    ["Subscriptions", s?.subscriptions.length ?? 0],
  ];
}
