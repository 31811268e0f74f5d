import { parseReplyJson, readReplyText, REPLY_TOO_DEEP, REPLY_TOO_LARGE } from "./readReply";
import { joinUrl } from "./url";

export interface DirectRequestOptions {
  method?: string;
  /** Sent as "Authorization: Bearer <token>" when given. */
  token?: string | null;
  /** Serialised as JSON when given. */
  body?: unknown;
  headers?: Record<string, string>;
  /** Told the reply's status before the reply is read (an expired session is a 401). */
  onStatus?: (status: number) => void;
}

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

/** The plain text of whatever a failed fetch or parse threw; never throws itself. */
function failureText(e: unknown): string {
  if (e instanceof Error) return e.message;
  try {
    return String(e);
  } catch {
    return "Request failed";
  }
}

/**
 * A JSON request straight from the page to the Zuvo server. Rejects with a plain text:
 * the reply's `error` field, else "{status} {statusText}". A success without a body
 * (such as 204) resolves with null.
 */
export async function directRequest<T = unknown>(
  baseUrl: string,
  path: string,
  options: DirectRequestOptions = {},
): Promise<T> {
  const headers: Record<string, string> = { "Content-Type": "application/json", ...options.headers };
  if (options.token != null) headers.Authorization = `Bearer ${options.token}`;
  let res: Response;
  try {
    res = await fetch(joinUrl(baseUrl, path), {
      method: options.method ?? "GET",
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
    });
  } catch (e) {
    throw failureText(e);
  }
  options.onStatus?.(res.status);
  if (res.status < 200 || res.status > 299) throw await errorFromReply(res, `${res.status} ${res.statusText}`);
  try {
    const text = await readReplyText(res);
    if (text.trim() === "") return null as T;
    return parseReplyJson(text) as T;
  } catch (e) {
    throw typeof e === "string" ? e : failureText(e);
  }
}

export interface TokenReply {
  token: string;
  expires_at: string | null;
}

export const adminLogin = (baseUrl: string, username: string, password: string) =>
  directRequest<TokenReply>(baseUrl, "/v1/admin/login", { method: "POST", body: { username, password } });

export const adminLogout = (baseUrl: string, token: string) =>
  directRequest<unknown>(baseUrl, "/v1/admin/logout", { method: "POST", token });

export const adminRefresh = (baseUrl: string, token: string) =>
  directRequest<TokenReply>(baseUrl, "/v1/admin/refresh", { method: "POST", token });

export const ADMIN_TOKEN_KEY = "zuvo.admin.token";

export function storeSessionToken(token: string | null): void {
  try {
    if (token == null) sessionStorage.removeItem(ADMIN_TOKEN_KEY);
    else sessionStorage.setItem(ADMIN_TOKEN_KEY, token);
  } catch {
    /* storage unavailable: the store still holds the token */
  }
}

export { errorFromReply };
