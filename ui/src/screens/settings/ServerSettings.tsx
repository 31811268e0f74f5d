import { useState } from "react";
import { Button } from "../../components/Button";
import { Form, TextField, useBusy } from "../../components/form";
import { toast } from "../../components/toast";
import { adminLogout, ADMIN_TOKEN_KEY, storeSessionToken } from "../../server/directRequest";
import { signInAsAdministrator } from "../../server/adminSession";
import { parseReplyJson, readReplyText } from "../../server/readReply";
import { joinUrl } from "../../server/url";
import { currentServerLink, useServerLink } from "../../server/link";
import { serverStore } from "../../stores/serverStore";
import { saveSection } from "./configSections";

/** A Zuvo server on this machine, where the console and this form start without a connection. */
export const DEFAULT_ADMIN_SERVER_URL = "http://localhost:8080";

const ignore = () => {};

export type HealthOutcome = "reachable" | "unexpected" | "unreachable";

/** GET /health without a token: reachable only when the JSON reply says `ok` true. */
export async function testServer(url: string): Promise<HealthOutcome> {
  let data: unknown;
  try {
    const res = await fetch(joinUrl(url, "/health"));
    data = parseReplyJson(await readReplyText(res));
  } catch {
    return "unreachable";
  }
  return data && typeof data === "object" && (data as { ok?: unknown }).ok === true ? "reachable" : "unexpected";
}

const HEALTH_TOASTS = {
  reachable: { type: "success", title: "Server is reachable" },
  unexpected: { type: "error", title: "Unexpected response" },
  unreachable: { type: "error", title: "Server unreachable" },
} as const;

/**
 * Saves the server for the next start. A user sign-in saved by the wizard (its SIP URI
 * with automatic sign-in) is left alone: the administrator's name is no SIP URI, and the
 * next start could no longer sign the user in.
 */
async function rememberServer(url: string, username: string): Promise<void> {
  await saveSection("server", (current) =>
    current && current.auto_connect && current.username !== "" && current.username !== username ? current : { url, username, auto_connect: true },
  ).catch(ignore);
}

function readSessionToken(): string | null {
  try {
    return sessionStorage.getItem(ADMIN_TOKEN_KEY);
  } catch {
    return null;
  }
}

export function ServerSettings() {
  const connected = useServerLink() !== null;
  const [url, setUrl] = useState(() => currentServerLink()?.baseUrl ?? DEFAULT_ADMIN_SERVER_URL);
  const [username, setUsername] = useState("admin");
  const [password, setPassword] = useState("");
  const { busy, run } = useBusy();
  const test = () => run(async () => toast(HEALTH_TOASTS[await testServer(url)]));
  const connect = () =>
    run(async () => {
      if (!url || !password) return;
      try {
        await signInAsAdministrator(url, username, password);
      } catch (e) {
        const text = typeof e === "string" ? e : e instanceof Error ? e.message : "";
        toast({ type: "error", title: text || "Connection failed" });
        return;
      }
      setPassword("");
      await rememberServer(url, username);
      toast({ type: "success", title: "Connected to server" });
    });
  const disconnect = () =>
    run(async () => {
      const token = readSessionToken();
      const baseUrl = currentServerLink()?.baseUrl;
      if (token && baseUrl) await adminLogout({ baseUrl, token }).catch(ignore);
      storeSessionToken(null);
      serverStore.getState().disconnect();
      toast({ type: "info", title: "Disconnected from server" });
    });

  return (
    <Form data-panel="server" className="flex flex-col gap-3" onSubmit={() => !connected && void connect()}>
      <h2 className="text-base font-semibold text-primary">Zuvo Server</h2>
      <p className="flex items-center gap-2 text-sm text-secondary" data-testid="server-status" data-connected={connected}>
        <span aria-hidden className={`h-2 w-2 rounded-full ${connected ? "bg-success" : "bg-tertiary"}`} />
        {connected ? "Connected" : "Not connected"}
      </p>
      <TextField label="Server URL" name="server-url" value={url} onChange={setUrl} placeholder={DEFAULT_ADMIN_SERVER_URL} />
      {connected ? null : (
        <>
          <TextField label="Username" name="server-username" value={username} onChange={setUsername} placeholder="admin" />
          <TextField label="Password" name="server-password" type="password" value={password} onChange={setPassword} placeholder="password" autoComplete="off" />
        </>
      )}
      <div className="flex justify-end gap-2 pt-1">
        <Button variant="secondary" disabled={busy} onClick={() => void test()}>
          {busy ? "Testing..." : "Test Connection"}
        </Button>
        {connected ? (
          <Button variant="destructive" disabled={busy} onClick={() => void disconnect()}>
            Disconnect
          </Button>
        ) : (
          <Button type="submit" disabled={busy || !password}>
            Connect
          </Button>
        )}
      </div>
    </Form>
  );
}
