// Files the shell hands over with real paths. The web view never tells the page where a
// chosen or dropped file lives, and the core reads chat uploads by path, so the shell's own
// file chooser and its drop handling supply them.
import { listen, windowOp, type Unlisten } from "../../native/bridge";
import type { LocalFile } from "../../stores/fileStore";

export const FILES_DROPPED_EVENT = "window://files-dropped";

/** Only entries with an absolute path count; the page never makes one up from a name. */
export function normalizeLocalFiles(value: unknown): LocalFile[] {
  const list = Array.isArray(value) ? value : value && typeof value === "object" ? (value as { files?: unknown }).files : null;
  if (!Array.isArray(list)) return [];
  return list
    .filter((f): f is Record<string, unknown> => !!f && typeof f === "object" && typeof f.path === "string" && f.path.startsWith("/"))
    .map((f) => ({
      path: f.path as string,
      name: typeof f.name === "string" && f.name ? f.name : (f.path as string).split("/").pop() || (f.path as string),
      size: typeof f.size === "number" && f.size >= 0 ? f.size : 0,
    }));
}

/** Opens the shell's file chooser; resolves with the chosen files, none when cancelled. */
export async function chooseLocalFiles(): Promise<LocalFile[]> {
  return normalizeLocalFiles(await windowOp("choose_files", { multiple: false }));
}

export function onFilesDropped(handler: (files: LocalFile[]) => void): Promise<Unlisten> {
  return listen<unknown>(FILES_DROPPED_EVENT, (payload) => handler(normalizeLocalFiles(payload)));
}
