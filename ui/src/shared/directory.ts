// The organisation's directory as the Zuvo server returns it, made safe to show: a reply
// may miss fields or hold nulls, and none of that may break sorting or searching.
import type { ServerLink } from "../server/link";
import { zuvoServerGetUsers } from "../server/serverCalls";
import { asRecords, asText as text } from "../server/replyFields";
import type { PresenceRecord } from "../stores/presenceStore";

export interface DirectoryUser {
  id: string;
  display_name: string;
  sip_uri: string;
  matrix_user_id: string | null;
}

/** The reply's users; anything that is not a list counts as an empty one. */
export function normalizeUsers(reply: unknown): DirectoryUser[] {
  return asRecords(reply).map((u) => ({
      id: text(u.id),
      display_name: text(u.display_name),
      sip_uri: text(u.sip_uri),
      matrix_user_id: text(u.matrix_user_id) || null,
    }));
}

export async function fetchDirectory(link: ServerLink): Promise<DirectoryUser[]> {
  return normalizeUsers(await zuvoServerGetUsers(link));
}

export type PresenceMap = Record<string, PresenceRecord>;

/** A user without a presence record counts as offline. */
export function presenceOf(map: PresenceMap, sipUri: string): PresenceRecord | undefined {
  return sipUri ? map[sipUri] : undefined;
}

export function statusOf(map: PresenceMap, sipUri: string): string {
  return presenceOf(map, sipUri)?.status || "offline";
}

export const STATUS_LABELS: Record<string, string> = {
  online: "Online",
  busy: "Busy",
  on_call: "On a call",
  away: "Away",
  dnd: "Do Not Disturb",
  offline: "Offline",
};

export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? STATUS_LABELS.offline;
}

/** Online first, then everyone else; each group by name in the locale's order. */
export function sortPeople(users: DirectoryUser[], map: PresenceMap): DirectoryUser[] {
  const rank = (u: DirectoryUser) => (statusOf(map, u.sip_uri) === "online" ? 0 : 1);
  return [...users].sort((a, b) => rank(a) - rank(b) || a.display_name.localeCompare(b.display_name));
}

/** Users whose name or SIP URI holds the text, ignoring case; a blank text keeps everyone. */
export function filterPeople(users: DirectoryUser[], query: string): DirectoryUser[] {
  const q = query.trim().toLowerCase();
  if (!q) return users;
  return users.filter((u) => u.display_name.toLowerCase().includes(q) || u.sip_uri.toLowerCase().includes(q));
}

export function presenceCounts(users: DirectoryUser[], map: PresenceMap): { online: number; total: number } {
  return { online: users.filter((u) => statusOf(map, u.sip_uri) !== "offline").length, total: users.length };
}
