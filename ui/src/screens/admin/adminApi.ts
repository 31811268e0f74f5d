import { toast } from "../../components/toast";
import { errorText } from "../../native/bridge";
import { coreRequest } from "../../server/coreRequest";
import { directRequest } from "../../server/directRequest";
import type { ServerLink } from "../../server/link";

/** What every console tab is given: the console's own link to the server, which must say when its token dies. */
export type AdminSession = ServerLink & { expired(): void };

/** A request through the core's server call. */
export const viaCore = <T = unknown>(s: AdminSession, path: string, method = "GET", body?: unknown): Promise<T> =>
  coreRequest<T>(s, path, { method, body });

/** A request the page sends straight to the server. */
export const direct = <T = unknown>(s: AdminSession, path: string, method = "GET", body?: unknown): Promise<T> =>
  directRequest<T>(s, path, { method, body });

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
    toast({ type: "error", title: options.fixedFailure ? fallback : errorText(e, fallback).trim() });
    return false;
  }
  const { success } = options;
  if (success) toast({ type: "success", title: typeof success === "function" ? success(reply) : success });
  return true;
}

export { READ_RETRY_FIRST_MS, READ_RETRY_MAX_MS, useServerRead } from "../../server/useServerRead";
