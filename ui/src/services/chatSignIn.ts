// Signing in to chat: from the form, and by itself at start from the saved settings and keychain.
import { create } from "zustand";
import { commands } from "../native/api";
import type { AppConfig } from "../native/types";
import { useChatStore } from "../stores/chatStore";
import { useMatrixAuthStore } from "../stores/matrixAuthStore";

/** Keychain entry of the chat password for one user name. */
export const matrixPasswordAccountId = (username: string) => `matrix:${username}`;

interface ChatSignInState {
  /** A sign-in running now, from the form or at start. */
  busy: boolean;
  /** Why the last automatic sign-in failed; shown on the form until the next attempt. */
  error: string | null;
  set(patch: Partial<Pick<ChatSignInState, "busy" | "error">>): void;
}

export const useChatSignInStore = create<ChatSignInState>()((set) => ({
  busy: false,
  error: null,
  set: (patch) => set(patch),
}));

const ignore = () => {};

async function readConfig(read: Promise<AppConfig> = commands.getConfig()): Promise<AppConfig | null> {
  try {
    return await read;
  } catch {
    return null;
  }
}

/**
 * Signs in to chat and keeps what the next start needs: the `matrix` section of the
 * settings and the password in the keychain. Only the sign-in itself can fail; it
 * rejects with the core's error text. Resolves with the user id.
 */
export async function chatSignIn(homeserver: string, username: string, password: string): Promise<string> {
  const userId = await commands.matrixLogin(homeserver, username, password);
  const config = await readConfig();
  if (config) {
    await commands.saveSettings({ ...config, matrix: { homeserver, username, user_id: userId } }).catch(ignore);
  }
  await commands.storeSipPassword(matrixPasswordAccountId(username), password).catch(ignore);
  return userId;
}

/**
 * Signs in to chat with the saved homeserver, user name and keychain password when all
 * three are there. A failed sign-in leaves its text for the form, which then shows
 * prefilled from the settings. Resolves whether a sign-in succeeded.
 */
/** `startupConfig`: the settings already being read at start, so they are read once. */
export async function runChatAutoSignIn(startupConfig?: Promise<AppConfig>): Promise<boolean> {
  const config = await readConfig(startupConfig);
  const m = config?.matrix;
  if (!m || !m.homeserver || !m.username) return false;
  // A page loaded again over a running core finds chat still signed in: nothing to ask for.
  if (await commands.matrixIsLoggedIn().catch(() => false)) {
    if (useMatrixAuthStore.getState().authState !== "logged_in")
      useMatrixAuthStore.getState().setAuthState("logged_in", m.user_id ?? null, null);
    const rooms = await commands.matrixGetRooms().catch(() => null);
    if (Array.isArray(rooms)) useChatStore.getState().setRooms(rooms);
    return true;
  }
  let password: string | null = null;
  try {
    password = await commands.getSipPassword(matrixPasswordAccountId(m.username));
  } catch {
    return false;
  }
  if (typeof password !== "string" || password === "") return false;
  const store = useChatSignInStore.getState();
  if (store.busy) return false;
  store.set({ busy: true, error: null });
  try {
    await commands.matrixLogin(m.homeserver, m.username, password);
    return true;
  } catch (e) {
    useChatSignInStore.getState().set({ error: String(e) });
    return false;
  } finally {
    useChatSignInStore.getState().set({ busy: false });
  }
}
