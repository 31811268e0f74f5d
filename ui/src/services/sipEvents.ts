import { commands, events } from "../native/api";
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
import { callStore, newCallUid, type CallSession } from "../stores/callStore";
import { serverStore } from "../stores/serverStore";
import { toast } from "../components/toast";
import { zuvoServerSetPresence, zuvoServerSyncCallHistory } from "../server/serverCalls";
import { shouldNotify } from "./shouldNotify";
import type { Unlisten } from "../native/bridge";

export const ENDED_CALL_REMOVAL_MS = 500;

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

function withServer(fn: (baseUrl: string, token: string) => Promise<unknown>): void {
  const { baseUrl, token } = serverStore.getState();
  if (baseUrl && token) fn(baseUrl, token).catch(ignore);
}

export function historyRecord(call: CallSession, now = Date.now()) {
  return {
    direction: call.direction,
    remote_uri: call.remoteUri,
    remote_name: call.remoteName,
    start_time: new Date(Number.isFinite(call.startTime) ? call.startTime : now).toISOString(),
    duration_secs: call.connectTime == null ? 0 : Math.max(0, Math.floor((now - call.connectTime) / 1000)),
    answered: call.connectTime != null,
  };
}

// Calls whose end has been reported (toast, presence, history): once per call, whichever of
// End Call or the core's terminated report comes first.
const finishedCalls = new Set<CallSession["uid"]>();

/** How close the core's first sight of a call and the page's may be to count as one call. */
const SAME_CALL_WINDOW_MS = 10_000;
/** Pauses between looks for the core's record of a call that just ended. */
export const CORE_RECORD_WAITS_MS = [0, 250, 750, 2000];

/** The core's record of this call: same peer and direction, started nearest to the page's start. */
export function coreRecordOf(call: CallSession, rows: readonly CallRecord[]): CallRecord | undefined {
  let best: CallRecord | undefined;
  let bestGap = SAME_CALL_WINDOW_MS;
  for (const row of rows) {
    if (row.remote_uri !== call.remoteUri || row.direction !== call.direction) continue;
    const gap = Math.abs(Date.parse(row.start_time) - call.startTime);
    if (gap <= bestGap) [best, bestGap] = [row, gap];
  }
  return best;
}

// The server's copy carries the start time the core wrote for the same call, so Recent merges the
// two rows into one. The core writes its row as the call ends, possibly a moment after the page
// learns of it; without one in time the page's own record goes.
async function syncCallHistory(call: CallSession, record: ReturnType<typeof historyRecord>): Promise<void> {
  for (const wait of CORE_RECORD_WAITS_MS) {
    if (wait) await new Promise((r) => setTimeout(r, wait));
    const rows = await commands.getCallHistory().catch(() => []);
    const own = coreRecordOf(call, Array.isArray(rows) ? rows : []);
    if (own) {
      withServer((b, t) => zuvoServerSyncCallHistory(b, t, [{ ...record, start_time: own.start_time }]));
      return;
    }
  }
  withServer((b, t) => zuvoServerSyncCallHistory(b, t, [record]));
}

export function finishCall(call: CallSession, now = Date.now()): void {
  if (finishedCalls.has(call.uid)) return;
  finishedCalls.add(call.uid);
  notifyThen(() => toast({ type: "info", title: "Call ended" }));
  withServer((b, t) => zuvoServerSetPresence(b, t, "online", null));
  const { baseUrl, token } = serverStore.getState();
  if (baseUrl && token) void syncCallHistory(call, historyRecord(call, now));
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
      withServer((b, t) => zuvoServerSetPresence(b, t, "on_call", "On a call"));
    }
    if (state === "terminated") {
      finishCall(existing, now);
      const uid = existing.uid;
      setTimeout(() => callStore.getState().removeSession(id, uid), ENDED_CALL_REMOVAL_MS);
    }
  } else if (state === "terminated") {
    // Ended on this screen first (End Call, Park): the core's own report still owes the
    // toast, the presence and the history entry unless the screen already sent them.
    finishCall(existing, now);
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
    events.onZuvoError(handleZuvoError),
  ]);
  return () => subs.forEach((s) => s.status === "fulfilled" && s.value());
}
