import { useState } from "react";
import { Button } from "../../components/Button";
import { Form, TextField, useBusy } from "../../components/form";
import { memberList } from "./chatRules";

type Mode = "dm" | "group";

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
  const { busy, run } = useBusy();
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
        <Form
          className="flex flex-col gap-2"
          onSubmit={() => {
            const id = userId.trim();
            if (id) void run(() => onSubmit(id));
          }}
        >
          <div className="flex gap-2">
            <TextField autoFocus hideLabel className="flex-1" name="dm-user" label="Matrix user ID" placeholder="@user:matrix.example.com" value={userId} onChange={setUserId} />
            <Button type="submit" disabled={busy || userId.trim() === ""}>
              Start
            </Button>
          </div>
          <p className="text-xs text-tertiary">Enter a Matrix user ID to start a DM</p>
        </Form>
      ) : (
        <Form
          className="flex flex-col gap-2"
          onSubmit={() => {
            const trimmed = name.trim();
            if (trimmed) void run(() => onCreateRoom(trimmed, memberList(members)));
          }}
        >
          <TextField autoFocus hideLabel name="room-name" label="Room name" placeholder="Room name" value={name} onChange={setName} />
          <TextField
            hideLabel
            name="room-members"
            label="Members (comma-separated SIP URIs)"
            placeholder="Members (comma-separated SIP URIs)"
            value={members}
            onChange={setMembers}
          />
          <Button type="submit" className="w-full" disabled={busy || name.trim() === ""}>
            Create Room
          </Button>
          <p className="text-xs text-tertiary">Create a group chat on the Zuvo server</p>
        </Form>
      )}
    </div>
  );
}
