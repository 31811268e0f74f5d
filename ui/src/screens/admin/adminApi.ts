import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import { errorText } from "../../native/bridge";
import { directRequest } from "../../server/directRequest";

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

export { READ_RETRY_FIRST_MS, READ_RETRY_MAX_MS, useServerRead } from "../../server/useServerRead";
