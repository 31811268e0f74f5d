import { GitBranch } from "lucide-react";
import { text } from "../../components/admin/format";
import { removal, resourceTab } from "./ResourceEditor";

/** The routing rules, read from the console's snapshot and changed straight on the server. */
export const RoutingTab = resourceTab({
  endpoint: "routing/rules",
  listFrom: "routingRules",
  road: "direct",
  title: "Routing rules",
  icon: GitBranch,
  columns: ["Priority", "Name", "Source", "Destination", "Target", "Status"],
  row: (r) => [text(r.priority), text(r.name), text(r.source_pattern), text(r.destination_pattern), text(r.target), r.enabled ? "enabled" : "disabled"],
  fields: [
    { label: "Name", key: "name" },
    { label: "Source pattern", key: "source_pattern", initial: "*", keep: true },
    { label: "Destination pattern", key: "destination_pattern", initial: "sip:*", keep: true },
    { label: "Target", key: "target" },
    { label: "Priority", key: "priority", type: "number", initial: "100", keep: true },
  ],
  transform: (v) => ({ ...v, priority: Number(v.priority), enabled: true }),
  action: "Add route",
  created: "Routing rule created",
  createFailed: "Failed to create routing rule",
  actions: [
    {
      label: (r) => (r.enabled ? "Disable" : "Enable"),
      method: "PUT",
      body: (r) => ({
        name: r.name,
        source_pattern: r.source_pattern,
        destination_pattern: r.destination_pattern,
        target: r.target,
        priority: r.priority,
        enabled: !r.enabled,
      }),
      success: (r) => (r.enabled ? "Routing rule disabled" : "Routing rule enabled"),
      failure: "Failed to update routing rule",
    },
    removal("Delete route", "Routing rule removed", "Failed to delete routing rule", false),
  ],
});
