import { create } from "zustand";

export type TabId = "dialpad" | "chat" | "people" | "files" | "recent" | "admin" | "settings";
export type Theme = "dark" | "light";

interface UiState {
  activeTab: TabId;
  theme: Theme;
  setActiveTab(tab: TabId): void;
  setTheme(theme: Theme): void;
}

export const useUiStore = create<UiState>()((set) => ({
  activeTab: "dialpad",
  theme: "dark",
  setActiveTab: (activeTab) => set({ activeTab }),
  setTheme: (theme) => set({ theme }),
}));

export const uiStore = useUiStore;
