import { commands } from "../native/api";
import { CALL_REMOVAL_DELAY_MS, callStore, newCallUid, type CallSession } from "../stores/callStore";
import { finishCall } from "./sipEvents";

const ignore = () => {};

export function activeSession(): CallSession | undefined {
  const s = callStore.getState();
  return s.activeCallId === null ? undefined : s.sessions.find((x) => x.id === s.activeCallId);
}

export function toggleMute(call: CallSession): void {
  const muted = !call.isMuted;
  callStore.getState().setMuted(call.id, muted);
  commands.setMute(call.id, muted).catch(ignore);
}

export function toggleHold(call: CallSession): void {
  const held = !call.isHeld;
  const st = callStore.getState();
  st.setHeld(call.id, held);
  st.updateSessionState(call.id, held ? "on_hold" : "connected");
  (held ? commands.holdCall(call.id) : commands.unholdCall(call.id)).catch(ignore);
}

export function acceptIncoming(call: CallSession): void {
  commands.answerCall(call.id).catch(ignore);
  const st = callStore.getState();
  // One session per call id: an early state report may already have added this call.
  const existing = st.sessions.find((x) => x.id === call.id && x.state !== "terminated");
  st.addSession({
    ...call,
    ...(existing ? { uid: existing.uid } : { uid: call.uid || newCallUid() }),
    state: "connected",
    connectTime: Date.now(),
  });
  st.setActiveCallId(call.id);
  st.setIncomingCall(null);
}

export function rejectIncoming(call: CallSession): void {
  commands.hangupCall(call.id).catch(ignore);
  callStore.getState().setIncomingCall(null);
}

/** Takes a call off the screen at once, before the core confirms its end. */
export function dropCall(call: CallSession): void {
  callStore.getState().updateSessionState(call.id, "terminated");
  // Its end is reported now, so that a slow confirmation never leaves the presence at "on a call".
  finishCall(call);
  setTimeout(() => callStore.getState().removeSession(call.id, call.uid), CALL_REMOVAL_DELAY_MS.endedByUser);
}

export async function endCall(call: CallSession): Promise<void> {
  if (call.isRecording) await commands.stopRecording(call.id).catch(ignore);
  commands.hangupCall(call.id).catch(ignore);
  dropCall(call);
}
