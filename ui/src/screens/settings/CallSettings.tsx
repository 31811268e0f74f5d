import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../../components/Button";
import { CheckboxField, choices, Form, Section, SelectField, SubmitRow, TextField, useBusy } from "../../components/form";
import { toast } from "../../components/toast";
import { useServerRead } from "../../server/useServerRead";
import { linkKey, useServerLink, type ServerLink } from "../../server/link";
import { zuvoServerFileDownloadUrl } from "../../server/serverCalls";
import {
  callSettingsErrors,
  getCallSettings,
  putCallSettings,
  readRingTimeout,
  readVoicemailTimeout,
  uploadGreeting,
  FOLLOWME_RING_DEFAULT,
  type CallSettingsForm,
  type FollowMeNumber,
} from "./callSettingsRecord";
import { hasErrors } from "./settingsRules";

/** A group of settings behind its own on/off box: its fields show only while it is on. */
function SwitchedSection({ title, label, hint, on, onChange, children }: { title: string; label: string; hint: string; on: boolean; onChange(on: boolean): void; children: ReactNode }) {
  return (
    <Section title={title}>
      <CheckboxField label={label} hint={hint} checked={on} onChange={onChange} />
      {on ? children : null}
    </Section>
  );
}

const VOICEMAIL = { title: "Voicemail", label: "Enable voicemail", hint: "Callers can leave a message when you don't answer" };
const FOLLOW_ME = { title: "Follow Me", label: "Enable Follow-Me", hint: "Ring multiple numbers in sequence before going to voicemail" };

const FINAL_CHOICES = choices(["voicemail", "Go to voicemail"], ["hangup", "Hang up"]);

type Update = (change: (f: CallSettingsForm) => CallSettingsForm) => void;

function VoicemailSection({ form, update, errors, link }: { form: CallSettingsForm; update: Update; errors: Record<string, string | undefined>; link: ServerLink }) {
  const chooser = useRef<HTMLInputElement>(null);
  const upload = async (file: File) => {
    try {
      const id = await uploadGreeting(link, file);
      update((f) => ({ ...f, voicemail_greeting_file_id: id }));
      toast({ type: "success", title: "Greeting uploaded" });
    } catch {
      toast({ type: "error", title: "Upload failed" });
    }
  };
  return (
    <SwitchedSection {...VOICEMAIL} on={form.voicemail_enabled} onChange={(v) => update((f) => ({ ...f, voicemail_enabled: v }))}>
      <TextField
        label="Ring timeout (seconds before voicemail)"
        name="voicemail-timeout"
        inputMode="numeric"
        placeholder="20"
        value={String(form.voicemail_timeout)}
        error={errors.voicemail_timeout}
        onChange={(v) => update((f) => ({ ...f, voicemail_timeout: readVoicemailTimeout(v) }))}
      />
      <div className="flex flex-col gap-2 text-xs font-medium text-secondary">
        Voicemail Greeting
        <div>
          <Button variant="secondary" size="sm" onClick={() => chooser.current?.click()}>
            Upload Audio
          </Button>
          <input
            ref={chooser}
            type="file"
            name="greeting-file"
            accept="audio/*,.wav,.mp3"
            className="hidden"
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = "";
              if (file) void upload(file);
            }}
          />
        </div>
        {form.voicemail_greeting_file_id !== null ? (
          <audio controls className="h-8 w-full" src={zuvoServerFileDownloadUrl(link.baseUrl, form.voicemail_greeting_file_id)} data-testid="greeting-player" />
        ) : null}
      </div>
      <TextField
        label="Or use text-to-speech"
        name="greeting-text"
        placeholder="Please leave a message after the tone."
        value={form.voicemail_greeting_text}
        onChange={(v) => update((f) => ({ ...f, voicemail_greeting_text: v }))}
      />
    </SwitchedSection>
  );
}

function FollowMeSection({ form, update, errors }: { form: CallSettingsForm; update: Update; errors: Record<string, string | undefined> }) {
  const setEntry = (i: number, change: Partial<FollowMeNumber>) =>
    update((f) => ({ ...f, followme_numbers: f.followme_numbers.map((n, j) => (j === i ? { ...n, ...change } : n)) }));
  return (
    <SwitchedSection {...FOLLOW_ME} on={form.followme_enabled} onChange={(v) => update((f) => ({ ...f, followme_enabled: v }))}>
      {form.followme_numbers.map((n, i) => {
        // Labels on the first row only; later rows keep them for assistive technology.
        const later = i > 0;
        return (
          <div key={i} data-followme-row={i} className="flex items-end gap-2">
            <span className="pb-2 text-xs text-tertiary">{i + 1}.</span>
            <div className="grid flex-1 grid-cols-[1fr_0.7fr_0.5fr] gap-2">
              <TextField label="Number / SIP URI" hideLabel={later} name={`followme-number-${i}`} placeholder="sip:jane@example.com" value={n.number} onChange={(number) => setEntry(i, { number })} />
              <TextField label="Label" hideLabel={later} name={`followme-label-${i}`} placeholder="Mobile" value={n.label} onChange={(label) => setEntry(i, { label })} />
              <TextField
                label="Ring (sec)"
                hideLabel={later}
                name={`followme-ring-${i}`}
                inputMode="numeric"
                placeholder="15"
                value={String(n.ring_timeout)}
                error={errors[`ring_timeout.${i}`]}
                onChange={(v) => setEntry(i, { ring_timeout: readRingTimeout(v) })}
              />
            </div>
            <Button variant="ghost" size="sm" onClick={() => update((f) => ({ ...f, followme_numbers: f.followme_numbers.filter((_, j) => j !== i) }))}>
              Remove
            </Button>
          </div>
        );
      })}
      <Button
        variant="secondary"
        size="sm"
        className="self-start"
        onClick={() => update((f) => ({ ...f, followme_numbers: [...f.followme_numbers, { number: "", ring_timeout: FOLLOWME_RING_DEFAULT, label: "" }] }))}
      >
        + Add number
      </Button>
      <SelectField
        label="If nobody answers"
        name="followme-final"
        value={form.followme_final}
        onChange={(v) => update((f) => ({ ...f, followme_final: v }))}
        choices={FINAL_CHOICES}
      />
    </SwitchedSection>
  );
}

function ForwardingSection({ form, update }: { form: CallSettingsForm; update: Update }) {
  const field = (k: "forward_always" | "forward_busy" | "forward_no_answer") => ({
    value: form[k] ?? "",
    onChange: (v: string) => update((f) => ({ ...f, [k]: v === "" ? null : v })),
  });
  return (
    <Section title="Call Forwarding">
      <TextField label="Always forward to (overrides everything)" name="forward-always" placeholder="Leave empty to disable" {...field("forward_always")} />
      <TextField label="Forward when busy" name="forward-busy" placeholder="sip:desk@example.com" {...field("forward_busy")} />
      <TextField label="Forward when no answer" name="forward-no-answer" placeholder="sip:mobile@example.com" {...field("forward_no_answer")} />
    </Section>
  );
}

/** What the panel shows instead of its form. */
function Notice({ text }: { text: string }) {
  return <p className="py-10 text-center text-sm text-tertiary">{text}</p>;
}

export function CallSettings() {
  const link = useServerLink();
  const [form, setForm] = useState<CallSettingsForm | null>(null);
  const { busy: saving, run } = useBusy();

  // "Loading..." until a read succeeds; a failed read is tried again after a growing pause.
  const key = linkKey(link);
  const read = useServerRead(key, () => (link ? getCallSettings(link) : Promise.reject("Not connected to server")));
  useEffect(() => setForm(null), [key]);
  useEffect(() => {
    if (read.data) setForm(read.data);
  }, [read.data]);

  if (!link) return <Notice text="Connect to server to manage call settings" />;
  if (!form) return <Notice text="Loading..." />;

  const errors = callSettingsErrors(form);
  const update: Update = (change) => setForm((f) => (f ? change(f) : f));
  const save = () => {
    if (hasErrors(errors)) return;
    void run(async () => {
      try {
        await putCallSettings(link, form);
        toast({ type: "success", title: "Call settings saved" });
      } catch {
        toast({ type: "error", title: "Failed to save" });
      }
    });
  };

  return (
    <Form data-panel="calls" onSubmit={save}>
      <VoicemailSection form={form} update={update} errors={errors} link={link} />
      <FollowMeSection form={form} update={update} errors={errors} />
      <ForwardingSection form={form} update={update} />
      <SubmitRow busy={saving} label="Save Call Settings" busyLabel="Saving..." />
    </Form>
  );
}
