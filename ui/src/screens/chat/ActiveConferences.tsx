import { ChevronDown, ChevronRight, Phone, Users } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../components/Button";
import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import { localSipDomain } from "../../shared/sipDomain";
import { conferenceLine } from "./chatRules";
import { asList } from "../../server/replyFields";
import { useServerLink } from "../../server/link";
import { zuvoServerGetConferences } from "../../server/serverCalls";

interface Conference {
  id: string;
  title: string;
  mode: string;
  participants: number;
}

function activeConferences(reply: unknown): Conference[] {
  return asList(reply).flatMap((c) => {
    if (!c || typeof c !== "object") return [];
    const r = c as Record<string, unknown>;
    if (r.active !== true || (typeof r.id !== "string" && typeof r.id !== "number")) return [];
    return [
      {
        id: String(r.id),
        title: typeof r.title === "string" ? r.title : String(r.id),
        mode: typeof r.mode === "string" ? r.mode : "",
        participants: asList(r.participants).length,
      },
    ];
  });
}

async function join(c: Conference) {
  toast({ type: "info", title: `Joining ${c.title}...` });
  try {
    // The id is one SIP user part: nothing in it may end the address early.
    await commands.makeCall(`sip:conf-${encodeURIComponent(c.id)}@${localSipDomain()}`);
  } catch {
    toast({ type: "error", title: "Failed to join conference" });
  }
}

export function ActiveConferences() {
  const link = useServerLink();
  const [conferences, setConferences] = useState<Conference[]>([]);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!link) {
      setConferences([]);
      return;
    }
    let gone = false;
    zuvoServerGetConferences(link).then(
      (reply) => !gone && setConferences(activeConferences(reply)),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [link]);

  if (!link || conferences.length === 0) return null;
  return (
    <div data-testid="active-conferences" className="mx-3 mb-2 rounded-lg border border-border-subtle bg-surface">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className="flex w-full items-center gap-2 px-3 py-2 text-xs font-semibold text-secondary hover:text-primary"
      >
        <Users size={14} />
        Active Conferences ({conferences.length})
        <span className="ml-auto">{open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}</span>
      </button>
      {open
        ? conferences.map((c) => (
            <div key={c.id} className="flex items-center gap-2 border-t border-border-subtle px-3 py-2">
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm text-primary">{c.title}</div>
                <div className="text-xs text-tertiary">{conferenceLine(c.mode, c.participants)}</div>
              </div>
              <Button size="sm" variant="success" onClick={() => void join(c)}>
                <Phone size={14} /> Join
              </Button>
            </div>
          ))
        : null}
    </div>
  );
}
