import { FileText, Mic, Trash2 } from "lucide-react";
import { useState } from "react";
import { FormField } from "../../components/admin/FormField";
import { FormSection, SectionHeader } from "../../components/admin/FormSection";
import { IconButton } from "../../components/admin/IconButton";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { formatAdminSize, formatAdminTime, list, text } from "../../components/admin/format";
import { direct, runChange } from "./adminApi";
import { seg } from "./adminRules";
import type { AdminTabProps } from "./tabProps";

export function ConferencesTab({ session, snapshot, reload }: AdminTabProps) {
  const [title, setTitle] = useState("");
  const [mode, setMode] = useState("audio");
  const create = async () => {
    if (await runChange(() => direct(session, "/v1/conferences", "POST", { title, mode }), "Failed to create conference", { success: "Conference created" })) {
      setTitle("");
      setMode("audio");
      void reload();
    }
  };
  return (
    <FormSection
      icon={Mic}
      title="Conferences"
      action="Create conference"
      onSubmit={create}
      fields={
        <>
          <FormField label="Title" value={title} onChange={setTitle} />
          <FormField label="Mode (audio/video/webinar)" value={mode} onChange={setMode} />
        </>
      }
    >
      <SimpleTable
        columns={["Title", "Mode", "Participants", "Created"]}
        empty={null}
        rows={(snapshot?.conferences ?? []).map((c) => [text(c.title), text(c.mode), String(list(c.participants).length), formatAdminTime(c.created_at)])}
      />
    </FormSection>
  );
}

export function FilesTab({ session, snapshot, reload }: AdminTabProps) {
  const remove = async (f: Record<string, unknown>) => {
    if (await runChange(() => direct(session, `/v1/files/${seg(f.id)}`, "DELETE"), "Failed to delete file", { success: "File deleted" })) void reload();
  };
  return (
    <section className="flex flex-col gap-3 rounded-lg border border-border-subtle bg-surface p-3">
      <SectionHeader icon={FileText} title="Files" />
      <SimpleTable
        columns={["Filename", "Owner", "Size", "Type", "Created", ""]}
        empty="No files"
        rows={(snapshot?.files ?? []).map((f) => [
          text(f.filename),
          text(f.owner),
          formatAdminSize(f.size),
          text(f.content_type),
          formatAdminTime(f.created_at),
          <IconButton label="Delete file" icon={Trash2} tone="danger" onClick={() => void remove(f)} />,
        ])}
      />
    </section>
  );
}
