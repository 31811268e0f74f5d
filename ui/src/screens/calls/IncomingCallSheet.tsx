import { useCallStore } from "../../stores/callStore";
import { acceptIncoming, rejectIncoming } from "../../shell/callActions";

// A minimal sheet until the calling screens land: caller and the two answers.
export function IncomingCallSheet() {
  const call = useCallStore((s) => s.incomingCall);
  if (!call) return null;
  return (
    <div role="dialog" aria-label="Incoming call" className="fixed inset-0 z-40 flex flex-col items-center justify-center gap-4 bg-base/95">
      <div className="text-xs text-accent">Incoming Call</div>
      <div className="text-xl font-semibold">{call.remoteName || "Unknown"}</div>
      <div className="font-mono text-xs text-secondary">{call.remoteUri}</div>
      <div className="flex gap-6">
        <button type="button" aria-label="Reject call" onClick={() => rejectIncoming(call)} className="h-11 rounded-md bg-destructive px-5 text-white">
          Reject
        </button>
        <button type="button" aria-label="Accept call" onClick={() => acceptIncoming(call)} className="h-11 rounded-md bg-success px-5 text-white">
          Accept
        </button>
      </div>
    </div>
  );
}
