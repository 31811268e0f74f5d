import { Trash2, type LucideIcon } from "lucide-react";
import type { ComponentType, ReactNode } from "react";
import { IconButton } from "../../components/admin/IconButton";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { list, record } from "../../components/admin/format";
import { Button } from "../../components/Button";
import { Card, CheckboxField, FormSection, SectionHeader, SelectField, TextField, useFormValues, type Choice } from "../../components/form";
import { toast } from "../../components/toast";
import { direct, runChange, useServerRead, viaCore, type AdminSession } from "./adminApi";
import { seg } from "../../server/url";
import type { Snapshot } from "./snapshot";
import type { AdminTabProps } from "./tabProps";

type Rec = Record<string, unknown>;
export type EditorValues = Record<string, string | boolean>;

export interface EditorField {
  label: string;
  key: string;
  initial?: string | boolean;
  type?: "text" | "number" | "password";
  choices?: Choice[];
  checkbox?: boolean;
  /** May be left empty; every other text field must be filled in. */
  optional?: boolean;
  /** Keeps its value after a successful creation instead of going back to the start. */
  keep?: boolean;
}

/** How the page reaches the server: through the core's request command, or straight from the page. */
export type Road = "core" | "direct";
export type Send = (path: string, method?: string, body?: unknown) => Promise<unknown>;

export const sender = (session: AdminSession, road: Road): Send =>
  road === "core" ? (path, method, body) => viaCore(session, path, method, body) : (path, method, body) => direct(session, path, method, body);

/** A change a row's button sends for that row. */
export interface RowAction {
  /** The button's text, or with `icon` its accessible name. */
  label: string | ((r: Rec) => string);
  icon?: LucideIcon;
  method: "POST" | "PUT" | "DELETE";
  body?(r: Rec): unknown;
  success: string | ((r: Rec) => string);
  failure: string;
  /** Show only the fixed failure text, never the server's. */
  fixedFailure?: boolean;
}

/** The row's delete button. */
export const removal = (label = "Delete", success = "Deleted", failure = "Failed to delete", fixedFailure = true): RowAction => ({
  label,
  icon: Trash2,
  method: "DELETE",
  success,
  failure,
  fixedFailure,
});

/** What a row's own controls may do: send a change and read the list again. */
export interface RowContext {
  send: Send;
  path(r: Rec): string;
  reload(): Promise<unknown>;
}

export interface ResourceDeclaration {
  /** The resource's path under "/v1/". */
  endpoint: string;
  /** Where the rows come from: a list of the console's snapshot; without it the endpoint is read on its own. */
  listFrom?: keyof Snapshot;
  /** The road every write takes. */
  road?: Road;
  /** One record's path under the endpoint: its id, or its extension when it has no id. */
  itemPath?(r: Rec): string;
  title: string;
  icon: LucideIcon;
  columns: string[];
  row(record: Rec, ctx: RowContext): ReactNode[];
  /** The table's own heading: the list then stands apart from the form. */
  listTitle?: string;
  /** Shown above the form, from the rows (totals). */
  summary?(rows: Rec[]): ReactNode;
  empty?: string | null;
  cellWidth?: number;
  /** The creation form; a list without it has none. */
  fields?: EditorField[];
  /** The creation button's text. */
  action?: string;
  /** Added over the form's values in every creation. */
  extra?: Rec;
  /** Turns the form's values into the body sent. */
  transform?(values: EditorValues): Rec;
  created?: string;
  createFailed?: string;
  createFixedFailure?: boolean;
  /** Warned when the list cannot be read again after a creation (the form is emptied all the same). */
  notRefreshed?: string;
  formColumns?: number;
  /** The buttons at each row's end; the delete button when not given. */
  actions?: RowAction[];
}

export interface ResourceEditorProps extends ResourceDeclaration, AdminTabProps {
  /** A row chosen by a click, shown as chosen. */
  selection?: { isSelected(r: Rec): boolean; select(r: Rec): void };
  /** Follows the card (the chosen row's details). */
  children?: ReactNode;
}

const startValues = (fields: EditorField[]): EditorValues =>
  Object.fromEntries(fields.map((f) => [f.key, f.initial ?? (f.checkbox ? false : "")]));

const rowKey = (r: Rec, i: number) => String(r.id ?? r.extension ?? i);
const labelOf = (label: RowAction["label"], r: Rec) => (typeof label === "function" ? label(r) : label);

/**
 * A server list with an optional creation form and buttons per row. Every console tab that is a
 * list of one resource is a declaration of this.
 */
export function ResourceEditor(p: ResourceEditorProps) {
  const { session, endpoint, fields = [] } = p;
  const { values, set, reset } = useFormValues<EditorValues>(() => startValues(fields));
  const path = `/v1/${endpoint}`;
  const own = useServerRead(p.listFrom ? null : `${session.baseUrl}|${session.token}|${path}`, () => viaCore<unknown>(session, path));
  const rows = p.listFrom ? ((p.snapshot?.[p.listFrom] ?? []) as Rec[]) : list<unknown>(own.data).map(record);
  const reload = async (): Promise<boolean> => (p.listFrom ? (await p.reload(), true) : own.reload());
  const send = sender(session, p.road ?? "core");
  const itemPath = (r: Rec) => `${path}/${p.itemPath ? p.itemPath(r) : seg(r.id ?? r.extension)}`;
  const ctx: RowContext = { send, path: itemPath, reload };

  const create = async () => {
    const merged = { ...values, ...p.extra };
    const body = p.transform ? p.transform(merged as EditorValues) : merged;
    const ok = await runChange(() => send(path, "POST", body), p.createFailed ?? "Failed", {
      fixedFailure: p.createFixedFailure,
      success: p.created ?? `${p.title} created`,
    });
    if (!ok) return;
    // The record is stored: empty the form so it is not sent twice, whatever the re-read does.
    reset(...fields.filter((f) => !f.keep).map((f) => f.key));
    const reloaded = reload();
    if (p.notRefreshed && !(await reloaded)) toast({ type: "warning", title: p.notRefreshed });
  };
  const act = async (a: RowAction, r: Rec) => {
    const ok = await runChange(() => send(itemPath(r), a.method, a.body?.(r)), a.failure, {
      fixedFailure: a.fixedFailure,
      success: typeof a.success === "function" ? a.success(r) : a.success,
    });
    if (ok) void reload();
  };

  const actions = p.actions ?? [removal()];
  const buttons = (r: Rec) => (
    <span className="flex items-center gap-1">
      {actions.map((a, i) => {
        const label = labelOf(a.label, r);
        return a.icon ? (
          <IconButton key={i} label={label} icon={a.icon} tone="danger" onClick={() => void act(a, r)} />
        ) : (
          <Button key={i} size="sm" variant="ghost" onClick={() => void act(a, r)}>
            {label}
          </Button>
        );
      })}
    </span>
  );
  const selected = p.selection ? rows.findIndex((r) => p.selection!.isSelected(r)) : null;
  const table = (
    <SimpleTable
      title={p.listTitle}
      columns={actions.length ? [...p.columns, ""] : p.columns}
      cellWidth={p.cellWidth ?? 200}
      empty={p.empty === undefined ? "No records" : p.empty}
      rowKey={(i) => rowKey(rows[i], i)}
      selectedRow={selected}
      onRowClick={p.selection ? (i) => p.selection!.select(rows[i]) : undefined}
      rowCount={rows.length}
      cells={(i) => (actions.length ? [...p.row(rows[i], ctx), buttons(rows[i])] : p.row(rows[i], ctx))}
    />
  );
  const inputs = fields.map((f) =>
    f.checkbox ? (
      <CheckboxField key={f.key} label={f.label} checked={values[f.key] === true} onChange={set(f.key)} />
    ) : f.choices ? (
      <SelectField key={f.key} label={f.label} value={String(values[f.key])} onChange={set(f.key)} choices={f.choices} />
    ) : (
      <TextField key={f.key} label={f.label} type={f.type} value={String(values[f.key])} onChange={set(f.key)} required={!f.optional} />
    ),
  );

  return (
    <>
      {p.summary?.(rows)}
      {fields.length === 0 ? (
        <Card>
          <SectionHeader icon={p.icon} title={p.title} />
          {table}
        </Card>
      ) : (
        <FormSection icon={p.icon} title={p.title} action={p.action ?? "Create"} onSubmit={create} columns={p.formColumns} fields={inputs}>
          {p.listTitle ? null : table}
        </FormSection>
      )}
      {p.listTitle && fields.length ? table : null}
      {p.children}
    </>
  );
}

/** A console tab that is nothing but its declaration. */
export function resourceTab(declaration: ResourceDeclaration): ComponentType<AdminTabProps> {
  const Tab = (props: AdminTabProps) => <ResourceEditor {...props} {...declaration} />;
  Tab.displayName = `${declaration.title.replace(/\W/g, "")}Tab`;
  return Tab;
}
