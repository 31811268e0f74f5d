import { create } from "zustand";

interface AudioState {
  selectedInputId: string | null;
  selectedOutputId: string | null;
  setSelectedInputId(id: string | null): void;
  setSelectedOutputId(id: string | null): void;
}

export const useAudioStore = create<AudioState>()((set) => ({
  selectedInputId: null,
  selectedOutputId: null,
  setSelectedInputId: (selectedInputId) => set({ selectedInputId }),
  setSelectedOutputId: (selectedOutputId) => set({ selectedOutputId }),
}));

export const audioStore = useAudioStore;
