import { Server, Trash2 } from "lucide-react";
import { useState } from "react";
import { IconButton } from "../../components/admin/IconButton";
import { Pill } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { list, record, text } from "../../components/admin/format";
import { Button } from "../../components/Button";
import { CheckboxField, choices, FormSection, Select, SelectField, TextField, useFormValues } from "../../components/form";
import { runChange, useServerRead, viaCore } from "./adminApi";
import { suggestExtension } from "./adminRules";
import { seg } from "../../server/url";
import type { AdminTabProps } from "./tabProps";

type Rec = Record<string, unknown>;

export const EXTENSION_TYPES = choices(
  ["user", "User"],
  ["ring_group", "Ring Group"],
  ["ivr", "IVR"],
  ["queue", "Queue"],
  ["park", "Park"],
  ["voicemail", "Voicemail"],
  ["conference", "Conference"],
  ["external", "External"],
);

interface Lists {
  shown: Rec[];
  /** Every extension, assigned or not: "Auto" must never offer a number in use. */
  all: Rec[];
  users: Rec[];
}

export function ExtensionsTab({ session }: AdminTabProps) {
  const [unassignedOnly, setUnassignedOnly] = useState(false);
  const { values: f, set, reset } = useFormValues({ ext: "", type: "user", userId: "", destination: "", label: "" });
  const [assigning, setAssigning] = useState<{ ext: string; userId: string } | null>(null);

  const lists = useServerRead<Lists>(`${session.baseUrl}|${session.token}|${unassignedOnly}`, async () => {
    const [all, users, shown] = await Promise.all([
      viaCore<unknown>(session, "/v1/extensions"),
      viaCore<unknown>(session, "/v1/users"),
      unassignedOnly ? viaCore<unknown>(session, "/v1/extensions?unassigned=true") : Promise.resolve(null),
    ]);
    const allList = list<unknown>(all).map(record);
    return { all: allList, users: list<unknown>(users).map(record), shown: unassignedOnly ? list<unknown>(shown).map(record) : allList };
  });
  const { shown = [], all = [], users = [] } = lists.data ?? {};
  const userById = (id: string) => users.find((u) => String(u.id) === id);

  const create = async () => {
    const chosen = f.type === "user" && f.userId ? userById(f.userId) : undefined;
    const body: Rec = { extension: f.ext, destination: chosen ? chosen.sip_uri : f.destination, destination_type: f.type, label: f.label };
    if (chosen) body.user_id = chosen.id;
    if (await runChange(() => viaCore(session, "/v1/extensions", "POST", body), "Failed", { success: "Extension created" })) {
      reset("ext", "label", "userId", "destination");
      void lists.reload();
    }
  };
  const path = (e: Rec, op = "") => `/v1/extensions/${seg(e.extension)}${op}`;
  const assign = async () => {
    if (!assigning?.userId) return;
    const ok = await runChange(() => viaCore(session, `/v1/extensions/${seg(assigning.ext)}/assign`, "PUT", { user_id: assigning.userId }), "Failed to assign", {
      fixedFailure: true,
      success: "Extension assigned",
    });
    if (ok) {
      setAssigning(null);
      void lists.reload();
    }
  };
  const unassign = async (e: Rec) => {
    if (await runChange(() => viaCore(session, path(e, "/unassign"), "PUT"), "Failed", { fixedFailure: true, success: "Extension unassigned" })) void lists.reload();
  };
  const remove = async (e: Rec) => {
    if (await runChange(() => viaCore(session, path(e), "DELETE"), "Failed", { fixedFailure: true, success: "Extension deleted" })) void lists.reload();
  };

  const assignedTo = (e: Rec) => {
    if (assigning && assigning.ext === String(e.extension))
      return (
        <span className="flex items-center gap-1">
          <Select
            size="sm"
            label="Assign to user"
            value={assigning.userId}
            onChange={(userId) => setAssigning({ ...assigning, userId })}
            choices={[{ value: "", label: "Select user..." }, ...users.map((u) => ({ value: String(u.id), label: text(u.display_name) }))]}
          />
          <Button size="sm" onClick={() => void assign()}>
            Assign
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setAssigning(null)}>
            Cancel
          </Button>
        </span>
      );
    if (e.user_display_name) return text(e.user_display_name);
    if (e.destination_type === "user") return <Pill tone="warning">Unassigned</Pill>;
    return text(e.destination);
  };

  return (
    <FormSection
      icon={Server}
      title="Extensions"
      headerExtra={<CheckboxField label="Unassigned only" checked={unassignedOnly} onChange={setUnassignedOnly} />}
      action="Create"
      onSubmit={create}
      fields={
        <>
          <div className="flex items-end gap-1">
            <TextField label="Extension" value={f.ext} onChange={set("ext")} required />
            <Button variant="secondary" onClick={() => set("ext")(suggestExtension(all))}>
              Auto
            </Button>
          </div>
          <SelectField label="Type" value={f.type} onChange={set("type")} choices={EXTENSION_TYPES} />
          {f.type === "user" ? (
            <SelectField
              label="User"
              value={f.userId}
              onChange={set("userId")}
              choices={[{ value: "", label: "Select user..." }, ...users.map((u) => ({ value: String(u.id), label: `${text(u.display_name)} (${text(u.sip_uri)})` }))]}
            />
          ) : (
            <TextField label="Destination (SIP URI)" value={f.destination} onChange={set("destination")} required />
          )}
          <TextField label="Label" value={f.label} onChange={set("label")} required />
        </>
      }
    >
      <SimpleTable
        columns={["Extension", "Assigned To", "Type", "Label", ""]}
        empty="No extensions"
        rowKey={(i) => String(shown[i].extension)}
        rows={shown.map((e) => [
          <span className="font-mono">{text(e.extension)}</span>,
          assignedTo(e),
          <Pill>{text(e.destination_type)}</Pill>,
          text(e.label),
          <span className="flex items-center gap-1">
            {e.user_id ? (
              <Button size="sm" variant="ghost" onClick={() => void unassign(e)}>
                Unassign
              </Button>
            ) : e.destination_type === "user" ? (
              <Button size="sm" variant="ghost" onClick={() => setAssigning({ ext: String(e.extension), userId: "" })}>
                Assign
              </Button>
            ) : null}
            <IconButton label="Delete" icon={Trash2} tone="danger" onClick={() => void remove(e)} />
          </span>,
        ])}
      />
    </FormSection>
  );
}
