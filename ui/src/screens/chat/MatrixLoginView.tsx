import { create } from "zustand";
import { Eye, EyeOff, Globe, Lock, User } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../components/Button";
import { Form, TextField, useBusy } from "../../components/form";
import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import type { AppConfig } from "../../native/types";
import { useChatStore } from "../../stores/chatStore";
import { useMatrixAuthStore } from "../../stores/matrixAuthStore";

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

/**
 * The chat sign-in form. It takes no props: the Chat and Files tabs both show it and it
 * reads and writes the stores itself. It never switches screens: the chat sign-in state
 * event does that.
 */
export function MatrixLoginView() {
  const [homeserver, setHomeserver] = useState("");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const { busy: submitting, run } = useBusy();
  const autoBusy = useChatSignInStore((s) => s.busy);
  const autoError = useChatSignInStore((s) => s.error);
  const busy = submitting || autoBusy;

  useEffect(() => {
    let gone = false;
    commands.getConfig().then(
      (config) => {
        if (gone) return;
        // Only fields the user has not typed into yet take the stored values.
        if (config?.matrix?.homeserver) setHomeserver((v) => v || config.matrix.homeserver);
        if (config?.matrix?.username) setUsername((v) => v || config.matrix.username);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  const ready = homeserver !== "" && username !== "" && password !== "";
  const submit = async () => {
    if (busy || !ready) return;
    await run(async () => {
      useChatSignInStore.getState().set({ error: null });
      try {
        const userId = await chatSignIn(homeserver, username, password);
        toast({ type: "success", title: "Connected", description: userId });
      } catch (e) {
        toast({ type: "error", title: "Login failed", description: String(e) });
      }
    });
  };

  return (
    <div data-screen="MatrixLoginView" className="flex min-h-full flex-col items-center justify-center gap-4 px-6 py-8 text-center">
      <div className="flex h-12 w-12 items-center justify-center rounded-xl bg-accent-muted text-accent">
        <Lock size={22} />
      </div>
      <h2 className="text-xl font-semibold text-primary">Connect to Matrix</h2>
      <p className="text-sm text-secondary">Sign in to your Matrix homeserver for encrypted chat and file sharing</p>
      <Form className="flex w-full max-w-[280px] flex-col gap-3 text-left" onSubmit={() => void submit()}>
        <TextField
          hideLabel
          size="lg"
          icon={Globe}
          name="homeserver"
          label="Homeserver"
          placeholder="matrix.example.com"
          autoComplete="url"
          value={homeserver}
          onChange={setHomeserver}
        />
        <TextField
          hideLabel
          size="lg"
          icon={User}
          name="username"
          label="Username"
          placeholder="username"
          autoComplete="username"
          value={username}
          onChange={setUsername}
        />
        <TextField
          hideLabel
          size="lg"
          icon={Lock}
          name="password"
          label="Password"
          placeholder="Password"
          autoComplete="current-password"
          type={showPassword ? "text" : "password"}
          value={password}
          onChange={setPassword}
          trailing={
            <button
              type="button"
              className="p-1 text-tertiary hover:text-primary"
              aria-label={showPassword ? "Hide password" : "Show password"}
              onClick={() => setShowPassword((v) => !v)}
            >
              {showPassword ? <EyeOff size={16} /> : <Eye size={16} />}
            </button>
          }
        />
        {autoError ? (
          <p role="alert" data-testid="chat-signin-error" className="text-xs break-words text-destructive">
            {autoError}
          </p>
        ) : null}
        <Button type="submit" className="w-full" disabled={busy || !ready}>
          {busy ? "Signing in..." : "Sign In"}
        </Button>
      </Form>
      <p className="max-w-[280px] text-xs text-tertiary">Connects to your private homeserver. All messages are end-to-end encrypted.</p>
    </div>
  );
}
