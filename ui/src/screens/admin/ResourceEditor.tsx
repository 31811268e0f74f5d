import { Trash2, type LucideIcon } from "lucide-react";
import { useState, type ReactNode } from "react";
import { CheckboxField, FormField, SelectField, type Choice } from "../../components/admin/FormField";
import { FormSection } from "../../components/admin/FormSection";
import { IconButton } from "../../components/admin/IconButton";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { list, record } from "../../components/admin/format";
import { runChange, useServerRead, viaCore, type AdminSession } from "./adminApi";
import { seg } from "./adminRules";

type Rec = Record<string, unknown>;
export type EditorValues = Record<string, string | boolean>;

export interface EditorField {
  label: string;
  key: string;
  initial?: string | boolean;
  type?: "text" | "number" | "password";
  choices?: Choice[];
  checkbox?: boolean;
  required?: boolean;
  /** Keeps its value after a successful creation instead of going back to the start. */
  keep?: boolean;
}

export interface ResourceEditorProps {
  session: AdminSession;
  /** The resource's path under "/v1/". */
  endpoint: string;
  title: string;
  icon: LucideIcon;
  columns: string[];
  row(record: Rec): ReactNode[];
  fields: EditorField[];
  /** Added over the form's values in every creation. */
  extra?: Rec;
  /** Turns the form's values into the body sent. */
  transform?(values: EditorValues): Rec;
  created?: string;
  createFailed?: string;
  deleteLabel?: string;
  deleted?: string;
  deleteFailed?: string;
  empty?: string;
  formColumns?: number;
}

const startValues = (fields: EditorField[]): EditorValues =>
  Object.fromEntries(fields.map((f) => [f.key, f.initial ?? (f.checkbox ? false : "")]));

/**
 * A server list with a creation form and a delete button per row. Every tab that is just
 * "fill in, create, list, delete" is a declaration of this.
 */
export function ResourceEditor(p: ResourceEditorProps) {
  const { session, endpoint, fields } = p;
  const [values, setValues] = useState<EditorValues>(() => startValues(fields));
  const path = `/v1/${endpoint}`;
  const items = useServerRead(`${session.baseUrl}|${session.token}|${path}`, () => viaCore<unknown>(session, path));
  const rows = list<unknown>(items.data).map(record);

  const create = async () => {
    const merged = { ...values, ...p.extra };
    const body = p.transform ? p.transform(merged as EditorValues) : merged;
    const ok = await runChange(() => viaCore(session, path, "POST", body), p.createFailed ?? "Failed", { success: p.created ?? `${p.title} created` });
    if (!ok) return;
    const start = startValues(fields);
    setValues((v) => Object.fromEntries(fields.map((f) => [f.key, f.keep ? v[f.key] : start[f.key]])));
    void items.reload();
  };
  const remove = async (r: Rec) => {
    const key = r.id ?? r.extension;
    const ok = await runChange(() => viaCore(session, `${path}/${seg(key)}`, "DELETE"), p.deleteFailed ?? "Failed to delete", {
      fixedFailure: true,
      success: p.deleted ?? "Deleted",
    });
    if (ok) void items.reload();
  };
  const set = (key: string) => (v: string | boolean) => setValues((old) => ({ ...old, [key]: v }));

  return (
    <FormSection
      icon={p.icon}
      title={p.title}
      action="Create"
      onSubmit={create}
      columns={p.formColumns}
      fields={fields.map((f) =>
        f.checkbox ? (
          <CheckboxField key={f.key} label={f.label} checked={values[f.key] === true} onChange={set(f.key)} />
        ) : f.choices ? (
          <SelectField key={f.key} label={f.label} value={String(values[f.key])} onChange={set(f.key)} choices={f.choices} />
        ) : (
          <FormField key={f.key} label={f.label} type={f.type} value={String(values[f.key])} onChange={set(f.key)} required={f.required} />
        ),
      )}
    >
      <SimpleTable
        columns={[...p.columns, ""]}
        cellWidth={200}
        empty={p.empty ?? "No records"}
        rowKey={(i) => String(rows[i].id ?? rows[i].extension ?? i)}
        rows={rows.map((r) => [...p.row(r), <IconButton label={p.deleteLabel ?? "Delete"} icon={Trash2} tone="danger" onClick={() => void remove(r)} />])}
      />
    </FormSection>
  );
}
