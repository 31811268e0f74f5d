import { File as FileIcon, Film, Image, Music, type LucideIcon } from "lucide-react";

/** The icon of a file by its MIME type: image, film, music note, else a document. */
export function fileKindIcon(mimeType: string | null | undefined): LucideIcon {
  const t = typeof mimeType === "string" ? mimeType.toLowerCase() : "";
  if (t.startsWith("image/")) return Image;
  if (t.startsWith("video/")) return Film;
  if (t.startsWith("audio/")) return Music;
  return FileIcon;
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatFileSize(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(1)} GB`;
}

/** Whole percent done; nothing to send counts as 0%. */
export function transferPercent(transferred: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((transferred / total) * 100)));
}

const DATE_FORMAT: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" };

/** Local date and time ("Mar 5, 2:07 PM"); an unreadable time shows nothing. */
export function formatFileDate(when: number | string | Date | null | undefined): string {
  if (when === null || when === undefined || when === "") return "";
  const d = when instanceof Date ? when : new Date(when);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleString(undefined, DATE_FORMAT);
}

/** "@ann:example.org" reads "ann". */
export function senderLocalpart(sender: string): string {
  return (sender.split(":")[0] ?? "").replace("@", "");
}
