import { directRequest } from "./directRequest";
import type { ServerLink } from "./link";

export const ADMIN_SNAPSHOT_PATHS = {
  users: "/v1/users",
  sipAccounts: "/v1/sip/accounts",
  registrations: "/v1/sip/registrations",
  dialogs: "/v1/sip/dialogs",
  conferences: "/v1/conferences",
  calls: "/v1/calls",
  mediaConfig: "/v1/media/config",
  files: "/v1/files",
  routingRules: "/v1/routing/rules",
  auditEvents: "/v1/admin/audit",
  subscriptions: "/v1/sip/subscriptions",
  notifications: "/v1/sip/notifications",
  presence: "/v1/presence",
} as const;

export type AdminSnapshot = Record<keyof typeof ADMIN_SNAPSHOT_PATHS, unknown>;

/** All 13 reads start together; the first failure fails the whole load (a 401 tells the link). */
export async function loadAdminSnapshot(link: ServerLink): Promise<AdminSnapshot> {
  const keys = Object.keys(ADMIN_SNAPSHOT_PATHS) as (keyof typeof ADMIN_SNAPSHOT_PATHS)[];
  const values = await Promise.all(keys.map((k) => directRequest(link, ADMIN_SNAPSHOT_PATHS[k])));
  return Object.fromEntries(keys.map((k, i) => [k, values[i]])) as AdminSnapshot;
}
