import { PhoneOff } from "lucide-react";
import { useState } from "react";
import { Avatar } from "../../components/Avatar";
import { commands } from "../../native/api";
import { endCall, toggleHold, toggleMute } from "../../services/callActions";
import { useCallStore } from "../../stores/callStore";
import { CallControls } from "./CallControls";
import { blindTransfer, completeTransfer, parkCall, startAttendedTransfer, toggleRecording } from "./callScreenActions";
import { statusBadge, type BadgeTone } from "./callTarget";
import { CallSwitcher } from "./CallSwitcher";
import { CallTimer } from "./CallTimer";
import { InCallKeypad } from "./InCallKeypad";
import { TransferPanel } from "./TransferPanel";

const TONES: Record<BadgeTone, string> = {
  default: "bg-elevated text-secondary",
  accent: "bg-accent-muted text-accent",
  success: "bg-success-muted text-success",
  destructive: "bg-destructive text-white",
  warning: "bg-warning-muted text-warning",
};

function Badge({ tone, children, testId }: { tone: BadgeTone; children: React.ReactNode; testId?: string }) {
  return (
    <span data-testid={testId} data-tone={tone} className={`inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[10px] font-semibold uppercase ${TONES[tone]}`}>
      {children}
    </span>
  );
}

export function CallScreen() {
  const call = useCallStore((s) => s.sessions.find((x) => x.id === s.activeCallId));
  const callCount = useCallStore((s) => s.sessions.length);
  const [keypadOpen, setKeypadOpen] = useState(false);
  const [transferOpen, setTransferOpen] = useState(false);
  const [consultTarget, setConsultTarget] = useState<string | null>(null);
  if (!call) return null;

  const badge = statusBadge(call.state, consultTarget !== null);
  return (
    <div data-screen="CallScreen" className="relative flex h-full flex-col items-center gap-3 px-2 pt-4 pb-6">
      <CallSwitcher />
      <div className="mt-4 flex flex-col items-center gap-1.5">
        <Avatar name={call.remoteName || call.remoteUri} />
        <div data-testid="call-name" className="mt-2 text-xl font-semibold text-primary">
          {call.remoteName || "Unknown"}
        </div>
        <div data-testid="call-uri" className="max-w-full truncate font-mono text-xs text-secondary">
          {call.remoteUri}
        </div>
        <CallTimer connectTime={call.connectTime} />
        <div className="flex gap-2">
          <Badge tone={badge.tone} testId="call-status">
            {badge.text}
          </Badge>
          {call.isRecording ? (
            <Badge tone="destructive" testId="recording-badge">
              <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-white" />
              Recording
            </Badge>
          ) : null}
        </div>
      </div>

      <div className="mt-auto w-full">
        {transferOpen ? (
          <TransferPanel
            onClose={() => setTransferOpen(false)}
            onBlind={(target) => blindTransfer(call, target) && setTransferOpen(false)}
            onAttended={(target) => {
              const consulted = startAttendedTransfer(call, target);
              if (consulted === null) return;
              setConsultTarget(consulted);
              setTransferOpen(false);
            }}
          />
        ) : (
          <CallControls
            muted={call.isMuted}
            held={call.isHeld}
            recording={call.isRecording}
            onMute={() => toggleMute(call)}
            onHold={() => toggleHold(call)}
            onRecord={() => void toggleRecording(call)}
            onKeypad={() => setKeypadOpen((o) => !o)}
            onPark={() => void parkCall(call)}
            onTransfer={() => setTransferOpen(true)}
          />
        )}
      </div>

      <InCallKeypad
        open={keypadOpen}
        onClose={() => setKeypadOpen(false)}
        onDigit={(key) => commands.sendDtmf(call.id, key).catch(() => {})}
      />

      {consultTarget !== null && callCount >= 2 ? (
        <button
          type="button"
          onClick={() => completeTransfer() && setConsultTarget(null)}
          className="h-10 w-full max-w-[200px] rounded-full bg-success text-sm font-medium text-white"
        >
          Complete Transfer
        </button>
      ) : null}

      <button
        type="button"
        aria-label="End call"
        data-testid="end-call"
        onClick={() => void endCall(call)}
        className="flex h-12 w-full max-w-[200px] items-center justify-center gap-2 rounded-full bg-destructive font-medium text-white"
        style={{ boxShadow: "0 0 24px rgba(239,68,68,0.45)" }}
      >
        <PhoneOff size={20} />
        End Call
      </button>
    </div>
  );
}
