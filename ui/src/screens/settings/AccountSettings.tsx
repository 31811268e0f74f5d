import { Button } from "../../components/Button";
import { choices, Form, SelectField, SubmitRow, TextField, useBusy, useFormValues } from "../../components/form";
import { toast } from "../../components/toast";
import { saveSipAccount } from "../../services/sipAccount";
import { useAccountStore } from "../../stores/accountStore";

interface AccountForm {
  display_name: string;
  sip_uri: string;
  auth_username: string;
  password: string;
  registrar_uri: string;
  transport: string;
}

const TRANSPORTS = choices(["tls", "TLS"], ["tcp", "TCP"], ["udp", "UDP"]);

/** Registers the form's account; an untouched password field keeps the stored password. */
export async function saveAccount(form: AccountForm): Promise<void> {
  const account = {
    displayName: form.display_name,
    sipUri: form.sip_uri,
    registrarUri: form.registrar_uri,
    authUsername: form.auth_username,
    transport: form.transport,
  };
  const failure = await saveSipAccount(account, form.password);
  if (failure === null) toast({ type: "info", title: "Registering..." });
  else toast({ type: "error", title: "Failed to register", description: failure });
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
