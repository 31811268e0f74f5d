// The page's one English catalogue: only the tab labels go through it; every other text is fixed
// in its screen.
export const en = {
  nav: {
    calls: "Calls",
    chat: "Chat",
    people: "People",
    files: "Files",
    recent: "Recent",
    admin: "Admin",
    settings: "Settings",
  },
} as const;

export type NavKey = `nav.${keyof typeof en.nav}`;

/** The text of a catalogue key; an unknown key shows as itself, so a gap is visible, never blank. */
export function t(key: NavKey): string {
  const [section, name] = key.split(".") as ["nav", keyof typeof en.nav];
  return en[section]?.[name] ?? key;
}
