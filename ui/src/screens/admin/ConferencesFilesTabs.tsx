import { FileText, Mic } from "lucide-react";
import { formatAdminSize, formatAdminTime, list, text } from "../../components/admin/format";
import { removal, resourceTab } from "./ResourceEditor";

export const ConferencesTab = resourceTab({
  endpoint: "conferences",
  listFrom: "conferences",
  road: "direct",
  title: "Conferences",
  icon: Mic,
  columns: ["Title", "Mode", "Participants", "Created"],
  row: (c) => [text(c.title), text(c.mode), String(list(c.participants).length), formatAdminTime(c.created_at)],
  empty: null,
  fields: [
    { label: "Title", key: "title" },
    { label: "Mode (audio/video/webinar)", key: "mode", initial: "audio" },
  ],
  action: "Create conference",
  created: "Conference created",
  createFailed: "Failed to create conference",
  actions: [],
});

export const FilesTab = resourceTab({
  endpoint: "files",
  listFrom: "files",
  road: "direct",
  title: "Files",
  icon: FileText,
  columns: ["Filename", "Owner", "Size", "Type", "Created"],
  row: (f) => [text(f.filename), text(f.owner), formatAdminSize(f.size), text(f.content_type), formatAdminTime(f.created_at)],
  empty: "No files",
  actions: [removal("Delete file", "File deleted", "Failed to delete file", false)],
});
