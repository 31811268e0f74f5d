import { commands } from "../../native/api";
import type { AccountConfig, AppConfig } from "../../native/types";
import { storeSessionToken } from "../../server/directRequest";
import { accountStore } from "../../stores/accountStore";
import { serverStore } from "../../stores/serverStore";

/** Keychain entry of the Zuvo-server password. */
export const SERVER_LOGIN_ACCOUNT_ID = "zuvo-server-login";

export interface SipCredentials {
  sip_uri: string;
  password: string;
  registrar_uri: string;
  username: string;
  transport: string;
}

export interface LoginReply {
  token: string;
  expires_at: string | null;
  user: { role: string | null; display_name: string; sip_uri: string };
  sip_credentials: SipCredentials | null;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/**
 * The sign-in reply as the page uses it. A reply without a token is a failed sign-in:
 * treating it as success would leave the page "connected" with nothing to send.
 */
export function readLoginReply(reply: unknown): LoginReply {
  if (!isObj(reply) || typeof reply.token !== "string" || reply.token === "")
    throw "The server's sign-in reply carries no token";
  const user = isObj(reply.user) ? reply.user : {};
  const c = reply.sip_credentials;
  const creds =
    isObj(c) && str(c.sip_uri) !== ""
      ? {
          sip_uri: str(c.sip_uri),
          password: str(c.password),
          registrar_uri: str(c.registrar_uri),
          username: str(c.username),
          transport: str(c.transport) || "udp",
        }
      : null;
  return {
    token: reply.token,
    expires_at: typeof reply.expires_at === "string" ? reply.expires_at : null,
    user: { role: typeof user.role === "string" ? user.role : null, display_name: str(user.display_name), sip_uri: str(user.sip_uri) },
    sip_credentials: creds,
  };
}

/** Signs in and connects the page: token kept for this session, serverStore connected. */
export async function signIn(baseUrl: string, sipUri: string, password: string): Promise<LoginReply> {
  const reply = readLoginReply(await commands.zuvoLogin(baseUrl, sipUri, password));
  storeSessionToken(reply.token);
  serverStore.getState().setConnection(baseUrl, reply.token, reply.expires_at, reply.user.role, reply.user.display_name);
  return reply;
}

export function accountConfig(reply: LoginReply, creds: SipCredentials): AccountConfig {
  return {
    display_name: reply.user.display_name,
    sip_uri: creds.sip_uri,
    registrar_uri: creds.registrar_uri,
    auth_username: creds.username,
    auth_password: creds.password,
    transport: creds.transport || "udp",
  };
}

/** Puts the server's SIP account into the page and has the core register it; failure is silent. */
export async function registerServerAccount(reply: LoginReply, creds: SipCredentials): Promise<void> {
  const config = accountConfig(reply, creds);
  accountStore.getState().setAccount({
    displayName: config.display_name,
    sipUri: config.sip_uri,
    registrarUri: config.registrar_uri,
    authUsername: config.auth_username,
    transport: config.transport,
  });
  await commands.registerAccount(config).catch(() => {});
}

export interface StartupResult {
  showWizard: boolean;
}

/**
 * Signs in with the saved server account and its keychain password when that is all
 * there; any failure on the way just means the wizard shows.
 */
export async function runStartupSignIn(read: Promise<AppConfig> = commands.getConfig()): Promise<StartupResult> {
  let config: AppConfig;
  try {
    config = await read;
  } catch {
    return { showWizard: true };
  }
  const server = config?.server;
  if (!serverStore.getState().connected && server && server.url && server.username && server.auto_connect) {
    try {
      const password = await commands.getSipPassword(SERVER_LOGIN_ACCOUNT_ID);
      if (typeof password === "string" && password !== "") {
        const reply = await signIn(server.url, server.username, password);
        if (reply.sip_credentials) await registerServerAccount(reply, reply.sip_credentials);
        return { showWizard: false };
      }
    } catch {
      /* falls through to the wizard */
    }
  }
  return { showWizard: !serverStore.getState().connected };
}
