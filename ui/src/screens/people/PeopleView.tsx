import { Users } from "lucide-react";
import { useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { SearchField } from "../../components/SearchField";
import { useNarrowedList } from "../../components/windowed/useNarrowedList";
import { WindowedList } from "../../components/windowed/WindowedList";
import { usePresenceStore } from "../../stores/presenceStore";
import { useServerLink } from "../../server/link";
import { fetchDirectory, onlineFirst, personSearchText, presenceCounts, sortByName, type DirectoryUser } from "../../shared/directory";
import { PERSON_ROW_HEIGHT, PersonRow } from "./PersonRow";

// A reply may repeat or miss ids; each row still needs a key of its own, given once per read.
const rowKeys = new WeakMap<DirectoryUser, string>();
const personKey = (u: DirectoryUser) => rowKeys.get(u) ?? (u.id || u.sip_uri);
const personRow = (u: DirectoryUser) => <PersonRow user={u} />;

export function PeopleView() {
  const link = useServerLink();
  const connected = link !== null;
  const presenceMap = usePresenceStore((s) => s.presenceMap);
  const [users, setUsers] = useState<DirectoryUser[]>([]);
  const [loading, setLoading] = useState(false);
  const [query, setQuery] = useState("");

  useEffect(() => {
    if (!link) return;
    let current = true;
    setLoading(true);
    fetchDirectory(link).then(
      (list) => current && setUsers(list),
      () => {}, // a failed read keeps what is shown
    ).finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [link]);

  // The name order is made once per directory read; a presence push only splits it again, and
  // typing narrows it behind the keystroke (the field answers first, the list follows).
  const named = useMemo(() => uniqueKeys(sortByName(users)), [users]);
  const sorted = useMemo(() => onlineFirst(named, presenceMap), [named, presenceMap]);
  const search = useDeferredValue(query);
  const shown = useNarrowedList(sorted, search, personSearchText);
  const counts = useMemo(() => presenceCounts(users, presenceMap), [users, presenceMap]);
  const scroller = useRef<HTMLDivElement>(null);

  if (!connected)
    return (
      <div data-screen="PeopleView" className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center">
        <Users size={40} className="text-tertiary" />
        <p className="text-sm text-secondary">Connect to a Zuvo server to see your organization's directory</p>
        <p className="text-xs text-tertiary">Go to Settings → Server</p>
      </div>
    );

  return (
    <div data-screen="PeopleView" className="flex h-full flex-col">
      <header className="px-4 pt-4 pb-2">
        <h1 className="text-lg font-semibold text-primary">People</h1>
        <p data-testid="people-counts" className="text-xs text-tertiary">
          {counts.online} online · {counts.total} total
        </p>
      </header>
      <div className="px-4 pb-2">
        <SearchField value={query} onChange={setQuery} placeholder="Search people..." />
      </div>
      {loading && users.length === 0 ? (
        <p className="p-6 text-center text-sm text-tertiary">Loading...</p>
      ) : shown.length === 0 ? (
        <div className="flex flex-col items-center gap-2 p-6 text-center text-sm text-tertiary">
          <Users size={32} />
          {query.trim() ? "No matches found" : "No users in directory"}
        </div>
      ) : (
        <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
          <WindowedList items={shown} itemKey={personKey} rowHeight={PERSON_ROW_HEIGHT} renderRow={personRow} label="People" scrollRef={scroller} testId="people-list" />
        </div>
      )}
    </div>
  );
}

function uniqueKeys(users: DirectoryUser[]): DirectoryUser[] {
  const seen = new Set<string>();
  users.forEach((u, i) => {
    let key = u.id || u.sip_uri;
    if (seen.has(key)) key = `${key}#${i}`;
    seen.add(key);
    rowKeys.set(u, key);
  });
  return users;
}
