import { commands } from "../native/api";
import type { ToastInput } from "../components/toast";
import type { AccountPersist, AppConfig } from "../native/types";
import { storeSessionToken } from "../server/directRequest";
import { asString, isRecord } from "../server/replyFields";
import { accountFromSettings, accountStore, type Account } from "../stores/accountStore";
import { serverStore } from "../stores/serverStore";
import { registerSipAccount, saveSipAccount } from "./sipAccount";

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


/**
 * The sign-in reply as the page uses it. A reply without a token is a failed sign-in:
 * treating it as success would leave the page "connected" with nothing to send.
 */
export function readLoginReply(reply: unknown): LoginReply {
  if (!isRecord(reply) || typeof reply.token !== "string" || reply.token === "")
    throw "The server's sign-in reply carries no token";
  const user = isRecord(reply.user) ? reply.user : {};
  const c = reply.sip_credentials;
  const creds =
    isRecord(c) && asString(c.sip_uri) !== ""
      ? {
          sip_uri: asString(c.sip_uri),
          password: asString(c.password),
          registrar_uri: asString(c.registrar_uri),
          username: asString(c.username),
          transport: asString(c.transport) || "udp",
        }
      : null;
  return {
    token: reply.token,
    expires_at: typeof reply.expires_at === "string" ? reply.expires_at : null,
    user: { role: typeof user.role === "string" ? user.role : null, display_name: asString(user.display_name), sip_uri: asString(user.sip_uri) },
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

/** The server's SIP account as the page shows it; the user's display name names it. */
export function serverAccount(reply: LoginReply, creds: SipCredentials): Account {
  return {
    displayName: reply.user.display_name,
    sipUri: creds.sip_uri,
    registrarUri: creds.registrar_uri,
    authUsername: creds.username,
    transport: creds.transport || "udp",
  };
}

/**
 * Registers the server's SIP account; failure is silent (the account shows it). `keep` also
 * puts its password in the keychain, so that a later start can register it without the server.
 */
export async function registerServerAccount(reply: LoginReply, creds: SipCredentials, keep = false): Promise<void> {
  const account = serverAccount(reply, creds);
  await (keep ? saveSipAccount(account, creds.password) : registerSipAccount(account, creds.password));
}

/** How the saved Zuvo-server sign-in went: none saved, signed in (now or earlier), or tried and failed. */
export type ServerStart = "none" | "signed-in" | "failed";
/** The SIP account in the settings, and whether the keychain holds its password. */
export type AccountStart = "none" | "with-password" | "without-password";

export interface StartupDecision {
  showWizard: boolean;
  /** What becomes of the account saved in the settings. */
  savedAccount: "leave" | "register" | "report-missing-password";
}

/**
 * A saved server sign-in decides alone once it was tried: its reply carries the SIP account, and a
 * failed one sends the user to the wizard to sign in again. Without one, an account saved in the
 * settings (a user of their own SIP provider) brings the dial pad back registered; the wizard is
 * for a first start with nothing saved.
 */
export function decideStartup(server: ServerStart, account: AccountStart): StartupDecision {
  if (server === "signed-in") return { showWizard: false, savedAccount: "leave" };
  if (server === "failed" || account === "none") return { showWizard: true, savedAccount: "leave" };
  return { showWizard: false, savedAccount: account === "with-password" ? "register" : "report-missing-password" };
}

export interface StartupResult {
  showWizard: boolean;
  /** Messages for the layout to raise once its toast container is up. */
  notices: ToastInput[];
}

/** Signs in with the saved server account and its keychain password, when both are there. */
async function savedServerSignIn(server: AppConfig["server"] | undefined): Promise<ServerStart> {
  if (serverStore.getState().connected) return "signed-in";
  if (!server || !server.url || !server.username || !server.auto_connect) return "none";
  try {
    const password = await commands.getSipPassword(SERVER_LOGIN_ACCOUNT_ID);
    if (typeof password !== "string" || password === "") return "none";
    const reply = await signIn(server.url, server.username, password);
    if (reply.sip_credentials) await registerServerAccount(reply, reply.sip_credentials);
    return "signed-in";
  } catch {
    // A keychain that cannot be read counts as a failed sign-in: whether a password is there is unknown.
    return "failed";
  }
}

interface SavedAccount {
  state: AccountStart;
  /** Why it cannot register, when it cannot. */
  problem: string;
}
const NO_ACCOUNT: SavedAccount = { state: "none", problem: "" };

/** Whether the keychain holds the account's password; the core reads it itself when registering. */
async function savedAccountPassword(account: AccountPersist | null | undefined): Promise<SavedAccount> {
  if (!account || !account.sip_uri) return NO_ACCOUNT;
  try {
    const password = await commands.getSipPassword(account.sip_uri);
    if (typeof password === "string" && password !== "") return { state: "with-password", problem: "" };
    return { state: "without-password", problem: `No password is saved for ${account.sip_uri}.` };
  } catch (e) {
    return { state: "without-password", problem: `The keychain did not give the password for ${account.sip_uri}: ${String(e)}` };
  }
}

/** Registers the settings' account with the keychain's password; a refusal is told after start. */
async function registerSavedAccount(account: AccountPersist): Promise<ToastInput[]> {
  const failure = await registerSipAccount(accountFromSettings(account));
  return failure === null ? [] : [{ type: "error", title: "Failed to register", description: failure }];
}

/** Shows the saved account unregistered, and says why, so that calls missed meanwhile are no mystery. */
function reportUnregistered(account: AccountPersist, problem: string): ToastInput[] {
  const { setAccount, setRegState } = accountStore.getState();
  setAccount(accountFromSettings(account));
  setRegState("unregistered", problem);
  return [{ type: "warning", title: "Account not registered", description: `${problem} Enter it in Settings > Account and save.` }];
}

/**
 * Brings back what a previous start left: the server sign-in, else the SIP account saved in the
 * settings. A failure on the server's road just means the wizard shows.
 */
export async function runStartupSignIn(read: Promise<AppConfig> = commands.getConfig()): Promise<StartupResult> {
  let config: AppConfig;
  try {
    config = await read;
  } catch {
    return { showWizard: true, notices: [] };
  }
  const server = await savedServerSignIn(config?.server);
  // The keychain is asked for the account's password only when no server sign-in took its place.
  const account = server === "none" ? await savedAccountPassword(config?.account) : NO_ACCOUNT;
  const decision = decideStartup(server, account.state);
  if (decision.savedAccount === "register") return { showWizard: false, notices: await registerSavedAccount(config.account!) };
  if (decision.savedAccount === "report-missing-password") return { showWizard: false, notices: reportUnregistered(config.account!, account.problem) };
  return { showWizard: decision.showWizard, notices: [] };
}
