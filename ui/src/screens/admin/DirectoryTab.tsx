import { Users } from "lucide-react";
import { useEffect, useState } from "react";
import { record } from "../../components/admin/format";
import { Button } from "../../components/Button";
import { Card, CheckboxField, SectionHeader, TextField, useBusy, useFormValues } from "../../components/form";
import { runChange, useServerRead, viaCore } from "./adminApi";
import type { AdminTabProps } from "./tabProps";

export const DIRECTORY_START = {
  enabled: false,
  server_url: "ldap://ldap.example.com:389",
  bind_dn: "",
  bind_password: "",
  base_dn: "",
  user_search_filter: "(&(objectClass=user)(sAMAccountName={username}))",
  user_dn_attribute: "sAMAccountName",
  display_name_attribute: "displayName",
  email_attribute: "mail",
  group_attribute: "memberOf",
  admin_group: "",
  sip_domain: "pbx.example.com",
};
type DirectoryConfig = typeof DIRECTORY_START;
type TextKey = Exclude<keyof DirectoryConfig, "enabled">;

const GROUPS: { title: string; fields: [string, TextKey, string?][]; note?: string }[] = [
  {
    title: "Connection",
    fields: [
      ["LDAP Server URL", "server_url"],
      ["SIP Domain", "sip_domain"],
      ["Bind DN (Service Account)", "bind_dn"],
      ["Bind Password", "bind_password", "password"],
      ["Base DN", "base_dn"],
    ],
  },
  {
    title: "User Mapping",
    fields: [
      ["User Search Filter", "user_search_filter"],
      ["Username Attribute", "user_dn_attribute"],
      ["Display Name Attribute", "display_name_attribute"],
      ["Email Attribute", "email_attribute"],
    ],
  },
  {
    title: "Role Mapping",
    fields: [
      ["Group Membership Attribute", "group_attribute"],
      ["Admin Group DN", "admin_group"],
    ],
    note: "Users in the admin group will be assigned the admin role. Leave empty to make all AD users regular users.",
  },
];

export interface TestResult {
  ok: boolean;
  text: string;
}

/** What the connection test shows; its colour follows the reply's `ok`, not its wording. */
export function directoryTestResult(reply: unknown): TestResult {
  const r = record(reply);
  if (r.ok === true) return { ok: true, text: "Connection successful" };
  return { ok: false, text: typeof r.message === "string" && r.message !== "" ? r.message : "Failed" };
}

/** The stored record over the starting values, so a field the server left out stays editable. */
function withDefaults(reply: unknown): DirectoryConfig {
  const r = record(reply);
  const out: Record<string, unknown> = { ...DIRECTORY_START };
  for (const k of Object.keys(DIRECTORY_START) as (keyof DirectoryConfig)[])
    if (typeof r[k] === typeof DIRECTORY_START[k]) out[k] = r[k];
  return out as DirectoryConfig;
}

export function DirectoryTab({ session }: AdminTabProps) {
  const { values: config, set, setValues: setConfig } = useFormValues<DirectoryConfig>(DIRECTORY_START);
  const { busy: testing, run } = useBusy();
  const [result, setResult] = useState<TestResult | null>(null);
  const stored = useServerRead(`${session.baseUrl}|${session.token}`, () => viaCore<unknown>(session, "/v1/ldap/config"));
  useEffect(() => {
    if (Object.keys(record(stored.data)).length) setConfig(withDefaults(stored.data));
  }, [stored.data]);

  const save = () => runChange(() => viaCore(session, "/v1/ldap/config", "PUT", config), "Failed to save", { fixedFailure: true, success: "Directory configuration saved" });
  const test = () =>
    run(async () => {
      setResult(null);
      try {
        setResult(directoryTestResult(await viaCore(session, "/v1/ldap/test", "POST")));
      } catch {
        setResult({ ok: false, text: "Connection failed" });
      }
    });

  return (
    <Card>
      <SectionHeader icon={Users} title="Active Directory / LDAP" />
      <CheckboxField
        label="Enable Directory Integration"
        hint="Users will authenticate against Active Directory. New users are auto-provisioned on first login."
        checked={config.enabled}
        onChange={set("enabled")}
      />
      {config.enabled
        ? GROUPS.map((g) => (
            <fieldset key={g.title} className="flex flex-col gap-2">
              <legend className="mb-1 text-xs font-semibold text-secondary">{g.title}</legend>
              <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
                {g.fields.map(([label, key, type]) => (
                  <TextField key={key} label={label} type={type} value={config[key]} onChange={set(key)} />
                ))}
              </div>
              {g.note ? <p className="text-xs text-tertiary">{g.note}</p> : null}
            </fieldset>
          ))
        : null}
      <footer className="flex flex-wrap items-center gap-2">
        {config.enabled ? (
          <Button variant="secondary" size="sm" disabled={testing} onClick={() => void test()}>
            {testing ? "Testing..." : "Test Connection"}
          </Button>
        ) : null}
        <Button size="sm" onClick={() => void save()}>
          Save Configuration
        </Button>
        {result ? (
          <span data-testid="directory-test-result" className={`text-sm ${result.ok ? "text-success" : "text-destructive"}`}>
            {result.text}
          </span>
        ) : null}
      </footer>
    </Card>
  );
}
