import { Lock } from "lucide-react";
import { OverlayPanel } from "../../components/OverlayPanel";
import { useChatStore } from "../../stores/chatStore";
import { useFileStore } from "../../stores/fileStore";
import { chatRooms, sendFilesToRoom } from "./chatUpload";

/** Asks which conversation files go to when none is open. */
export function RoomPickerSheet() {
  const pending = useFileStore((s) => s.pendingUpload);
  const setPending = useFileStore((s) => s.setPendingUpload);
  const rooms = chatRooms(useChatStore((s) => s.rooms));
  const close = () => setPending(null);
  const count = pending?.files.length ?? 0;
  return (
    <OverlayPanel open={pending !== null} onClose={close} label="Choose a conversation" top={80}>
      <div className="border-b border-border-subtle px-3 py-2.5 text-sm text-primary">
        Send {count === 1 ? pending!.files[0].name : `${count} files`} to...
      </div>
      <ul className="max-h-[280px] overflow-y-auto py-1">
        {rooms.map((r) => (
          <li key={r.room_id}>
            <button
              type="button"
              data-pick-room={r.room_id}
              onClick={() => {
                if (pending) void sendFilesToRoom(r.room_id, pending.files, pending.dropped);
                close();
              }}
              className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm text-secondary hover:bg-elevated hover:text-primary"
            >
              <span className="min-w-0 flex-1 truncate">{r.name || r.room_id}</span>
              {r.is_encrypted ? <Lock size={12} className="text-success" aria-label="Encrypted" /> : null}
            </button>
          </li>
        ))}
      </ul>
      <div className="flex justify-end border-t border-border-subtle px-3 py-1.5">
        <button type="button" onClick={close} className="text-xs text-tertiary hover:text-primary">
          Cancel
        </button>
      </div>
    </OverlayPanel>
  );
}
