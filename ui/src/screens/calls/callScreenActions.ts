import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import { dropCall } from "../../services/callActions";
import { callStore, type CallSession } from "../../stores/callStore";
import { callTarget, INVALID_TARGET_TITLE, parkAddress, parkSlot } from "./callTarget";

const ignore = () => {};

/** Places a call to what the user typed; refuses a target that is not a plain address. */
export async function dialText(text: string): Promise<void> {
  const t = callTarget(text);
  if (!t.ok) {
    toast({ type: "error", title: INVALID_TARGET_TITLE, description: t.error });
    return;
  }
  toast({ type: "info", title: `Calling ${t.name}...` });
  try {
    await commands.makeCall(t.uri);
  } catch (e) {
    toast({ type: "error", title: "Call failed", description: String(e) });
  }
}

export interface SpeedDial {
  code: string;
  label: string;
  destination: string;
}

export async function dialSpeedDial(sd: SpeedDial): Promise<void> {
  const t = callTarget(sd.destination);
  if (!t.ok) {
    toast({ type: "error", title: INVALID_TARGET_TITLE, description: t.error });
    return;
  }
  toast({ type: "info", title: `Calling ${sd.label || sd.code}...` });
  await commands.makeCall(t.uri).catch(ignore);
}

export async function toggleRecording(call: CallSession): Promise<void> {
  const st = callStore.getState();
  if (call.isRecording) {
    commands.stopRecording(call.id).catch(ignore);
    st.setRecording(call.id, false);
    return;
  }
  try {
    await commands.startRecording(call.id);
    callStore.getState().setRecording(call.id, true);
  } catch {
    /* the core reports why through its error event */
  }
}

export async function parkCall(call: CallSession): Promise<void> {
  const slot = parkSlot(call.id);
  try {
    await commands.blindTransfer(call.id, parkAddress(call.id));
  } catch {
    toast({ type: "error", title: "Failed to park call" });
    return;
  }
  toast({ type: "success", title: `Call parked in slot ${slot}` });
  dropCall(call);
}

/** Returns false (and changes nothing) when the target is not a plain address. */
export function blindTransfer(call: CallSession, text: string): boolean {
  const t = callTarget(text);
  if (!t.ok) {
    toast({ type: "error", title: INVALID_TARGET_TITLE, description: t.error });
    return false;
  }
  commands.blindTransfer(call.id, t.uri).catch(ignore);
  return true;
}

/** Holds the call and dials the consultation; returns the consulted address, or null when refused. */
export function startAttendedTransfer(call: CallSession, text: string): string | null {
  const t = callTarget(text);
  if (!t.ok) {
    toast({ type: "error", title: INVALID_TARGET_TITLE, description: t.error });
    return null;
  }
  const st = callStore.getState();
  st.setHeld(call.id, true);
  st.updateSessionState(call.id, "on_hold");
  commands.holdCall(call.id).catch(ignore);
  commands.makeCall(t.uri).catch(ignore);
  return t.uri;
}

/** Joins the held call to the connected one; false when either is missing. */
export function completeTransfer(): boolean {
  const { sessions } = callStore.getState();
  const held = sessions.find((s) => s.isHeld);
  const other = held && sessions.find((s) => s !== held && s.state === "connected");
  if (!held || !other) return false;
  commands.attendedTransfer(held.id, other.id).catch(ignore);
  return true;
}

/**
 * Makes another call the active one. The call left is put on hold and the chosen one
 * resumed in the core too, so two calls never send audio at once.
 */
export function switchToCall(id: number): void {
  const st = callStore.getState();
  if (st.activeCallId === id) return;
  const current = st.activeCallId === null ? undefined : st.sessions.find((s) => s.id === st.activeCallId);
  const chosen = st.sessions.find((s) => s.id === id);
  if (!chosen) return;
  if (current && current.state !== "terminated") {
    st.setHeld(current.id, true);
    if (current.state === "connected") st.updateSessionState(current.id, "on_hold");
    if (!current.isHeld && current.state === "connected") commands.holdCall(current.id).catch(ignore);
  }
  st.setActiveCallId(id);
  st.setHeld(id, false);
  if (chosen.isHeld || chosen.state === "on_hold") {
    st.updateSessionState(id, "connected");
    commands.unholdCall(id).catch(ignore);
  }
}
