import { useEffect, useState } from "react";
import { Button } from "../../components/Button";
import { readConfig, saveSectionWithToast } from "./configSections";
import { CheckboxField, PanelForm, TextField, useBusy } from "./fields";
import { hasErrors, NOTIFICATION_DEFAULTS, notificationErrors, notificationSection, type NotificationForm } from "./settingsRules";

export function NotificationSettings() {
  const [form, setForm] = useState<NotificationForm>({ ...NOTIFICATION_DEFAULTS });
  useEffect(() => {
    let gone = false;
    void readConfig().then((c) => {
      const n = c?.notifications;
      if (gone || !n) return;
      setForm({ enabled: n.enabled, sound_enabled: n.sound_enabled, dnd_enabled: n.dnd_enabled, dnd_start: n.dnd_start, dnd_end: n.dnd_end });
    });
    return () => {
      gone = true;
    };
  }, []);

  const errors = notificationErrors(form);
  const flag = (k: "enabled" | "sound_enabled" | "dnd_enabled") => ({
    checked: form[k],
    onChange: (v: boolean) => setForm((f) => ({ ...f, [k]: v })),
  });
  const { busy, run } = useBusy();
  const save = () => {
    if (!hasErrors(errors))
      void run(() => saveSectionWithToast("notifications", (current) => notificationSection(current, form), "Notification settings saved"));
  };

  return (
    <PanelForm panel="notifications" onSubmit={save}>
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
            <TextField label="Start time" name="dnd-start" placeholder="22:00" value={form.dnd_start} error={errors.dnd_start} onChange={(e) => setForm((f) => ({ ...f, dnd_start: e.target.value }))} />
            <TextField label="End time" name="dnd-end" placeholder="07:00" value={form.dnd_end} error={errors.dnd_end} onChange={(e) => setForm((f) => ({ ...f, dnd_end: e.target.value }))} />
          </div>
        ) : null}
      </section>
      <div className="flex justify-end">
        <Button type="submit" disabled={busy}>
          Save
        </Button>
      </div>
    </PanelForm>
  );
}
