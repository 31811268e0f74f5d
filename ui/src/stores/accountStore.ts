import { create } from "zustand";
import type { AccountPersist, RegState } from "../native/types";

export interface Account {
  displayName: string;
  sipUri: string;
  registrarUri: string;
  authUsername: string;
  transport: string;
}

interface AccountState {
  account: Account | null;
  regState: RegState;
  regError: string | null;
  setAccount(account: Account | null): void;
  setRegState(state: RegState, error?: string | null): void;
}

export const useAccountStore = create<AccountState>()((set) => ({
  account: null,
  regState: "none",
  regError: null,
  setAccount: (account) => set({ account }),
  setRegState: (regState, error) => set({ regState, regError: error ?? null }),
}));

export const accountStore = useAccountStore;

/** The account as the settings file keeps it. */
export const accountFromSettings = (a: AccountPersist): Account => ({
  displayName: a.display_name,
  sipUri: a.sip_uri,
  registrarUri: a.registrar_uri,
  authUsername: a.auth_username,
  transport: a.transport,
});
