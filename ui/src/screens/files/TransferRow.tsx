import { Download, Upload } from "lucide-react";
import type { Transfer } from "../../stores/fileStore";
import { transferPercent } from "../../shared/fileFormat";

export function TransferRow({ transfer }: { transfer: Transfer }) {
  const p = transferPercent(transfer.transferredBytes, transfer.totalBytes);
  const Icon = transfer.direction === "upload" ? Upload : Download;
  return (
    <li data-transfer={transfer.id} className="flex items-center gap-3 px-4 py-2">
      <Icon size={16} className="shrink-0 text-accent" />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm text-primary">{transfer.filename}</div>
        <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-elevated">
          <div className="h-full bg-accent transition-[width]" style={{ width: `${p}%` }} />
        </div>
      </div>
      <span className="shrink-0 text-xs text-tertiary">{p}%</span>
    </li>
  );
}
