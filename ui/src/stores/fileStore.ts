import { create } from "zustand";

export interface ServerFile {
  id: string;
  filename: string;
  owner: string;
  size: number;
  content_type: string;
  created_at: string;
}

export interface SharedFile {
  eventId: string;
  roomId: string;
  /** The content URI ("mxc://..."); empty when the message named none. */
  url: string;
  filename: string;
  roomName: string;
  sender: string;
  /** Seconds. */
  timestamp: number;
  mimeType: string;
  size?: number;
}

export interface Transfer {
  id: string;
  filename: string;
  totalBytes: number;
  transferredBytes: number;
  direction: "upload" | "download";
  status: "pending" | "in_progress" | "completed" | "failed";
}

/** A transfer that has not ended yet. */
export const isActiveTransfer = (t: Transfer) => t.status === "pending" || t.status === "in_progress";

/** A file the shell has a real path for (chosen in its file chooser or dropped on the window). */
export interface LocalFile {
  path: string;
  name: string;
  size: number;
}

interface FileState {
  transfers: Transfer[];
  sharedFiles: SharedFile[];
  serverFiles: ServerFile[];
  /** Files waiting for the user to pick the conversation they go to. */
  pendingUpload: { files: LocalFile[]; dropped: boolean } | null;
  setServerFiles(files: ServerFile[]): void;
  addServerFile(file: ServerFile): void;
  removeServerFile(id: string): void;
  putTransfer(t: Transfer): void;
  removeTransfer(id: string): void;
  setPendingUpload(p: FileState["pendingUpload"]): void;
}

export const useFileStore = create<FileState>()((set) => ({
  transfers: [],
  sharedFiles: [],
  serverFiles: [],
  pendingUpload: null,
  setServerFiles: (serverFiles) => set({ serverFiles }),
  addServerFile: (file) => set((s) => ({ serverFiles: [...s.serverFiles, file] })),
  removeServerFile: (id) => set((s) => ({ serverFiles: s.serverFiles.filter((f) => f.id !== id) })),
  putTransfer: (t) => set((s) => ({ transfers: [...s.transfers.filter((x) => x.id !== t.id), t] })),
  removeTransfer: (id) => set((s) => ({ transfers: s.transfers.filter((x) => x.id !== id) })),
  setPendingUpload: (pendingUpload) => set({ pendingUpload }),
}));

export const fileStore = useFileStore;
