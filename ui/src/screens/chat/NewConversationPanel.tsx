import { useState } from "react";
import { Button } from "../../components/Button";
import { memberList } from "./chatRules";

type Mode = "dm" | "group";

function Field({ label, name, placeholder, value, set, autoFocus = false }: {
  label: string;
  name: string;
  placeholder: string;
  value: string;
  set(v: string): void;
  autoFocus?: boolean;
}) {
  return (
    <input
      autoFocus={autoFocus}
      name={name}
      aria-label={label}
      placeholder={placeholder}
      value={value}
      onChange={(e) => set(e.target.value)}
      className="h-9 w-full rounded-md border border-border-default bg-base px-3 text-sm text-primary outline-none focus:border-border-focus"
    />
  );
}

export function NewConversationPanel({
  onSubmit,
  onCreateRoom,
}: {
  onSubmit(userId: string): Promise<void> | void;
  onCreateRoom(name: string, members: string[]): Promise<void> | void;
}) {
  const [mode, setMode] = useState<Mode>("dm");
  const [userId, setUserId] = useState("");
  const [name, setName] = useState("");
  const [members, setMembers] = useState("");
  const [busy, setBusy] = useState(false);

  const run = async (work: () => Promise<void> | void) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const tab = (m: Mode, label: string) => (
    <button
      type="button"
      aria-pressed={mode === m}
      onClick={() => setMode(m)}
      className={`flex-1 rounded-md px-2 py-1.5 text-xs font-medium ${mode === m ? "bg-accent text-white" : "bg-elevated text-secondary hover:text-primary"}`}
    >
      {label}
    </button>
  );

  return (
    <div data-testid="new-conversation" className="mx-3 mb-2 flex flex-col gap-2 rounded-lg border border-border-subtle bg-surface p-3">
      <div className="flex gap-1">
        {tab("dm", "Direct Message")}
        {tab("group", "Group Room")}
      </div>
      {mode === "dm" ? (
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            const id = userId.trim();
            if (id) void run(() => onSubmit(id));
          }}
        >
          <div className="flex gap-2">
            <Field autoFocus name="dm-user" label="Matrix user ID" placeholder="@user:matrix.example.com" value={userId} set={setUserId} />
            <Button type="submit" size="sm" className="h-9" disabled={busy || userId.trim() === ""}>
              Start
            </Button>
          </div>
          <p className="text-xs text-tertiary">Enter a Matrix user ID to start a DM</p>
        </form>
      ) : (
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            const trimmed = name.trim();
            if (trimmed) void run(() => onCreateRoom(trimmed, memberList(members)));
          }}
        >
          <Field autoFocus name="room-name" label="Room name" placeholder="Room name" value={name} set={setName} />
          <Field
            name="room-members"
            label="Members (comma-separated SIP URIs)"
            placeholder="Members (comma-separated SIP URIs)"
            value={members}
            set={setMembers}
          />
          <Button type="submit" size="sm" className="h-9 w-full" disabled={busy || name.trim() === ""}>
            Create Room
          </Button>
          <p className="text-xs text-tertiary">Create a group chat on the Zuvo server</p>
        </form>
      )}
    </div>
  );
}
