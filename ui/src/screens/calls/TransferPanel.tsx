import { X } from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/Button";
import { TextField } from "../../components/form";

/** Sample targets until the page keeps a list of the user's own recent transfers. */
export const RECENT_TRANSFER_TARGETS = [
  { name: "Alice Johnson", address: "sip:alice@zuvo.local" },
  { name: "Support Queue", address: "sip:support@zuvo.local" },
];

export function TransferPanel({
  onClose,
  onBlind,
  onAttended,
}: {
  onClose(): void;
  onBlind(target: string): void;
  onAttended(target: string): void;
}) {
  const [target, setTarget] = useState("");
  const blank = target.trim() === "";
  return (
    <div data-testid="transfer-panel" className="flex flex-col gap-3 rounded-xl bg-surface p-3">
      <div className="flex items-center justify-between">
        <span className="text-sm font-semibold text-primary">Transfer Call</span>
        <button type="button" aria-label="Cancel transfer" onClick={onClose} className="rounded p-1 text-tertiary hover:text-primary">
          <X size={16} />
        </button>
      </div>
      <TextField autoFocus hideLabel label="Transfer target" value={target} placeholder="Enter number or SIP URI..." onChange={setTarget} />
      {target === "" ? (
        <div>
          <div className="mb-1 text-[10px] font-semibold tracking-wider text-tertiary uppercase">Recent</div>
          {RECENT_TRANSFER_TARGETS.map((r) => (
            <button
              key={r.address}
              type="button"
              onClick={() => setTarget(r.address)}
              className="flex w-full items-center justify-between rounded px-2 py-1.5 text-left text-sm hover:bg-elevated"
            >
              <span className="text-primary">{r.name}</span>
              <span className="font-mono text-xs text-tertiary">{r.address.replace(/^sip:/, "").split("@")[0]}</span>
            </button>
          ))}
        </div>
      ) : null}
      <div className="flex justify-end gap-2">
        <Button variant="secondary" size="sm" disabled={blank} onClick={() => onBlind(target)}>
          Blind
        </Button>
        <Button variant="primary" size="sm" disabled={blank} onClick={() => onAttended(target)}>
          Attended
        </Button>
      </div>
    </div>
  );
}
