import { create } from "zustand";

interface ServerState {
  baseUrl: string | null;
  token: string | null;
  tokenExpiresAt: string | null;
  connected: boolean;
  userRole: string | null;
  userDisplayName: string | null;
  setConnection(
    baseUrl: string,
    token: string,
    expiresAt?: string | null,
    role?: string | null,
    displayName?: string | null,
  ): void;
  updateToken(token: string, expiresAt: string | null): void;
  disconnect(): void;
}

export const useServerStore = create<ServerState>()((set) => ({
  baseUrl: null,
  token: null,
  tokenExpiresAt: null,
  connected: false,
  userRole: null,
  userDisplayName: null,
  setConnection: (baseUrl, token, expiresAt, role, displayName) =>
    set({
      baseUrl,
      token,
      tokenExpiresAt: expiresAt ?? null,
      userRole: role ?? null,
      userDisplayName: displayName ?? null,
      connected: true,
    }),
  updateToken: (token, tokenExpiresAt) => set({ token, tokenExpiresAt }),
  disconnect: () =>
    set({
      baseUrl: null,
      token: null,
      tokenExpiresAt: null,
      userRole: null,
      userDisplayName: null,
      connected: false,
    }),
}));

export const serverStore = useServerStore;
