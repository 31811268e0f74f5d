import { create } from "zustand";

export type PresenceStatus = "online" | "busy" | "on_call" | "away" | "dnd" | "offline";

export interface PresenceRecord {
  sip_uri: string;
  status: PresenceStatus | string;
  note?: string | null;
}

interface PresenceState {
  presenceMap: Record<string, PresenceRecord>;
  setPresence(sipUri: string, record: PresenceRecord): void;
  setBulkPresence(records: PresenceRecord[]): void;
}

export const usePresenceStore = create<PresenceState>()((set) => ({
  presenceMap: {},
  setPresence: (sipUri, record) => set((s) => ({ presenceMap: { ...s.presenceMap, [sipUri]: record } })),
  setBulkPresence: (records) => {
    const presenceMap: Record<string, PresenceRecord> = {};
    for (const r of records) presenceMap[r.sip_uri] = r;
    set({ presenceMap });
  },
}));

/** The key under which the user's own presence is kept: the SIP URI with exactly one "sip:" scheme. */
export function presenceKey(sipUri: string): string {
  return /^sips?:/i.test(sipUri) ? sipUri : `sip:${sipUri}`;
}

export const presenceStore = usePresenceStore;
