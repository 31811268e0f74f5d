import { Trash2, UserPlus } from "lucide-react";
import { useMemo, useState } from "react";
import { IconButton } from "../../components/admin/IconButton";
import { Pill } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { list, record, text } from "../../components/admin/format";
import { Button } from "../../components/Button";
import { choices, FormSection, SelectField, TextField, useFormValues } from "../../components/form";
import { localSipDomain } from "../../shared/sipDomain";
import { direct, runChange, useServerRead, viaCore } from "./adminApi";
import { suggestExtension } from "./adminRules";
import { seg } from "../../server/url";
import type { AdminTabProps } from "./tabProps";

export const ROLE_CHOICES = choices(["user", "User"], ["admin", "Admin"]);

export function UsersTab({ session, snapshot, reload }: AdminTabProps) {
  const [mode, setMode] = useState<"provision" | "manual">("provision");
  const { values: f, set, reset } = useFormValues(() => ({ name: "", password: "", role: "user", ext: "", domain: localSipDomain(), manualUri: "" }));
  const extensions = useServerRead(`${session.baseUrl}|${session.token}`, () => viaCore<unknown>(session, "/v1/extensions"));
  const extList = useMemo(() => list(extensions.data).map(record), [extensions.data]);
  const users = snapshot?.users ?? [];
  // Each user's extensions, gathered once per read rather than searched for per row.
  const extensionsOf = useMemo(() => {
    const out = new Map<unknown, string[]>();
    for (const e of extList) {
      if (e.user_id == null) continue;
      const mine = out.get(e.user_id);
      if (mine) mine.push(String(e.extension));
      else out.set(e.user_id, [String(e.extension)]);
    }
    return out;
  }, [extList]);

  // The password only when one is typed: the server then makes one up.
  const person = (extra: Record<string, unknown>) => ({ display_name: f.name, ...extra, ...(f.password ? { password: f.password } : {}), role: f.role });
  const provision = async () => {
    const body = { ...person({}), ...(f.ext ? { extension_number: f.ext } : {}), sip_domain: f.domain };
    if (await runChange(() => viaCore(session, "/v1/users/provision", "POST", body), "Failed to provision user", { success: "User provisioned" })) {
      reset("name", "password", "ext", "role");
      void extensions.reload();
      void reload();
    }
  };
  const create = async () => {
    const body = person({ sip_uri: f.manualUri, matrix_user_id: null });
    if (await runChange(() => direct(session, "/v1/users", "POST", body), "Failed to create user", { success: "User created" })) {
      reset("name", "manualUri", "password", "role");
      void reload();
    }
  };
  const changeRole = async (u: Record<string, unknown>) => {
    const next = u.role === "admin" ? "user" : "admin";
    if (await runChange(() => viaCore(session, `/v1/users/${seg(u.id)}/role`, "PUT", { role: next }), "Failed to update role", { success: `${text(u.display_name, "")} is now ${next}` }))
      void reload();
  };
  const remove = async (u: Record<string, unknown>) => {
    if (await runChange(() => direct(session, `/v1/users/${seg(u.id)}`, "DELETE"), "Failed to delete user", { success: "User deleted" })) void reload();
  };

  const common = (
    <>
      <TextField label="Display name" value={f.name} onChange={set("name")} />
      {mode === "manual" ? <TextField label="SIP URI" value={f.manualUri} onChange={set("manualUri")} required /> : null}
      <TextField label="Password" type="password" value={f.password} onChange={set("password")} required />
      <SelectField label="Role" value={f.role} onChange={set("role")} choices={ROLE_CHOICES} />
    </>
  );
  const modeButton = (m: typeof mode, label: string) => (
    <Button size="sm" variant={mode === m ? "primary" : "secondary"} onClick={() => setMode(m)}>
      {label}
    </Button>
  );
  return (
    <FormSection
      icon={UserPlus}
      title="Users"
      headerExtra={
        <>
          {modeButton("provision", "Quick Provision")}
          {modeButton("manual", "Manual Create")}
        </>
      }
      action={mode === "provision" ? "Provision" : "Create user"}
      onSubmit={mode === "provision" ? provision : create}
      fields={
        mode === "provision" ? (
          <>
            {common}
            <div className="flex items-end gap-1">
              <TextField label="Extension number" value={f.ext} onChange={set("ext")} />
              <Button variant="secondary" onClick={() => set("ext")(suggestExtension(extList))}>
                Suggest
              </Button>
            </div>
            <TextField label="SIP domain" value={f.domain} onChange={set("domain")} required />
          </>
        ) : (
          common
        )
      }
    >
      <SimpleTable
        columns={["Name", "Ext", "SIP URI", "Role", ""]}
        rowCount={users.length}
        cells={(i) => {
          const u = users[i];
          const mine = extensionsOf.get(u.id) ?? [];
          const admin = u.role === "admin";
          return [
            text(u.display_name),
            <span className="font-mono">{mine.length ? mine.join(", ") : "-"}</span>,
            text(u.sip_uri),
            <Pill tone={admin ? "accent" : "neutral"}>{text(u.role, "user")}</Pill>,
            <span className="flex items-center gap-1">
              <Button size="sm" variant="ghost" onClick={() => void changeRole(u)}>
                {admin ? "Demote" : "Promote"}
              </Button>
              <IconButton label="Delete user" icon={Trash2} tone="danger" onClick={() => void remove(u)} />
            </span>,
          ];
        }}
      />
    </FormSection>
  );
}
