import { Trash2, UserPlus } from "lucide-react";
import { useState } from "react";
import { FormField, SelectField } from "../../components/admin/FormField";
import { FormSection } from "../../components/admin/FormSection";
import { IconButton } from "../../components/admin/IconButton";
import { Pill } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { list, record, text } from "../../components/admin/format";
import { Button } from "../../components/Button";
import { localSipDomain } from "../calls/callTarget";
import { direct, runChange, useServerRead, viaCore } from "./adminApi";
import { seg, suggestExtension } from "./adminRules";
import type { AdminTabProps } from "./tabProps";

export const ROLE_CHOICES = [
  { value: "user", label: "User" },
  { value: "admin", label: "Admin" },
];

export function UsersTab({ session, snapshot, reload }: AdminTabProps) {
  const [mode, setMode] = useState<"provision" | "manual">("provision");
  const [name, setName] = useState("");
  const [password, setPassword] = useState("");
  const [role, setRole] = useState("user");
  const [ext, setExt] = useState("");
  const [domain, setDomain] = useState(localSipDomain);
  const [manualUri, setManualUri] = useState("");
  const extensions = useServerRead(`${session.baseUrl}|${session.token}`, () => viaCore<unknown>(session, "/v1/extensions"));
  const extList = list(extensions.data).map(record);

  const provision = async () => {
    const body: Record<string, unknown> = { display_name: name };
    if (password) body.password = password;
    body.role = role;
    if (ext) body.extension_number = ext;
    body.sip_domain = domain;
    if (await runChange(() => viaCore(session, "/v1/users/provision", "POST", body), "Failed to provision user", { success: "User provisioned" })) {
      setName("");
      setPassword("");
      setExt("");
      setRole("user");
      void extensions.reload();
      void reload();
    }
  };
  const create = async () => {
    const body: Record<string, unknown> = { display_name: name, sip_uri: manualUri, matrix_user_id: null };
    if (password) body.password = password;
    body.role = role;
    if (await runChange(() => direct(session, "/v1/users", "POST", body), "Failed to create user", { success: "User created" })) {
      setName("");
      setManualUri("");
      setPassword("");
      setRole("user");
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
      <FormField label="Display name" value={name} onChange={setName} />
      {mode === "manual" ? <FormField label="SIP URI" value={manualUri} onChange={setManualUri} /> : null}
      <FormField label="Password" type="password" value={password} onChange={setPassword} />
      <SelectField label="Role" value={role} onChange={setRole} choices={ROLE_CHOICES} />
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
              <FormField label="Extension number" value={ext} onChange={setExt} required={false} />
              <Button size="sm" variant="secondary" className="h-10" onClick={() => setExt(suggestExtension(extList))}>
                Suggest
              </Button>
            </div>
            <FormField label="SIP domain" value={domain} onChange={setDomain} />
          </>
        ) : (
          common
        )
      }
    >
      <SimpleTable
        columns={["Name", "Ext", "SIP URI", "Role", ""]}
        rows={(snapshot?.users ?? []).map((u) => {
          const mine = extList.filter((e) => e.user_id != null && e.user_id === u.id).map((e) => String(e.extension));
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
        })}
      />
    </FormSection>
  );
}
