import { serverStore } from "../stores/serverStore";
import { adminLogin, storeSessionToken, type TokenReply } from "./directRequest";
import { asRecord } from "./replyFields";

/**
 * The one administrator sign-in of the page (the Admin console and Settings' Server
 * panel share it). The session token is kept for this session, and the store keeps the
 * role and the token's expiry: without the role the Admin tab would vanish from the tab
 * bar, and without the expiry the token refresh would have nothing to work from.
 */
export async function signInAsAdministrator(baseUrl: string, username: string, password: string): Promise<TokenReply> {
  const reply: unknown = await adminLogin(baseUrl, username, password);
  const r = asRecord(reply);
  if (typeof r.token !== "string" || r.token === "") throw "The server's sign-in reply carries no token";
  const signedIn: TokenReply = { token: r.token, expires_at: typeof r.expires_at === "string" ? r.expires_at : null };
  storeSessionToken(signedIn.token);
  const s = serverStore.getState();
  // The page may already be connected to this server as a person; keep their name.
  const displayName = s.baseUrl === baseUrl && s.userDisplayName ? s.userDisplayName : username;
  s.setConnection(baseUrl, signedIn.token, signedIn.expires_at, "admin", displayName);
  return signedIn;
}

/**
 * The store's token when the console should take it over: a newer one that belongs to
 * an administrator. An ordinary user's token would only earn the console 403s, and an
 * emptied store token is no reason to forget the console's own.
 */
export function adoptableStoreToken(consoleToken: string): string | null {
  const { token, userRole } = serverStore.getState();
  if (!token || token === consoleToken || userRole !== "admin") return null;
  return token;
}
