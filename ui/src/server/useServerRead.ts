import { useCallback, useEffect, useRef, useState } from "react";

/**
 * Lets only the newest reply through: a reply is taken when no later request has been
 * answered yet, so a slow old reply can never overwrite a newer one.
 */
export function latestGate() {
  let issued = 0;
  let applied = 0;
  return {
    begin(): (apply: () => void) => boolean {
      const n = ++issued;
      return (apply) => {
        if (n <= applied) return false;
        applied = n;
        apply();
        return true;
      };
    },
  };
}

export const READ_RETRY_FIRST_MS = 2000;
export const READ_RETRY_MAX_MS = 60_000;

/**
 * A server read that follows its key (base URL, token, path...): read when shown and when
 * the key changes; reload() reads again. Only the newest reply is kept, a failure keeps
 * what is shown and is tried again after a growing pause, and nothing is set once the
 * screen is gone.
 */
export function useServerRead<T = unknown>(key: string | null, read: () => Promise<T>): { data: T | undefined; reload(): Promise<boolean> } {
  const [data, setData] = useState<T | undefined>(undefined);
  const gate = useRef(latestGate());
  const alive = useRef(true);
  const retry = useRef<{ timer: ReturnType<typeof setTimeout> | null; delay: number }>({ timer: null, delay: READ_RETRY_FIRST_MS });
  const readRef = useRef(read);
  readRef.current = read;
  useEffect(() => {
    alive.current = true;
    const pending = retry.current;
    return () => {
      alive.current = false;
      if (pending.timer) clearTimeout(pending.timer);
    };
  }, []);
  const reload = useCallback(async (): Promise<boolean> => {
    if (key === null) return false;
    const r = retry.current;
    if (r.timer) clearTimeout(r.timer);
    r.timer = null;
    const accept = gate.current.begin();
    try {
      const value = await readRef.current();
      if (alive.current) accept(() => setData(value));
      r.delay = READ_RETRY_FIRST_MS;
      return true;
    } catch {
      if (alive.current && r.timer === null) {
        r.timer = setTimeout(() => void reload(), r.delay);
        r.delay = Math.min(r.delay * 2, READ_RETRY_MAX_MS);
      }
      return false;
    }
  }, [key]);
  useEffect(() => {
    void reload();
  }, [reload]);
  return { data, reload };
}
