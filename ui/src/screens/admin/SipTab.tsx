import { Server } from "lucide-react";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { formatAdminTime, text } from "../../components/admin/format";
import { orNull } from "./adminRules";
import { seg } from "../../server/url";
import { removal, ResourceEditor, type ResourceDeclaration } from "./ResourceEditor";
import type { AdminTabProps } from "./tabProps";

const ACCOUNTS: ResourceDeclaration = {
  endpoint: "sip/accounts",
  listFrom: "sipAccounts",
  road: "direct",
  itemPath: (a) => `${seg(a.username)}/${seg(a.domain)}`,
  title: "SIP accounts",
  icon: Server,
  columns: ["Username", "Domain", "Display", "Status"],
  row: (a) => [text(a.username), text(a.domain), text(a.display_name), a.enabled ? "enabled" : "disabled"],
  fields: [
    { label: "Username", key: "username" },
    { label: "Domain", key: "domain" },
    { label: "Password", key: "password", type: "password" },
    { label: "Display name", key: "display_name", optional: true },
  ],
  transform: (v) => ({ username: v.username, domain: v.domain, password: v.password, display_name: orNull(String(v.display_name)) }),
  action: "Create account",
  created: "SIP account created",
  createFailed: "Failed to create SIP account",
  actions: [
    {
      label: (a) => (a.enabled ? "Disable" : "Enable"),
      method: "PUT",
      body: (a) => ({ enabled: !a.enabled }),
      success: (a) => (a.enabled ? "SIP account disabled" : "SIP account enabled"),
      failure: "Failed to update SIP account",
    },
    removal("Delete SIP account", "SIP account deleted", "Failed to delete SIP account", false),
  ],
};

/** The SIP accounts, and the registrations the server holds for them. */
export function SipTab(props: AdminTabProps) {
  return (
    <ResourceEditor {...props} {...ACCOUNTS}>
      <SimpleTable
        title="Registrations"
        columns={["AOR", "Contact", "Source", "Expires"]}
        rows={(props.snapshot?.registrations ?? []).map((r) => [text(r.aor), text(r.contact), text(r.source), formatAdminTime(r.expires_at)])}
      />
    </ResourceEditor>
  );
}
