import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import type { AppConfig } from "../../native/types";
import { replaceSection } from "./settingsRules";

/** The settings record, or null when it cannot be read. */
export const readConfig = (): Promise<AppConfig | null> =>
  commands.getConfig().then(
    (c) => (c && typeof c === "object" ? c : null),
    () => null,
  );

// Every save reads the whole record and writes it back: two running side by side would lose the
// first one's change, so they run one after another.
let saving: Promise<unknown> = Promise.resolve();

/**
 * Reads the whole record, replaces one section and writes the whole record back.
 * `make` gets the section as stored, so a form can keep fields it does not edit.
 * Rejects with the failing command's text.
 */
export function saveSection<K extends keyof AppConfig>(key: K, make: (current: AppConfig[K] | undefined) => AppConfig[K]): Promise<void> {
  const save = saving.then(async () => {
    const config = await commands.getConfig();
    if (!config || typeof config !== "object") throw "The settings could not be read";
    await commands.saveSettings(replaceSection(config, key, make(config[key])));
  });
  saving = save.catch(() => {});
  return save;
}

/** Saves one section and says how it went: the success title if one is given, or "Failed to save" with the reason. */
export async function saveSectionWithToast<K extends keyof AppConfig>(
  key: K,
  make: (current: AppConfig[K] | undefined) => AppConfig[K],
  savedTitle?: string,
): Promise<void> {
  try {
    await saveSection(key, make);
    if (savedTitle) toast({ type: "success", title: savedTitle });
  } catch (e) {
    toast({ type: "error", title: "Failed to save", description: String(e) });
  }
}
