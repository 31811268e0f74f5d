import { Router, Trash2 } from "lucide-react";
import type { ChangeEvent } from "react";
import { IconButton } from "../../components/admin/IconButton";
import { Pill } from "../../components/admin/Pill";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { list, record, text } from "../../components/admin/format";
import { Button } from "../../components/Button";
import { choices, FormSection, Select, TextField, useBusy, useFormValues } from "../../components/form";
import { toast } from "../../components/toast";
import { zuvoServerFileDownloadUrl, zuvoServerUploadFile } from "../../server/serverCalls";
import { errorText } from "../../native/bridge";
import { runChange, useServerRead, viaCore } from "./adminApi";
import { greetingFromOptions, nextIvrDigit, orNull, withSipScheme } from "./adminRules";
import { seg } from "../../server/url";
import type { AdminTabProps } from "./tabProps";

export interface IvrOption {
  digit: string;
  label: string;
  destination: string;
  type: string;
}

export const IVR_OPTION_TYPES = choices(["user", "User"], ["ring_group", "Ring Group"], ["ivr", "Sub-IVR"], ["voicemail", "Voicemail"], ["external", "External"]);

const START_OPTIONS: IvrOption[] = [
  { digit: "1", label: "Sales", destination: "", type: "ring_group" },
  { digit: "2", label: "Support", destination: "", type: "ring_group" },
  { digit: "0", label: "Operator", destination: "", type: "user" },
];

/** The body of a new IVR from what the form holds. */
export function ivrBody(f: {
  name: string;
  extension: string;
  mode: "tts" | "upload";
  greeting: string;
  uploadedId: string | null;
  options: IvrOption[];
  timeout: string;
  invalid: string;
}) {
  const greetingText =
    f.mode === "tts" ? f.greeting || greetingFromOptions(f.options) : f.uploadedId ? `[audio:${f.uploadedId}]` : "Welcome.";
  return {
    name: f.name,
    extension: withSipScheme(f.extension),
    greeting_text: greetingText,
    greeting_file_id: f.mode === "upload" ? f.uploadedId : null,
    timeout_destination: orNull(f.timeout),
    invalid_destination: orNull(f.invalid),
    options: f.options
      .filter((o) => o.destination !== "")
      .map((o) => ({ digit: o.digit, label: o.label, destination: withSipScheme(o.destination), destination_type: o.type })),
  };
}

export function IvrTab({ session }: AdminTabProps) {
  const { values: f, set, reset, setValues } = useFormValues({
    name: "",
    extension: "",
    mode: "tts" as "tts" | "upload",
    greeting: "",
    uploadedId: null as string | null,
    options: START_OPTIONS,
    timeout: "",
    invalid: "",
  });
  const { busy: uploading, run } = useBusy();
  const { mode, uploadedId, options } = f;
  const setOptions = (change: (os: IvrOption[]) => IvrOption[]) => setValues((v) => ({ ...v, options: change(v.options) }));
  const ivrs = useServerRead(`${session.baseUrl}|${session.token}`, () => viaCore<unknown>(session, "/v1/ivrs"));
  const rows = list<unknown>(ivrs.data).map(record);
  const nextDigit = nextIvrDigit(options);

  const upload = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (!file) return;
    await run(async () => {
      try {
        const reply = record(await zuvoServerUploadFile(session, file));
        if (reply.id == null) throw "Upload failed";
        set("uploadedId")(String(reply.id));
        toast({ type: "success", title: `Uploaded: ${file.name}` });
      } catch (err) {
        toast({ type: "error", title: errorText(err, "Upload failed").trim() });
      }
    });
  };
  const create = async () => {
    if (await runChange(() => viaCore(session, "/v1/ivrs", "POST", ivrBody(f)), "Failed", { success: "IVR created" })) {
      reset("name", "extension", "greeting");
      void ivrs.reload();
    }
  };
  const remove = async (r: Record<string, unknown>) => {
    if (await runChange(() => viaCore(session, `/v1/ivrs/${seg(r.id)}`, "DELETE"), "Failed to delete", { fixedFailure: true, success: "IVR deleted" }))
      void ivrs.reload();
  };
  const setOption = (i: number, patch: Partial<IvrOption>) => setOptions((os) => os.map((o, j) => (j === i ? { ...o, ...patch } : o)));
  const audioUrl = (id: unknown) => zuvoServerFileDownloadUrl(session.baseUrl, String(id));

  return (
    <FormSection
      icon={Router}
      title="IVR / Auto-Attendant"
      action="Create IVR"
      onSubmit={create}
      columns={4}
      fields={
        <>
          <TextField label="Name" value={f.name} onChange={set("name")} required />
          <TextField label="Extension (e.g. 8000@pbx.example.com)" value={f.extension} onChange={set("extension")} required />
          <TextField label="Timeout destination (no input)" value={f.timeout} onChange={set("timeout")} />
          <TextField label="Invalid input destination" value={f.invalid} onChange={set("invalid")} />
          <div className="col-span-full flex flex-col gap-2">
            <div className="flex items-center gap-2">
              <span className="text-xs font-medium text-secondary">Greeting</span>
              <Button size="sm" variant={mode === "tts" ? "primary" : "secondary"} onClick={() => set("mode")("tts")}>
                Text-to-Speech
              </Button>
              <Button size="sm" variant={mode === "upload" ? "primary" : "secondary"} onClick={() => set("mode")("upload")}>
                Upload Audio
              </Button>
            </div>
            {mode === "tts" ? (
              <textarea
                rows={2}
                aria-label="Greeting text"
                className="rounded-md border border-border-default bg-base p-2 text-sm text-primary"
                placeholder="Welcome to our company. Press 1 for sales, press 2 for support..."
                value={f.greeting}
                onChange={(e) => set("greeting")(e.target.value)}
              />
            ) : (
              <div className="flex flex-wrap items-center gap-2 text-xs text-secondary">
                <input type="file" aria-label="Greeting audio" accept="audio/*,.wav,.mp3,.ogg" onChange={(e) => void upload(e)} />
                {uploading ? <span>Uploading...</span> : null}
                {uploadedId && !uploading ? (
                  <>
                    <span className="text-success">Uploaded</span>
                    <audio controls src={audioUrl(uploadedId)} className="h-8" />
                  </>
                ) : null}
              </div>
            )}
            <div className="flex items-center gap-2">
              <span className="text-xs font-medium text-secondary">Menu Options</span>
              <button
                type="button"
                className="text-xs text-accent hover:underline disabled:opacity-40"
                disabled={nextDigit === null}
                onClick={() => nextDigit && setOptions((os) => [...os, { digit: nextDigit, label: "", destination: "", type: "user" }])}
              >
                + Add option
              </button>
            </div>
            {options.map((o, i) => (
              <div key={i} data-ivr-option={i} className="flex flex-wrap items-center gap-1">
                <TextField label="Digit" hideLabel size="sm" className="w-12" value={o.digit} maxLength={1} onChange={(digit) => setOption(i, { digit })} />
                <TextField label="Label" hideLabel size="sm" className="w-24" placeholder="Label" value={o.label} onChange={(label) => setOption(i, { label })} />
                <TextField
                  label="Destination"
                  hideLabel
                  size="sm"
                  className="flex-1"
                  placeholder="alice@pbx.example.com or 6001"
                  value={o.destination}
                  onChange={(destination) => setOption(i, { destination })}
                />
                <Select size="sm" label="Type" value={o.type} onChange={(type) => setOption(i, { type })} choices={IVR_OPTION_TYPES} />
                <Button size="sm" variant="ghost" onClick={() => setOptions((os) => os.filter((_, j) => j !== i))}>
                  Remove
                </Button>
              </div>
            ))}
          </div>
        </>
      }
    >
      <SimpleTable
        columns={["Name", "Extension", "Greeting", "Options", ""]}
        empty="No IVRs configured"
        cellWidth={200}
        rows={rows.map((r) => [
          text(r.name),
          text(r.extension),
          r.greeting_file_id ? (
            <span className="flex items-center gap-1">
              <Pill tone="accent">Audio</Pill>
              <audio controls src={audioUrl(r.greeting_file_id)} className="h-8 w-32" />
            </span>
          ) : (
            text(r.greeting_text)
          ),
          <span className="flex flex-wrap gap-1">
            {list<unknown>(r.options).map((raw, i) => {
              const o = record(raw);
              return <Pill key={i}>{`${text(o.digit, "")}: ${text(o.label, "") || text(o.destination, "")}`}</Pill>;
            })}
          </span>,
          <IconButton label="Delete IVR" icon={Trash2} tone="danger" onClick={() => void remove(r)} />,
        ])}
      />
    </FormSection>
  );
}
