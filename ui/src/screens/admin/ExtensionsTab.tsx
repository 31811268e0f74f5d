import { Server, Trash2 } from "lucide-react";
import { useState } from "react";
import { CheckboxField, FormField, Select, SelectField } from "../../components/admin/FormField";
import { FormSection } from "../../components/admin/FormSection";
import { IconButton } from "../../components/admin/IconButton";
import { Pill } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { list, record, text } from "../../components/admin/format";
import { Button } from "../../components/Button";
import { runChange, useServerRead, viaCore } from "./adminApi";
import { seg, suggestExtension } from "./adminRules";
import type { AdminTabProps } from "./tabProps";

type Rec = Record<string, unknown>;

export const EXTENSION_TYPES = [
  { value: "user", label: "User" },
  { value: "ring_group", label: "Ring Group" },
  { value: "ivr", label: "IVR" },
  { value: "queue", label: "Queue" },
  { value: "park", label: "Park" },
  { value: "voicemail", label: "Voicemail" },
  { value: "conference", label: "Conference" },
  { value: "external", label: "External" },
];

interface Lists {
  shown: Rec[];
  /** Every extension, assigned or not: "Auto" must never offer a number in use. */
  all: Rec[];
  users: Rec[];
}

export function ExtensionsTab({ session }: AdminTabProps) {
  const [unassignedOnly, setUnassignedOnly] = useState(false);
  const [ext, setExt] = useState("");
  const [type, setType] = useState("user");
  const [userId, setUserId] = useState("");
  const [destination, setDestination] = useState("");
  const [label, setLabel] = useState("");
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
    const chosen = type === "user" && userId ? userById(userId) : undefined;
    const body: Rec = { extension: ext, destination: chosen ? chosen.sip_uri : destination, destination_type: type, label };
    if (chosen) body.user_id = chosen.id;
    if (await runChange(() => viaCore(session, "/v1/extensions", "POST", body), "Failed", { success: "Extension created" })) {
      setExt("");
      setLabel("");
      setUserId("");
      setDestination("");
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
            small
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
            <FormField label="Extension" value={ext} onChange={setExt} />
            <Button size="sm" variant="secondary" className="h-10" onClick={() => setExt(suggestExtension(all))}>
              Auto
            </Button>
          </div>
          <SelectField label="Type" value={type} onChange={setType} choices={EXTENSION_TYPES} />
          {type === "user" ? (
            <SelectField
              label="User"
              value={userId}
              onChange={setUserId}
              choices={[{ value: "", label: "Select user..." }, ...users.map((u) => ({ value: String(u.id), label: `${text(u.display_name)} (${text(u.sip_uri)})` }))]}
            />
          ) : (
            <FormField label="Destination (SIP URI)" value={destination} onChange={setDestination} />
          )}
          <FormField label="Label" value={label} onChange={setLabel} />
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
