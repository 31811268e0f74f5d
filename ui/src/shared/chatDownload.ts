// Received chat files saved into the download folder by the core. A download shows among Files'
// active transfers from the moment it is asked for (pending while an earlier one runs) until it
// ends (its progress arrives through services/chatEvents); then a toast names the saved file and
// offers its folder, or says why it failed.
import { toast } from "../components/toast";
import { commands } from "../native/api";
import { windowOp } from "../native/bridge";
import { fileStore, isActiveTransfer } from "../stores/fileStore";

const baseName = (path: unknown, fallback: string) =>
  typeof path === "string" && path ? path.split("/").pop() || path : fallback;

export function showDownloadFolder(): void {
  windowOp("open_download_folder").catch((e) =>
    toast({ type: "error", title: "Could not open the folder", description: String(e) }),
  );
}

/** One download per message at a time; asking again while it runs changes nothing. */
export async function downloadChatFile(roomId: string, eventId: string, filename: string, size?: number | null) {
  const store = fileStore.getState();
  if (store.transfers.some((t) => t.id === eventId && isActiveTransfer(t))) return;
  store.putTransfer({
    id: eventId,
    filename,
    totalBytes: size ?? 0,
    transferredBytes: 0,
    direction: "download",
    status: "pending",
  });
  try {
    const path = await commands.matrixDownloadFile(roomId, eventId);
    toast({
      type: "success",
      title: "Download complete",
      description: baseName(path, filename),
      duration: 8000,
      action: { label: "Show in folder", run: showDownloadFolder },
    });
  } catch (e) {
    toast({ type: "error", title: "Download failed", description: String(e) });
  } finally {
    fileStore.getState().removeTransfer(eventId);
  }
}
