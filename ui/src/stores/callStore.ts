import { create } from "zustand";
import type { CallDirection, CallState } from "../native/types";

/**
 * How long an ended call stays on screen before it leaves `callStore`: briefly after the user
 * ends or parks it (the screen already shows it ended), a little longer after the core reports
 * its end, so the ended state can be seen.
 */
export const CALL_REMOVAL_DELAY_MS = { endedByUser: 300, reportedByCore: 500 } as const;

export interface CallSession {
  id: number;
  direction: CallDirection;
  state: CallState;
  remoteUri: string;
  remoteName: string;
  startTime: number;
  connectTime: number | null;
  isMuted: boolean;
  isHeld: boolean;
  isRecording: boolean;
  /**
   * Tells apart two calls that used the same call slot one after the other, so a
   * delayed removal of the ended call cannot take away the newer one.
   */
  uid: number;
}

let nextUid = 1;
export function newCallUid(): number {
  return nextUid++;
}

interface CallStoreState {
  sessions: CallSession[];
  activeCallId: number | null;
  incomingCall: CallSession | null;
  /** Adds the session, or replaces the one held for the same call id. */
  addSession(session: CallSession): void;
  /** Removes the session of that call id; with a uid, only if it is still that very call. */
  removeSession(id: number, uid?: number): void;
  updateSessionState(id: number, state: CallState): void;
  setMuted(id: number, flag: boolean): void;
  setHeld(id: number, flag: boolean): void;
  setRecording(id: number, flag: boolean): void;
  setConnectTime(id: number, time: number | null): void;
  setActiveCallId(id: number | null): void;
  setIncomingCall(session: CallSession | null): void;
}

type Patch = Partial<Omit<CallSession, "id" | "uid">>;

export const useCallStore = create<CallStoreState>()((set) => {
  const patch = (id: number, p: Patch) =>
    set((s) =>
      s.sessions.some((x) => x.id === id)
        ? { sessions: s.sessions.map((x) => (x.id === id ? { ...x, ...p } : x)) }
        : s,
    );
  return {
    sessions: [],
    activeCallId: null,
    incomingCall: null,
    addSession: (session) =>
      set((s) =>
        s.sessions.some((x) => x.id === session.id)
          ? { sessions: s.sessions.map((x) => (x.id === session.id ? session : x)) }
          : { sessions: [...s.sessions, session] },
      ),
    removeSession: (id, uid) =>
      set((s) => {
        const gone = (x: CallSession) => x.id === id && (uid === undefined || x.uid === uid);
        if (!s.sessions.some(gone)) return s;
        return {
          sessions: s.sessions.filter((x) => !gone(x)),
          activeCallId: s.activeCallId === id ? null : s.activeCallId,
        };
      }),
    updateSessionState: (id, state) => patch(id, { state }),
    setMuted: (id, isMuted) => patch(id, { isMuted }),
    setHeld: (id, isHeld) => patch(id, { isHeld }),
    setRecording: (id, isRecording) => patch(id, { isRecording }),
    setConnectTime: (id, connectTime) => patch(id, { connectTime }),
    setActiveCallId: (activeCallId) => set({ activeCallId }),
    setIncomingCall: (incomingCall) => set({ incomingCall }),
  };
});

export const callStore = useCallStore;
