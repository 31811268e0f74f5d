import { serverStore } from "../stores/serverStore";
import { adminLogin, storeSessionToken, type TokenReply } from "./directRequest";

/**
 * Signs in as administrator and connects the page with that token. The role and the
 * reply's expiry go into the store with it: without the role the Admin tab stays hidden,
 * and without the expiry the live connection never refreshes the token.
 */
export async function signInAsAdministrator(baseUrl: string, username: string, password: string): Promise<TokenReply> {
  const reply = await adminLogin(baseUrl, username, password);
  if (!reply || typeof reply.token !== "string" || reply.token === "") throw "The server's sign-in reply carries no token";
  const expiresAt = typeof reply.expires_at === "string" ? reply.expires_at : null;
  storeSessionToken(reply.token);
  serverStore.getState().setConnection(baseUrl, reply.token, expiresAt, "admin", null);
  return { token: reply.token, expires_at: expiresAt };
}
