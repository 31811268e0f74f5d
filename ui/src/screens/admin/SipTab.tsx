import { Server, Trash2 } from "lucide-react";
import { useState } from "react";
import { FormField } from "../../components/admin/FormField";
import { FormSection } from "../../components/admin/FormSection";
import { IconButton } from "../../components/admin/IconButton";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { formatAdminTime, text } from "../../components/admin/format";
import { Button } from "../../components/Button";
import { direct, runChange } from "./adminApi";
import { orNull, seg } from "./adminRules";
import type { AdminTabProps } from "./tabProps";

export function SipTab({ session, snapshot, reload }: AdminTabProps) {
  const [username, setUsername] = useState("");
  const [domain, setDomain] = useState("");
  const [password, setPassword] = useState("");
  const [display, setDisplay] = useState("");
  const path = (a: Record<string, unknown>) => `/v1/sip/accounts/${seg(a.username)}/${seg(a.domain)}`;

  const create = async () => {
    const body = { username, domain, password, display_name: orNull(display) };
    if (await runChange(() => direct(session, "/v1/sip/accounts", "POST", body), "Failed to create SIP account", { success: "SIP account created" })) {
      setUsername("");
      setDomain("");
      setPassword("");
      setDisplay("");
      void reload();
    }
  };
  const toggle = async (a: Record<string, unknown>) => {
    const enabled = !a.enabled;
    const ok = await runChange(() => direct(session, path(a), "PUT", { enabled }), "Failed to update SIP account", {
      success: enabled ? "SIP account enabled" : "SIP account disabled",
    });
    if (ok) void reload();
  };
  const remove = async (a: Record<string, unknown>) => {
    if (await runChange(() => direct(session, path(a), "DELETE"), "Failed to delete SIP account", { success: "SIP account deleted" })) void reload();
  };

  return (
    <>
      <FormSection
        icon={Server}
        title="SIP accounts"
        action="Create account"
        onSubmit={create}
        fields={
          <>
            <FormField label="Username" value={username} onChange={setUsername} />
            <FormField label="Domain" value={domain} onChange={setDomain} />
            <FormField label="Password" type="password" value={password} onChange={setPassword} />
            <FormField label="Display name" value={display} onChange={setDisplay} />
          </>
        }
      >
        <SimpleTable
          columns={["Username", "Domain", "Display", "Status", ""]}
          rows={(snapshot?.sipAccounts ?? []).map((a) => [
            text(a.username),
            text(a.domain),
            text(a.display_name),
            a.enabled ? "enabled" : "disabled",
            <span className="flex items-center gap-1">
              <Button size="sm" variant="ghost" onClick={() => void toggle(a)}>
                {a.enabled ? "Disable" : "Enable"}
              </Button>
              <IconButton label="Delete SIP account" icon={Trash2} tone="danger" onClick={() => void remove(a)} />
            </span>,
          ])}
        />
      </FormSection>
      <SimpleTable
        title="Registrations"
        columns={["AOR", "Contact", "Source", "Expires"]}
        rows={(snapshot?.registrations ?? []).map((r) => [text(r.aor), text(r.contact), text(r.source), formatAdminTime(r.expires_at)])}
      />
    </>
  );
}
