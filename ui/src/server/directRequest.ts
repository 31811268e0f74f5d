import { errorText } from "../native/bridge";
import type { ServerAddress, ServerLink } from "./link";
import { parseReplyJson, readReplyText, REPLY_TOO_DEEP, REPLY_TOO_LARGE } from "./readReply";
import { joinUrl } from "./url";

export interface DirectRequestOptions {
  method?: string;
  /** Serialised as JSON when given. */
  body?: unknown;
  /** Sent as it is (an upload's bytes) in place of a JSON body; give its "Content-Type" in `headers`. */
  rawBody?: BodyInit;
  headers?: Record<string, string>;
  /** What a failed reply without an `error` text says; "{status} {statusText}" unless given. */
  failureReason?: (res: Response) => string;
}

const statusReason = (res: Response) => `${res.status} ${res.statusText}`;

/** The reply's own `error` text when it is JSON carrying one, else `fallback`. */
async function errorFromReply(res: Response, fallback: string): Promise<string> {
  try {
    const data: unknown = parseReplyJson(await readReplyText(res));
    const error = data && typeof data === "object" ? (data as { error?: unknown }).error : undefined;
    // An empty text would reach the user as a failure that says nothing.
    if (typeof error === "string" && error.trim() !== "") return error;
  } catch (e) {
    if (e === REPLY_TOO_LARGE || e === REPLY_TOO_DEEP) return e;
    /* not JSON: fall back */
  }
  return fallback;
}

/**
 * The page's one reader of a Zuvo-server reply: a 2xx reply's JSON value (null for an empty
 * body, such as 204), otherwise a rejection with a plain text. Size and nesting are bounded
 * by readReply's limits.
 */
export async function readServerReply<T>(res: Response, failureReason: (res: Response) => string = statusReason): Promise<T> {
  if (res.status < 200 || res.status > 299) throw await errorFromReply(res, failureReason(res));
  try {
    const text = await readReplyText(res);
    if (text.trim() === "") return null as T;
    return parseReplyJson(text) as T;
  } catch (e) {
    throw errorText(e, "Request failed");
  }
}

/**
 * A request straight from the page to the Zuvo server (the other road goes through the core,
 * see coreRequest). The token, when the address has one, goes as "Authorization: Bearer";
 * a 401 tells the link's holder. Rejects with a plain text (see readServerReply).
 */
export async function directRequest<T = unknown>(server: ServerAddress, path: string, options: DirectRequestOptions = {}): Promise<T> {
  const headers: Record<string, string> = options.rawBody === undefined ? { "Content-Type": "application/json", ...options.headers } : { ...options.headers };
  if (server.token != null) headers.Authorization = `Bearer ${server.token}`;
  let res: Response;
  try {
    res = await fetch(joinUrl(server.baseUrl, path), {
      method: options.method ?? "GET",
      headers,
      body: options.rawBody ?? (options.body === undefined ? undefined : JSON.stringify(options.body)),
    });
  } catch (e) {
    throw errorText(e, "Request failed");
  }
  if (res.status === 401) server.expired?.();
  return readServerReply<T>(res, options.failureReason);
}

export interface TokenReply {
  token: string;
  expires_at: string | null;
}

export const adminLogin = (baseUrl: string, username: string, password: string) =>
  directRequest<TokenReply>({ baseUrl }, "/v1/admin/login", { method: "POST", body: { username, password } });

export const adminLogout = (link: ServerLink) => directRequest<unknown>(link, "/v1/admin/logout", { method: "POST" });

export const adminRefresh = (link: ServerLink) => directRequest<TokenReply>(link, "/v1/admin/refresh", { method: "POST" });

export const ADMIN_TOKEN_KEY = "zuvo.admin.token";

export function storeSessionToken(token: string | null): void {
  try {
    if (token == null) sessionStorage.removeItem(ADMIN_TOKEN_KEY);
    else sessionStorage.setItem(ADMIN_TOKEN_KEY, token);
  } catch {
    /* storage unavailable: the store still holds the token */
  }
}
