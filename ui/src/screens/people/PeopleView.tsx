import { Users } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { SearchField } from "../../components/SearchField";
import { usePresenceStore } from "../../stores/presenceStore";
import { useServerLink } from "../../server/link";
import { filterPeople, fetchDirectory, presenceCounts, sortPeople, type DirectoryUser } from "../../shared/directory";
import { PersonRow } from "./PersonRow";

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

  const sorted = useMemo(() => sortPeople(users, presenceMap), [users, presenceMap]);
  const shown = useMemo(() => filterPeople(sorted, query), [sorted, query]);
  const counts = presenceCounts(users, presenceMap);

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
        <ul className="min-h-0 flex-1 overflow-y-auto">
          {shown.map((u, i) => (
            <PersonRow key={u.id || `${u.sip_uri}-${i}`} user={u} />
          ))}
        </ul>
      )}
    </div>
  );
}
