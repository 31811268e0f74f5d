import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import { errorText } from "../../native/bridge";
import { directRequest } from "../../server/directRequest";
import { latestGate } from "./adminRules";

/** What every console tab is given: where the server is, the token, and what to do when it dies. */
export interface AdminSession {
  baseUrl: string;
  token: string;
  /** Called when the server says the token is no longer good (401). */
  expired(): void;
}

const unauthorised = (e: unknown) => /^(HTTP )?401\b/.test(errorText(e));

/** A request through the core's server call. */
export async function viaCore<T = unknown>(s: AdminSession, path: string, method = "GET", body?: unknown): Promise<T> {
  try {
    return await commands.zuvoServerApi<T>(s.baseUrl, s.token, path, { method, body });
  } catch (e) {
    if (unauthorised(e)) s.expired();
    throw e;
  }
}

/** A request the page sends straight to the server. */
export function direct<T = unknown>(s: AdminSession, path: string, method = "GET", body?: unknown): Promise<T> {
  return directRequest<T>(s.baseUrl, path, {
    method,
    token: s.token,
    body,
    onStatus: (status) => {
      if (status === 401) s.expired();
    },
  });
}

/** The failure's own text when it has one, else the fixed text. */
export function failureText(e: unknown, fallback: string): string {
  const t = errorText(e).trim();
  return t === "" ? fallback : t;
}

export interface ChangeOptions {
  /** Show only the fixed text on failure, never the server's. */
  fixedFailure?: boolean;
  /** Success toast; none when absent. */
  success?: string | ((reply: unknown) => string);
}

/**
 * One change sent to the server and reported: a success toast, or an error toast with the
 * failure's text (else the fixed one). A reply without a body is a success.
 */
export async function runChange(request: () => Promise<unknown>, fallback: string, options: ChangeOptions = {}): Promise<boolean> {
  let reply: unknown;
  try {
    reply = await request();
  } catch (e) {
    toast({ type: "error", title: options.fixedFailure ? fallback : failureText(e, fallback) });
    return false;
  }
  const { success } = options;
  if (success) toast({ type: "success", title: typeof success === "function" ? success(reply) : success });
  return true;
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
