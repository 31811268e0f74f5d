import { Phone, PhoneOff } from "lucide-react";
import { Avatar } from "../../components/Avatar";
import { acceptIncoming, rejectIncoming } from "../../services/callActions";
import { useCallStore } from "../../stores/callStore";

export function IncomingCallSheet() {
  const call = useCallStore((s) => s.incomingCall);
  return (
    <>
      {call ? (
        <div key={`${call.id}-${call.uid}`} className="fixed inset-0 z-40 flex flex-col justify-end">
          <div className="animate-fade-in absolute inset-0 bg-black/50 backdrop-blur-sm" />
          <div
            role="dialog"
            aria-label="Incoming call"
            data-testid="incoming-sheet"
            className="animate-sheet-up relative flex flex-col items-center gap-2 rounded-t-3xl bg-surface px-6 pt-10 pb-8"
          >
            <div className="relative mb-3 flex h-24 w-24 items-center justify-center">
              {[0, 0.5, 1].map((delay) => (
                <span
                  key={delay}
                  data-ring=""
                  className="absolute h-24 w-24 animate-ring-pulse rounded-full border-2 border-success"
                  style={{ animationDelay: `${delay}s` }}
                />
              ))}
              <Avatar name={call.remoteName || call.remoteUri} />
            </div>
            <div className="text-xs font-medium text-accent">Incoming Call</div>
            <div data-testid="incoming-name" className="text-xl font-semibold text-primary">
              {call.remoteName || "Unknown"}
            </div>
            <div data-testid="incoming-uri" className="max-w-full truncate font-mono text-xs text-secondary">
              {call.remoteUri}
            </div>
            <div className="mt-6 flex w-full justify-around">
              <button
                type="button"
                aria-label="Reject call"
                onClick={() => rejectIncoming(call)}
                className="flex flex-col items-center gap-1 text-xs text-secondary"
              >
                <span className="flex h-14 w-14 items-center justify-center rounded-full bg-destructive text-white">
                  <PhoneOff size={24} />
                </span>
                Reject
              </button>
              <button
                type="button"
                aria-label="Accept call"
                onClick={() => acceptIncoming(call)}
                className="flex flex-col items-center gap-1 text-xs text-secondary"
              >
                <span
                  className="flex h-14 w-14 items-center justify-center rounded-full bg-success text-white"
                  style={{ boxShadow: "0 0 24px rgba(34,197,94,0.5)" }}
                >
                  <Phone size={24} />
                </span>
                Accept
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </>
  );
}
