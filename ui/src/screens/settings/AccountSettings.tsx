import { Button } from "../../components/Button";
import { choices, Form, SelectField, SubmitRow, TextField, useBusy, useFormValues } from "../../components/form";
import { toast } from "../../components/toast";
import { commands } from "../../native/api";
import type { AccountConfig } from "../../native/types";
import { useAccountStore, accountStore } from "../../stores/accountStore";
import { saveSection } from "./configSections";

interface AccountForm {
  display_name: string;
  sip_uri: string;
  auth_username: string;
  password: string;
  registrar_uri: string;
  transport: string;
}

const ignore = () => {};

const TRANSPORTS = choices(["tls", "TLS"], ["tcp", "TCP"], ["udp", "UDP"]);

/**
 * Keeps the account and registers it. An untouched password field means "keep the
 * stored password": registering with an empty one would only fail the digest challenge.
 */
export async function saveAccount(form: AccountForm): Promise<void> {
  const { setAccount, setRegState } = accountStore.getState();
  setAccount({
    displayName: form.display_name,
    sipUri: form.sip_uri,
    registrarUri: form.registrar_uri,
    authUsername: form.auth_username,
    transport: form.transport,
  });
  setRegState("registering");
  let password = form.password;
  if (password !== "") await commands.storeSipPassword(form.sip_uri, password).catch(ignore);
  else password = (await commands.getSipPassword(form.sip_uri).catch(() => null)) ?? "";
  await saveSection("account", () => ({
    display_name: form.display_name,
    sip_uri: form.sip_uri,
    registrar_uri: form.registrar_uri,
    auth_username: form.auth_username,
    transport: form.transport,
    reg_expiry: 3600,
  })).catch(ignore);
  const config: AccountConfig = {
    display_name: form.display_name,
    sip_uri: form.sip_uri,
    registrar_uri: form.registrar_uri,
    auth_username: form.auth_username,
    auth_password: typeof password === "string" ? password : "",
    transport: form.transport,
  };
  try {
    await commands.registerAccount(config);
    toast({ type: "info", title: "Registering..." });
  } catch (e) {
    toast({ type: "error", title: "Failed to register", description: String(e) });
    setRegState("unregistered", String(e));
  }
}

export function AccountSettings() {
  const account = useAccountStore.getState().account;
  const { values: form, set } = useFormValues<AccountForm>(() => ({
    display_name: account?.displayName ?? "",
    sip_uri: account?.sipUri ?? "",
    auth_username: account?.authUsername ?? "",
    password: "",
    registrar_uri: account?.registrarUri ?? "",
    transport: account?.transport || "tls",
  }));
  const { busy, run } = useBusy();

  return (
    <Form data-panel="account" className="flex flex-col gap-3" onSubmit={() => void run(() => saveAccount(form))}>
      <TextField label="Display Name" name="display-name" value={form.display_name} onChange={set("display_name")} placeholder="Jane Doe" />
      <TextField label="SIP URI" name="sip-uri" value={form.sip_uri} onChange={set("sip_uri")} placeholder="sip:jane@example.com" />
      <TextField label="Auth Username" name="auth-username" value={form.auth_username} onChange={set("auth_username")} placeholder="username" />
      <TextField label="Password" name="password" type="password" value={form.password} onChange={set("password")} placeholder="password" autoComplete="off" />
      <TextField label="Registrar" name="registrar" value={form.registrar_uri} onChange={set("registrar_uri")} placeholder="sip.example.com" />
      <SelectField label="Transport" name="transport" value={form.transport} onChange={set("transport")} choices={TRANSPORTS} />
      <SubmitRow busy={busy} className="pt-1">
        <Button variant="secondary">Cancel</Button>
      </SubmitRow>
    </Form>
  );
}
