import { CheckboxField, Form, SubmitRow, TextField } from "../../components/form";
import { hasErrors, NOTIFICATION_DEFAULTS, notificationErrors, notificationSection, type NotificationForm } from "./settingsRules";
import { useConfigSection } from "./useConfigSection";

export function NotificationSettings() {
  const { form, setForm, busy, save } = useConfigSection(
    "notifications",
    (): NotificationForm => ({ ...NOTIFICATION_DEFAULTS }),
    (n) => (n ? { enabled: n.enabled, sound_enabled: n.sound_enabled, dnd_enabled: n.dnd_enabled, dnd_start: n.dnd_start, dnd_end: n.dnd_end } : null),
  );
  const errors = notificationErrors(form);
  const set = <K extends keyof NotificationForm>(k: K) => (v: NotificationForm[K]) => setForm((f) => ({ ...f, [k]: v }));
  const flag = (k: "enabled" | "sound_enabled" | "dnd_enabled") => ({ checked: form[k], onChange: set(k) });

  return (
    <Form data-panel="notifications" onSubmit={() => !hasErrors(errors) && void save((current) => notificationSection(current, form), "Notification settings saved")}>
      <section className="flex flex-col gap-3">
        <h2 className="text-base font-semibold text-primary">Notifications</h2>
        <CheckboxField label="Enable notifications" {...flag("enabled")} />
        <CheckboxField label="Notification sounds" {...flag("sound_enabled")} />
      </section>
      <section className="flex flex-col gap-3">
        <h2 className="text-base font-semibold text-primary">Do Not Disturb</h2>
        <CheckboxField label="Enable DND schedule" {...flag("dnd_enabled")} />
        {form.dnd_enabled ? (
          <div className="grid grid-cols-2 gap-3">
            <TextField label="Start time" name="dnd-start" placeholder="22:00" value={form.dnd_start} error={errors.dnd_start} onChange={set("dnd_start")} />
            <TextField label="End time" name="dnd-end" placeholder="07:00" value={form.dnd_end} error={errors.dnd_end} onChange={set("dnd_end")} />
          </div>
        ) : null}
      </section>
      <SubmitRow busy={busy} />
    </Form>
  );
}
