import { create } from "zustand";
import type { MatrixAuthState } from "../native/types";

interface MatrixAuthStoreState {
  authState: MatrixAuthState;
  userId: string | null;
  displayName: string | null;
  setAuthState(state: MatrixAuthState, userId?: string | null, displayName?: string | null): void;
}

export const useMatrixAuthStore = create<MatrixAuthStoreState>()((set) => ({
  authState: "logged_out",
  userId: null,
  displayName: null,
  setAuthState: (authState, userId, displayName) =>
    set({ authState, userId: userId ?? null, displayName: displayName ?? null }),
}));

export const matrixAuthStore = useMatrixAuthStore;
