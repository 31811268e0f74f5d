import { events } from "../native/api";
import type {
  CallRecord,
  CallState,
  CallStateEvent,
  IncomingCallEvent,
  RecordingStateEvent,
  RegState,
  RegStateEvent,
  ErrorEvent,
} from "../native/types";
import { accountStore } from "../stores/accountStore";
import { CALL_REMOVAL_DELAY_MS, callStore, newCallUid, type CallSession } from "../stores/callStore";
import { currentServerLink, type ServerLink } from "../server/link";
import { toast } from "../components/toast";
import { zuvoServerSetPresence, zuvoServerSyncCallHistory } from "../server/serverCalls";
import { shouldNotify } from "./shouldNotify";
import type { Unlisten } from "../native/bridge";

const REG_STATES: readonly RegState[] = ["registered", "registering", "unregistered", "none"];
const CALL_STATES: readonly CallState[] = [
  "idle",
  "dialing",
  "ringing",
  "early_media",
  "connected",
  "on_hold",
  "transferring",
  "terminated",
];

const ignore = () => {};

function notifyThen(show: () => void): void {
  void shouldNotify().then((ok) => ok && show(), ignore);
}

/** A server call made only while connected; its failure is dropped. */
function withServer(fn: (link: ServerLink) => Promise<unknown>): void {
  const link = currentServerLink();
  if (link) fn(link).catch(ignore);
}

// Calls whose end has been reported (toast, presence): once per call, whichever of End Call or the
// core's terminated report comes first. Only a call still on screen can be reported again, and a
// few at most are, so the newest few dozen are all that is remembered.
const FINISHED_CALLS_KEPT = 32;
const finishedCalls = new Set<CallSession["uid"]>();

/** For tests: how many ended calls are remembered. */
export function finishedCallsHeld(): number {
  return finishedCalls.size;
}

export function finishCall(call: CallSession): void {
  if (finishedCalls.has(call.uid)) return;
  finishedCalls.add(call.uid);
  if (finishedCalls.size > FINISHED_CALLS_KEPT) finishedCalls.delete(finishedCalls.values().next().value!);
  notifyThen(() => toast({ type: "info", title: "Call ended" }));
  withServer((link) => zuvoServerSetPresence(link, "online", null));
}

/** The server's copy of a finished call: the core's record without the row id that is only its own. */
export function serverHistoryEntry(record: CallRecord) {
  const { id: _id, ...entry } = record;
  return entry;
}

// The core writes one history record per finished call and hands it over; the server gets exactly
// that record, so Recent shows the core's row and the server's as one call.
export function handleCallRecorded(record: CallRecord): void {
  if (!record || typeof record.start_time !== "string" || typeof record.remote_uri !== "string") return;
  withServer((link) => zuvoServerSyncCallHistory(link, [serverHistoryEntry(record)]));
}

export function handleRegState(ev: RegStateEvent): void {
  const state = (REG_STATES as readonly string[]).includes(ev.state) ? (ev.state as RegState) : "none";
  const reason = typeof ev.reason === "string" && ev.reason !== "" ? ev.reason : null;
  const previous = accountStore.getState().regState;
  accountStore.getState().setRegState(state, reason);
  // Registrations refresh periodically; only the step into registered is news.
  if (state === "registered" && previous !== "registered")
    toast({ type: "success", title: "Registered", description: reason ?? undefined });
  else if (state === "unregistered" && reason)
    toast({ type: "error", title: "Registration failed", description: reason });
}

export function handleIncomingCall(ev: IncomingCallEvent): void {
  const session: CallSession = {
    id: ev.call_id,
    direction: "inbound",
    state: "ringing",
    remoteUri: ev.caller_uri ?? "",
    remoteName: ev.caller_name ?? "",
    startTime: Date.now(),
    connectTime: null,
    isMuted: false,
    isHeld: false,
    isRecording: false,
    uid: newCallUid(),
  };
  callStore.getState().setIncomingCall(session);
  notifyThen(() =>
    toast({ type: "info", title: "Incoming call", description: session.remoteName || session.remoteUri }),
  );
}

export function handleCallState(ev: CallStateEvent): void {
  const state = (CALL_STATES as readonly string[]).includes(ev.state) ? (ev.state as CallState) : "idle";
  const id = ev.call_id;
  const store = callStore.getState();
  let existing = store.sessions.find((s) => s.id === id);
  // A call slot reused while the ended call waits for its removal is a new call.
  if (existing && existing.state === "terminated" && state !== "terminated") existing = undefined;
  const now = Date.now();

  if (!existing) {
    if (state !== "terminated") {
      store.addSession({
        id,
        direction: ev.direction === "inbound" ? "inbound" : "outbound",
        state,
        remoteUri: ev.remote_uri ?? "",
        remoteName: ev.remote_name ?? "",
        startTime: now,
        connectTime: state === "connected" ? now : null,
        isMuted: false,
        isHeld: false,
        isRecording: false,
        uid: newCallUid(),
      });
      callStore.getState().setActiveCallId(id);
    }
  } else if (existing.state !== "terminated") {
    store.updateSessionState(id, state);
    if (state === "connected" && existing.connectTime == null) {
      callStore.getState().setConnectTime(id, now);
      notifyThen(() => toast({ type: "success", title: "Call connected" }));
      withServer((link) => zuvoServerSetPresence(link, "on_call", "On a call"));
    }
    if (state === "terminated") {
      finishCall(existing);
      const uid = existing.uid;
      setTimeout(() => callStore.getState().removeSession(id, uid), CALL_REMOVAL_DELAY_MS.reportedByCore);
    }
  } else if (state === "terminated") {
    // Ended on this screen first (End Call, Park): the core's own report still owes the
    // toast and the presence unless the screen already sent them.
    finishCall(existing);
  }

  if (state === "terminated" && callStore.getState().incomingCall?.id === id)
    callStore.getState().setIncomingCall(null);
}

// The core reports the recording it really runs (it may pick another file name, or stop on its
// own when the call ends), so the call screen follows these reports rather than its own clicks.
export function handleRecordingState(ev: RecordingStateEvent): void {
  if (typeof ev?.recording !== "boolean") return;
  const call = callStore.getState().sessions.find((s) => s.id === ev.call_id);
  if (call && call.state !== "terminated") callStore.getState().setRecording(call.id, ev.recording);
}

export function handleZuvoError(ev: ErrorEvent): void {
  toast({ type: "error", title: "SIP Error", description: ev?.message });
}

/** Subscribes the SIP event handlers; resolves with one function that ends all of them. */
export async function subscribeSipEvents(): Promise<Unlisten> {
  const subs = await Promise.allSettled([
    events.onRegState(handleRegState),
    events.onIncomingCall(handleIncomingCall),
    events.onCallState(handleCallState),
    events.onRecordingState(handleRecordingState),
    events.onCallRecorded(handleCallRecorded),
    events.onZuvoError(handleZuvoError),
  ]);
  return () => subs.forEach((s) => s.status === "fulfilled" && s.value());
}
