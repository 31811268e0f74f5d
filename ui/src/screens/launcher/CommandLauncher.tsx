import { Navigation, Phone } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { OverlayPanel } from "../../components/OverlayPanel";
import { usePresenceStore } from "../../stores/presenceStore";
import { currentServerLink, useServerLink } from "../../server/link";
import { uiStore } from "../../stores/uiStore";
import { fetchDirectory, type DirectoryUser } from "../../shared/directory";
import { callPerson } from "../../shared/personActions";
import { clampSelection, filterEntries, launcherEntries, type LauncherEntry } from "./launcherEntries";
import { KeyHints, OverlayField, useFocusOnOpen } from "./overlayParts";

const LIST_ID = "launcher-options";
const optionId = (i: number) => `${LIST_ID}-${i}`;

export function CommandLauncher({ open, onClose }: { open: boolean; onClose(): void }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const [contacts, setContacts] = useState<DirectoryUser[]>([]);
  const presence = usePresenceStore((s) => s.presenceMap);
  const input = useRef<HTMLInputElement>(null);
  useFocusOnOpen(open, input);

  useEffect(() => {
    if (!open) return;
    setQuery("");
    setSelected(0);
    const link = currentServerLink();
    if (!link) return;
    let current = true; // a reply after closing (or after a newer opening) is dropped
    fetchDirectory(link).then(
      (list) => current && setContacts(list),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [open]);

  const connected = useServerLink() !== null;
  const entries = useMemo(
    () => filterEntries(launcherEntries(connected ? contacts : [], presence), query),
    [contacts, presence, query, connected],
  );
  const sel = clampSelection(selected, entries.length);
  useEffect(() => {
    if (sel !== selected) setSelected(sel); // a shorter list keeps the selection on its last entry
  }, [sel, selected]);
  const list = useRef<HTMLUListElement>(null);
  // The arrow keys move the selection past the list's visible part: it follows.
  useEffect(() => {
    list.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [sel, open]);

  const run = (entry: LauncherEntry | undefined) => {
    if (!entry) return;
    onClose();
    if (entry.category === "Navigation") uiStore.getState().setActiveTab(entry.tab);
    else void callPerson(entry.sipUri);
  };

  const onKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "ArrowDown") setSelected(clampSelection(sel + 1, entries.length));
    else if (e.key === "ArrowUp") setSelected(clampSelection(sel - 1, entries.length));
    else if (e.key === "Enter") run(entries[sel]);
    else if (e.key === "Escape") {
      e.stopPropagation();
      onClose();
    } else return;
    e.preventDefault();
  };

  return (
    <OverlayPanel open={open} onClose={onClose} label="Command launcher" top={80}>
      <OverlayField
        input={input}
        value={query}
        onChange={setQuery}
        onKeyDown={onKey}
        hint="Type a command or contact..."
        listbox={{ id: LIST_ID, active: entries.length ? optionId(sel) : undefined }}
      />
      {/* Reachable with Tab as well, for the keyboard to scroll it; the same keys work there. */}
      <ul ref={list} id={LIST_ID} role="listbox" aria-label="Commands and contacts" tabIndex={0} onKeyDown={onKey} className="max-h-[280px] overflow-y-auto py-1 outline-none">
        {entries.length === 0 ? (
          <li className="px-3 py-6 text-center text-sm text-tertiary">No results found</li>
        ) : (
          entries.map((entry, i) => {
            const Icon = entry.category === "Contacts" ? Phone : Navigation;
            return (
              <li
                key={entry.id}
                id={optionId(i)}
                role="option"
                aria-selected={i === sel}
                data-entry={entry.id}
                onMouseMove={() => i !== sel && setSelected(i)}
                onClick={() => run(entry)}
                className={`flex cursor-pointer items-center gap-3 px-3 py-2 text-sm ${i === sel ? "bg-accent-muted text-primary" : "text-secondary"}`}
              >
                <Icon size={14} className="shrink-0 text-tertiary" />
                <span className="min-w-0 flex-1 truncate">{entry.label}</span>
                <span className="text-[10px] text-tertiary">{entry.category}</span>
              </li>
            );
          })
        )}
      </ul>
      <KeyHints hints={[["↑↓", "navigate"], ["⏎", "select"], ["esc", "close"]]} />
    </OverlayPanel>
  );
}
