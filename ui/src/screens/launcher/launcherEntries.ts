import type { TabId } from "../../stores/uiStore";
import type { DirectoryUser, PresenceMap } from "../../shared/directory";

export type LauncherEntry =
  | { id: string; label: string; category: "Navigation"; tab: TabId }
  | { id: string; label: string; category: "Contacts"; sipUri: string };

export const NAVIGATION_ENTRIES: LauncherEntry[] = [
  { id: "open-dialpad", label: "Open Dialpad", category: "Navigation", tab: "dialpad" },
  { id: "open-chat", label: "Open Chat", category: "Navigation", tab: "chat" },
  { id: "open-people", label: "Open People", category: "Navigation", tab: "people" },
  { id: "open-files", label: "Open Files", category: "Navigation", tab: "files" },
  { id: "open-recent", label: "Recent Calls", category: "Navigation", tab: "recent" },
  { id: "open-admin", label: "Admin Panel", category: "Navigation", tab: "admin" },
  { id: "open-settings", label: "Open Settings", category: "Navigation", tab: "settings" },
  { id: "open-audio", label: "Audio Settings", category: "Navigation", tab: "settings" },
  { id: "open-server", label: "Server Settings", category: "Navigation", tab: "settings" },
];

/** One "Call …" entry per contact that can be called, then the navigation entries. */
export function launcherEntries(contacts: DirectoryUser[], presence: PresenceMap): LauncherEntry[] {
  const calls: LauncherEntry[] = contacts
    .filter((u) => u.sip_uri.trim() !== "")
    .map((u) => {
      const status = presence[u.sip_uri]?.status;
      return {
        id: `call-${u.id}`,
        label: `Call ${u.display_name || u.sip_uri}${status ? ` (${status})` : ""}`,
        category: "Contacts",
        sipUri: u.sip_uri,
      };
    });
  return [...calls, ...NAVIGATION_ENTRIES];
}

/** Entries whose label holds the query as typed, ignoring case; a blank query keeps all. */
export function filterEntries(entries: LauncherEntry[], query: string): LauncherEntry[] {
  if (query.trim() === "") return entries;
  const q = query.toLowerCase();
  return entries.filter((e) => e.label.toLowerCase().includes(q));
}

/** The selection kept inside a list of `count` entries (0 when the list is empty). */
export function clampSelection(selected: number, count: number): number {
  return Math.max(0, Math.min(selected, count - 1));
}
