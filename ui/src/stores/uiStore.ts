import { create } from "zustand";

export type TabId = "dialpad" | "chat" | "people" | "files" | "recent" | "admin" | "settings";
export type Theme = "dark" | "light";

interface UiState {
  activeTab: TabId;
  theme: Theme;
  /** The dial pad's field: kept here so it outlives the pad (a call, another tab). */
  dialText: string;
  setActiveTab(tab: TabId): void;
  setTheme(theme: Theme): void;
  setDialText(text: string): void;
}

export const useUiStore = create<UiState>()((set) => ({
  activeTab: "dialpad",
  theme: "dark",
  dialText: "",
  setActiveTab: (activeTab) => set({ activeTab }),
  setTheme: (theme) => set({ theme }),
  setDialText: (dialText) => set({ dialText }),
}));

export const uiStore = useUiStore;
