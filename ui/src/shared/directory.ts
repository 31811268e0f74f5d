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

const byName = new Intl.Collator(undefined).compare;

/** The directory in name order, in the locale's order; kept while only presence changes. */
export function sortByName(users: DirectoryUser[]): DirectoryUser[] {
  return [...users].sort((a, b) => byName(a.display_name, b.display_name));
}

/**
 * Online first, then everyone else; each group by name. A presence change only moves people
 * between the two groups, so the name order is kept and split again in one pass.
 */
export function onlineFirst(named: DirectoryUser[], map: PresenceMap): DirectoryUser[] {
  const online: DirectoryUser[] = [];
  const rest: DirectoryUser[] = [];
  for (const u of named) (statusOf(map, u.sip_uri) === "online" ? online : rest).push(u);
  return online.length === 0 ? named : online.concat(rest);
}

export function sortPeople(users: DirectoryUser[], map: PresenceMap): DirectoryUser[] {
  return onlineFirst(sortByName(users), map);
}

// Each user's lower-cased name and address, made once per user record rather than per keystroke.
const searchTexts = new WeakMap<DirectoryUser, string>();
function searchTextOf(u: DirectoryUser): string {
  let t = searchTexts.get(u);
  if (t === undefined) {
    t = personSearchText(u);
    searchTexts.set(u, t);
  }
  return t;
}

/** What a search of the directory looks in: the name and the address, lower-cased. */
export function personSearchText(u: DirectoryUser): string {
  return `${u.display_name.toLowerCase()}\n${u.sip_uri.toLowerCase()}`;
}

/** Users whose name or SIP URI holds the text, ignoring case; a blank text keeps everyone. */
export function filterPeople(users: DirectoryUser[], query: string): DirectoryUser[] {
  const q = query.trim().toLowerCase();
  if (!q) return users;
  return users.filter((u) => searchTextOf(u).includes(q));
}

export function presenceCounts(users: DirectoryUser[], map: PresenceMap): { online: number; total: number } {
  return { online: users.filter((u) => statusOf(map, u.sip_uri) !== "offline").length, total: users.length };
}
