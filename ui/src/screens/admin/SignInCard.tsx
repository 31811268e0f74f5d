import { Lock } from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/Button";
import { Form, TextField } from "../../components/form";

export function SignInCard({ baseUrl, error, loading, onSignIn }: { baseUrl: string; error: string | null; loading: boolean; onSignIn(username: string, password: string): Promise<boolean> }) {
  const [username, setUsername] = useState("admin");
  const [password, setPassword] = useState("");
  const submit = async () => {
    if (await onSignIn(username, password)) setPassword("");
  };
  return (
    <div data-screen="AdminSignIn" className="flex h-full items-center justify-center p-4">
      <div className="flex w-full max-w-[420px] flex-col gap-4 rounded-lg border border-border-subtle bg-surface p-5">
        <div className="flex flex-col items-start gap-2">
          <span className="flex h-9 w-9 items-center justify-center rounded-md bg-accent-muted text-accent">
            <Lock size={18} />
          </span>
          <h2 className="text-lg font-semibold text-primary">Admin</h2>
          <p className="text-sm text-secondary">Sign in to manage backend resources.</p>
        </div>
        <Form onSubmit={() => void submit()} className="flex flex-col gap-3">
          <TextField label="Server URL" value={baseUrl} onChange={() => {}} readOnly />
          <TextField label="Username" value={username} onChange={setUsername} required />
          <TextField label="Password" type="password" value={password} onChange={setPassword} required />
          {error ? <p className="text-sm text-destructive">{error}</p> : null}
          <Button type="submit" disabled={loading} className="w-full">
            {loading ? "Signing in..." : "Sign in"}
          </Button>
        </Form>
      </div>
    </div>
  );
}
