import { ArrowRightLeft, Circle, Grid3x3, Mic, MicOff, Pause, Play, SquareParking, type LucideIcon } from "lucide-react";
import { Tooltip } from "../../components/Tooltip";

export interface CallControlsProps {
  muted: boolean;
  held: boolean;
  recording: boolean;
  onMute(): void;
  onHold(): void;
  onRecord(): void;
  onKeypad(): void;
  onPark(): void;
  onTransfer(): void;
}

function Control({
  label,
  icon: Icon,
  pressed = false,
  fill = "",
  disabled = false,
  onClick,
}: {
  label: string;
  icon: LucideIcon;
  pressed?: boolean;
  fill?: string;
  disabled?: boolean;
  onClick(): void;
}) {
  return (
    <Tooltip content={label}>
      <button
        type="button"
        aria-label={label}
        aria-pressed={pressed}
        disabled={disabled}
        onClick={onClick}
        className={`flex h-14 w-14 flex-col items-center justify-center gap-0.5 rounded-lg transition-colors disabled:opacity-40 ${
          pressed ? `${fill} text-white` : "bg-elevated/70 text-primary hover:bg-overlay"
        }`}
      >
        <Icon size={22} />
        <span className="text-[9px] leading-none">{label}</span>
      </button>
    </Tooltip>
  );
}

export function CallControls(p: CallControlsProps) {
  return (
    <div
      data-testid="call-controls"
      className={`flex justify-between gap-0.5 rounded-xl p-1.5 backdrop-blur-md ${p.held ? "bg-warning-muted" : "bg-surface/70"}`}
    >
      <Control label={p.muted ? "Unmute" : "Mute"} icon={p.muted ? MicOff : Mic} pressed={p.muted} fill="bg-accent" onClick={p.onMute} />
      <Control label={p.held ? "Resume" : "Hold"} icon={p.held ? Play : Pause} pressed={p.held} fill="bg-warning" onClick={p.onHold} />
      <Control label={p.recording ? "Stop Rec" : "Record"} icon={Circle} pressed={p.recording} fill="bg-destructive" onClick={p.onRecord} />
      <Control label="Keypad" icon={Grid3x3} onClick={p.onKeypad} />
      <Control label="Park" icon={SquareParking} onClick={p.onPark} />
      <Control label="Transfer" icon={ArrowRightLeft} disabled={p.held} onClick={p.onTransfer} />
    </div>
  );
}
