import { create } from "zustand";

export interface ServerFile {
  id: string;
  [key: string]: unknown;
}

interface FileState {
  transfers: unknown[];
  sharedFiles: unknown[];
  serverFiles: ServerFile[];
  setServerFiles(files: ServerFile[]): void;
  removeServerFile(id: string): void;
}

export const useFileStore = create<FileState>()((set) => ({
  transfers: [],
  sharedFiles: [],
  serverFiles: [],
  setServerFiles: (serverFiles) => set({ serverFiles }),
  removeServerFile: (id) => set((s) => ({ serverFiles: s.serverFiles.filter((f) => f.id !== id) })),
}));

export const fileStore = useFileStore;
