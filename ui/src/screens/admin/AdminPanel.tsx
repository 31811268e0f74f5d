import { LogOut, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { StatTiles } from "../../components/admin/StatTile";
import { Button } from "../../components/Button";
import { SubTabBar } from "../../components/SubTabBar";
import { toast } from "../../components/toast";
import { errorText } from "../../native/bridge";
import { adoptableStoreToken, signInAsAdministrator } from "../../server/adminSession";
import { ADMIN_TOKEN_KEY, adminLogout, storeSessionToken } from "../../server/directRequest";
import { ADMIN_REFRESH_EVENT } from "../../services/liveConnection";
import { serverStore, useServerStore } from "../../stores/serverStore";
import type { AdminSession } from "./adminApi";
import { latestGate } from "./adminRules";
import { ADMIN_TABS, type AdminTabId } from "./adminTabs";
import { SignInCard } from "./SignInCard";
import { counters, readSnapshot, type Snapshot } from "./snapshot";

/** An administration server on this machine, where a fresh install listens. */
export const DEFAULT_ADMIN_URL = "http://127.0.0.1:8080";
export const SNAPSHOT_INTERVAL_MS = 30_000;
export const SESSION_EXPIRED = "Your administrator session has expired. Sign in again.";

function initialToken(): string {
  const fromStore = adoptableStoreToken("");
  if (fromStore) return fromStore;
  try {
    return sessionStorage.getItem(ADMIN_TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

export function AdminPanel() {
  const [baseUrl] = useState(() => serverStore.getState().baseUrl || DEFAULT_ADMIN_URL);
  const [token, setToken] = useState(initialToken);
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<AdminTabId>("overview");
  const gate = useRef(latestGate());
  const inFlight = useRef(0);
  const storeToken = useServerStore((s) => s.token);
  // The token as it is now, for replies that come back after it changed.
  const current = useRef(token);
  const takeToken = useCallback((next: string) => {
    current.current = next;
    setToken(next);
  }, []);

  // A newer administrator token in the store (a refresh, a sign-in elsewhere) becomes ours.
  useEffect(() => {
    const newer = adoptableStoreToken(current.current);
    if (!newer) return;
    storeSessionToken(newer);
    takeToken(newer);
  }, [storeToken, takeToken]);

  const session: AdminSession = useMemo(
    () => ({
      baseUrl,
      token,
      // Only the token that was refused is dropped: a new sign-in meanwhile stays.
      expired: () => {
        if (current.current !== token || token === "") return;
        storeSessionToken(null);
        takeToken("");
        setSnapshot(null);
        setError(SESSION_EXPIRED);
      },
    }),
    [baseUrl, token, takeToken],
  );

  const reload = useCallback(async () => {
    if (!session.token) return;
    const accept = gate.current.begin();
    inFlight.current++;
    setLoading(true);
    setError(null);
    try {
      const next = await readSnapshot(session);
      accept(() => setSnapshot(next));
    } catch (e) {
      // A refused token has already sent the console back to the sign-in card.
      if (current.current !== session.token) return;
      accept(() => {
        const title = errorText(e).trim() || "Unable to load admin data";
        setError(title);
        toast({ type: "error", title });
      });
    } finally {
      if (--inFlight.current === 0) setLoading(false);
    }
  }, [session]);

  useEffect(() => {
    if (!token) return;
    void reload();
    const onPush = () => void reload();
    window.addEventListener(ADMIN_REFRESH_EVENT, onPush);
    const timer = setInterval(() => void reload(), SNAPSHOT_INTERVAL_MS);
    return () => {
      window.removeEventListener(ADMIN_REFRESH_EVENT, onPush);
      clearInterval(timer);
    };
  }, [token, reload]);

  const signIn = async (username: string, password: string): Promise<boolean> => {
    setLoading(true);
    setError(null);
    try {
      const reply = await signInAsAdministrator(baseUrl, username, password);
      takeToken(reply.token);
      toast({ type: "success", title: "Admin session started" });
      return true;
    } catch (e) {
      const title = errorText(e).trim() || "Login failed";
      setError(title);
      toast({ type: "error", title });
      return false;
    } finally {
      setLoading(false);
    }
  };

  const signOut = () => {
    adminLogout(session).catch(() => {});
    storeSessionToken(null);
    takeToken("");
    setSnapshot(null);
    setError(null);
    serverStore.getState().disconnect();
  };

  if (!token) return <SignInCard baseUrl={baseUrl} error={error} loading={loading} onSignIn={signIn} />;

  const shown = ADMIN_TABS.find((t) => t.id === tab) ?? ADMIN_TABS[0];
  const Content = shown.Content;
  return (
    <div data-screen="AdminPanel" className="flex flex-col gap-3 p-3">
      <header className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <h2 className="text-lg font-semibold text-primary">Admin</h2>
          <p className="truncate text-xs text-tertiary">{baseUrl}</p>
        </div>
        <Button variant="secondary" size="sm" onClick={() => void reload()} disabled={loading}>
          <RefreshCw size={14} className={loading ? "animate-spin" : ""} />
          Refresh
        </Button>
        <Button variant="ghost" size="sm" onClick={signOut}>
          <LogOut size={14} />
          Sign out
        </Button>
      </header>
      {error ? (
        <div role="alert" className="rounded-md bg-destructive/15 px-3 py-2 text-sm text-destructive">
          {error}
        </div>
      ) : null}
      <StatTiles className="grid-cols-2 md:grid-cols-4 xl:grid-cols-8" tiles={counters(snapshot)} />
      <SubTabBar<AdminTabId> tabs={ADMIN_TABS} active={tab} onChange={setTab} marker="data-admin-tab" />
      <div data-admin-content={shown.id} className="flex flex-col gap-3">
        <Content key={`${shown.id}:${baseUrl}:${token}`} session={session} snapshot={snapshot} reload={reload} />
      </div>
    </div>
  );
}
