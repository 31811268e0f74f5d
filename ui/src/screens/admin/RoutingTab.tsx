import { GitBranch, Trash2 } from "lucide-react";
import { useState } from "react";
import { FormField } from "../../components/admin/FormField";
import { FormSection } from "../../components/admin/FormSection";
import { IconButton } from "../../components/admin/IconButton";
import { SimpleTable } from "../../components/admin/SimpleTable";
import { text } from "../../components/admin/format";
import { Button } from "../../components/Button";
import { direct, runChange } from "./adminApi";
import { seg } from "./adminRules";
import type { AdminTabProps } from "./tabProps";

export function RoutingTab({ session, snapshot, reload }: AdminTabProps) {
  const [name, setName] = useState("");
  const [source, setSource] = useState("*");
  const [destination, setDestination] = useState("sip:*");
  const [target, setTarget] = useState("");
  const [priority, setPriority] = useState("100");

  const create = async () => {
    const body = { name, source_pattern: source, destination_pattern: destination, target, priority: Number(priority), enabled: true };
    if (await runChange(() => direct(session, "/v1/routing/rules", "POST", body), "Failed to create routing rule", { success: "Routing rule created" })) {
      setName("");
      setTarget("");
      void reload();
    }
  };
  const toggle = async (r: Record<string, unknown>) => {
    const body = {
      name: r.name,
      source_pattern: r.source_pattern,
      destination_pattern: r.destination_pattern,
      target: r.target,
      priority: r.priority,
      enabled: !r.enabled,
    };
    const ok = await runChange(() => direct(session, `/v1/routing/rules/${seg(r.id)}`, "PUT", body), "Failed to update routing rule", {
      success: r.enabled ? "Routing rule disabled" : "Routing rule enabled",
    });
    if (ok) void reload();
  };
  const remove = async (r: Record<string, unknown>) => {
    if (await runChange(() => direct(session, `/v1/routing/rules/${seg(r.id)}`, "DELETE"), "Failed to delete routing rule", { success: "Routing rule removed" }))
      void reload();
  };

  return (
    <FormSection
      icon={GitBranch}
      title="Routing rules"
      action="Add route"
      onSubmit={create}
      fields={
        <>
          <FormField label="Name" value={name} onChange={setName} />
          <FormField label="Source pattern" value={source} onChange={setSource} />
          <FormField label="Destination pattern" value={destination} onChange={setDestination} />
          <FormField label="Target" value={target} onChange={setTarget} />
          <FormField label="Priority" type="number" value={priority} onChange={setPriority} />
        </>
      }
    >
      <SimpleTable
        columns={["Priority", "Name", "Source", "Destination", "Target", "Status", ""]}
        rows={(snapshot?.routingRules ?? []).map((r) => [
          text(r.priority),
          text(r.name),
          text(r.source_pattern),
          text(r.destination_pattern),
          text(r.target),
          r.enabled ? "enabled" : "disabled",
          <span className="flex items-center gap-1">
            <Button size="sm" variant="ghost" onClick={() => void toggle(r)}>
              {r.enabled ? "Disable" : "Enable"}
            </Button>
            <IconButton label="Delete route" icon={Trash2} tone="danger" onClick={() => void remove(r)} />
          </span>,
        ])}
      />
    </FormSection>
  );
}
