import { ArrowRight, Check, Lock, MessageSquare, Phone, Server } from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/Button";
import { Form, TextField, useBusy } from "../../components/form";
import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import type { AppConfig } from "../../native/types";
import { registerServerAccount, SERVER_LOGIN_ACCOUNT_ID, signIn } from "../../services/startup";

export type WizardStep = "welcome" | "login" | "done";

/** A Zuvo server on this machine, as a fresh install of the server listens. */
export const DEFAULT_SERVER_URL = "http://127.0.0.1:8090";

const ignore = () => {};

/**
 * Signs in and keeps what the next start needs: both passwords in the keychain and the
 * server section in the settings (registering the account saves the account section). Only
 * the sign-in itself can fail; it rejects with the text to show.
 */
export async function wizardSignIn(serverUrl: string, sipUri: string, password: string): Promise<string> {
  const reply = await signIn(serverUrl, sipUri, password);
  await commands.storeSipPassword(SERVER_LOGIN_ACCOUNT_ID, password).catch(ignore);
  let config: AppConfig | null = null;
  try {
    config = await commands.getConfig();
  } catch {
    config = null;
  }
  if (config) {
    config = { ...config, server: { url: serverUrl, username: sipUri, auto_connect: true } };
    await commands.saveSettings(config).catch(ignore);
  }
  const creds = reply.sip_credentials;
  // The core writes the account section itself when it registers the account.
  if (creds) await registerServerAccount(reply, creds, true);
  // Someone without a display name is still greeted by who they signed in as.
  return reply.user.display_name || reply.user.sip_uri || creds?.sip_uri || sipUri;
}

function Feature({ icon: Icon, text }: { icon: typeof Phone; text: string }) {
  return (
    <div className="flex items-center gap-3 text-sm text-secondary">
      <span className="flex h-8 w-8 items-center justify-center rounded-md bg-accent-muted text-accent">
        <Icon size={16} />
      </span>
      {text}
    </div>
  );
}

function Welcome({ next }: { next(): void }) {
  return (
    <div data-step="welcome" className="flex flex-col items-center gap-4 text-center">
      <div className="flex h-16 w-16 items-center justify-center rounded-2xl bg-accent-muted text-3xl font-bold text-accent">Z</div>
      <h1 className="text-2xl font-semibold text-primary">Welcome to Zuvo</h1>
      <p className="text-sm text-secondary">Secure voice, video, chat, and file sharing — all in one app.</p>
      <div className="flex w-full flex-col gap-2 py-2 text-left">
        <Feature icon={Phone} text="Voice & video calls via SIP" />
        <Feature icon={MessageSquare} text="End-to-end encrypted messaging" />
        <Feature icon={Lock} text="Encrypted file sharing" />
      </div>
      <Button size="lg" className="w-full" onClick={next}>
        Get Started <ArrowRight size={18} />
      </Button>
    </div>
  );
}

function Login({ done }: { done(): void }) {
  const [serverUrl, setServerUrl] = useState(DEFAULT_SERVER_URL);
  const [sipUri, setSipUri] = useState("");
  const [password, setPassword] = useState("");
  const { busy, run } = useBusy();

  const submit = () =>
    run(async () => {
      if (!serverUrl || !sipUri || !password) return;
      try {
        const name = await wizardSignIn(serverUrl, sipUri, password);
        toast({ type: "success", title: `Welcome, ${name}!` });
        done();
      } catch (e) {
        toast({ type: "error", title: "Login failed", description: String(e) });
      }
    });

  return (
    <Form data-step="login" className="flex flex-col gap-4" onSubmit={() => void submit()}>
      <div className="flex items-center gap-3">
        <span className="flex h-6 w-6 items-center justify-center rounded-full bg-accent text-xs font-bold text-white">1</span>
        <Server size={18} className="text-accent" />
        <div>
          <h2 className="text-lg font-semibold text-primary">Sign In</h2>
          <p className="text-xs text-secondary">Connect to your organization's Zuvo server</p>
        </div>
      </div>
      <TextField label="Server URL" name="server-url" value={serverUrl} onChange={setServerUrl} placeholder={DEFAULT_SERVER_URL} />
      <TextField label="SIP URI" name="sip-uri" value={sipUri} onChange={setSipUri} placeholder="sip:alice@example.com" />
      <TextField label="Password" name="password" type="password" value={password} onChange={setPassword} placeholder="password" />
      <Button type="submit" size="lg" className="w-full" disabled={busy || !sipUri || !password}>
        {busy ? "Signing in..." : "Sign In"} <ArrowRight size={18} />
      </Button>
      <button type="button" onClick={done} className="text-sm text-tertiary hover:text-primary">
        Skip
      </button>
    </Form>
  );
}

function Done({ onComplete }: { onComplete(): void }) {
  return (
    <div data-step="done" className="flex flex-col items-center gap-4 text-center">
      <div className="flex h-16 w-16 items-center justify-center rounded-full bg-success-muted text-success">
        <Check size={32} />
      </div>
      <h1 className="text-2xl font-semibold text-primary">You're all set!</h1>
      <p className="text-sm text-secondary">Zuvo is ready. You can update your settings anytime.</p>
      <Button size="lg" className="w-full" onClick={onComplete}>
        Start Using Zuvo
      </Button>
    </div>
  );
}

export function OnboardingWizard({ onComplete }: { onComplete(): void }) {
  const [step, setStep] = useState<WizardStep>("welcome");
  return (
    <div data-screen="OnboardingWizard" className="mx-auto flex min-h-full w-full max-w-sm flex-col justify-center px-6 py-8">
      {step === "welcome" ? <Welcome next={() => setStep("login")} /> : null}
      {step === "login" ? <Login done={() => setStep("done")} /> : null}
      {step === "done" ? <Done onComplete={onComplete} /> : null}
    </div>
  );
}
