import { toast } from "../../components/toast";
import { zuvoServerDeleteFile, zuvoServerGetFiles, zuvoServerUploadFile } from "../../server/serverCalls";
import { fileStore, type ServerFile } from "../../stores/fileStore";
import { asText as text } from "../../server/replyFields";
import { currentServerLink, type ServerLink } from "../../server/link";


/** A server file record made safe to show; null when it has no id to act on. */
export function normalizeServerFile(v: unknown): ServerFile | null {
  if (!v || typeof v !== "object") return null;
  const f = v as Record<string, unknown>;
  const id = text(f.id);
  if (!id) return null;
  return {
    id,
    filename: text(f.filename),
    owner: text(f.owner),
    size: typeof f.size === "number" && f.size >= 0 ? f.size : 0,
    content_type: text(f.content_type),
    created_at: text(f.created_at),
  };
}

export function normalizeServerFiles(reply: unknown): ServerFile[] {
  return Array.isArray(reply) ? reply.map(normalizeServerFile).filter((f): f is ServerFile => f !== null) : [];
}

/** Reads the server's list; a failure keeps what is shown. */
export async function refreshServerFiles(link: ServerLink): Promise<void> {
  try {
    fileStore.getState().setServerFiles(normalizeServerFiles(await zuvoServerGetFiles(link)));
  } catch {
    /* keep the list shown */
  }
}

export async function uploadServerFile(file: File): Promise<void> {
  const link = currentServerLink();
  if (!link) return;
  try {
    const record = normalizeServerFile(await zuvoServerUploadFile(link, file));
    if (record) fileStore.getState().addServerFile(record);
    toast({ type: "success", title: "File uploaded" });
  } catch (e) {
    toast({ type: "error", title: "Upload failed", description: String(e) });
  }
}

export async function deleteServerFile(id: string): Promise<void> {
  const link = currentServerLink();
  if (!link) return;
  try {
    await zuvoServerDeleteFile(link, id);
    fileStore.getState().removeServerFile(id);
    toast({ type: "success", title: "File deleted" });
  } catch (e) {
    toast({ type: "error", title: "Delete failed", description: String(e) });
  }
}
