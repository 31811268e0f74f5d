import { Eye, EyeOff, Globe, Lock, User } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { Form, TextField, useBusy } from "../components/form";
import { toast } from "../components/toast";
import { commands } from "../native/api";
import { chatSignIn, useChatSignInStore } from "../services/chatSignIn";
import { CLEARTEXT_HOMESERVER_WARNING, isCleartextRemoteHomeserver } from "./cleartextHomeserver";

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
        {isCleartextRemoteHomeserver(homeserver) ? (
          <p data-testid="chat-cleartext-warning" className="text-xs break-words text-warning">
            {CLEARTEXT_HOMESERVER_WARNING}
          </p>
        ) : null}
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
