// Received chat files saved into the download folder by the core. A download shows among Files'
// active transfers from the moment it is asked for (pending while an earlier one runs) until it
// ends; then a toast names the saved file and offers its folder, or says why it failed.
import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import { windowOp } from "../../native/bridge";
import type { MatrixTransferProgressEvent } from "../../native/types";
import { fileStore, type Transfer } from "../../stores/fileStore";

const baseName = (path: unknown, fallback: string) =>
  typeof path === "string" && path ? path.split("/").pop() || path : fallback;

const isActive = (t: Transfer) => t.status === "pending" || t.status === "in_progress";

export function showDownloadFolder(): void {
  windowOp("open_download_folder").catch((e) =>
    toast({ type: "error", title: "Could not open the folder", description: String(e) }),
  );
}

/** One download per message at a time; asking again while it runs changes nothing. */
export async function downloadChatFile(roomId: string, eventId: string, filename: string, size?: number | null) {
  const store = fileStore.getState();
  if (store.transfers.some((t) => t.id === eventId && isActive(t))) return;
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

/**
 * The core's progress of a download the page asked for. Only a transfer the page holds is
 * updated, so a late event never brings back one that has ended.
 */
export function handleTransferProgress(ev: MatrixTransferProgressEvent): void {
  const store = fileStore.getState();
  const held = store.transfers.find((t) => t.id === ev.transfer_id);
  if (!held || !isActive(held)) return;
  const status: Transfer["status"] =
    ev.status === "in_progress" ? "in_progress" : ev.status === "complete" ? "completed" : "failed";
  store.putTransfer({
    ...held,
    filename: typeof ev.filename === "string" && ev.filename ? ev.filename : held.filename,
    totalBytes: typeof ev.total_bytes === "number" && ev.total_bytes > 0 ? ev.total_bytes : held.totalBytes,
    transferredBytes: typeof ev.transferred_bytes === "number" ? ev.transferred_bytes : held.transferredBytes,
    status,
  });
}
