import { Activity, ClipboardList, FileText, GitBranch, Mic, RadioTower, Router, Server, Users, type LucideIcon } from "lucide-react";
import type { ComponentType } from "react";
import { AgentsTab } from "./AgentsTab";
import { CdrTab } from "./CdrTab";
import { ConferencesTab, FilesTab } from "./ConferencesFilesTabs";
import { DirectoryTab } from "./DirectoryTab";
import { ExtensionsTab } from "./ExtensionsTab";
import { IvrTab } from "./IvrTab";
import { AuditTab, CallsTab, MediaTab, OverviewTab } from "./overviewTabs";
import { QaTab } from "./QaTab";
import { RoutingTab } from "./RoutingTab";
import { SipTab } from "./SipTab";
import type { AdminTabProps } from "./tabProps";
import { HolidaysTab, HoursTab, PagingTab, QueuesTab, RingGroupsTab, VipTab } from "./telephonyTabs";
import { UsersTab } from "./UsersTab";
import { WallboardTab } from "./WallboardTab";

export type AdminTabId =
  | "overview"
  | "users"
  | "sip"
  | "extensions"
  | "routing"
  | "ring_groups"
  | "queues"
  | "ivr"
  | "hours"
  | "holidays"
  | "paging"
  | "media"
  | "calls"
  | "cdrs"
  | "agents"
  | "wallboard"
  | "qa"
  | "vip"
  | "conferences"
  | "files"
  | "directory"
  | "audit";

export interface AdminTab {
  id: AdminTabId;
  title: string;
  icon: LucideIcon;
  Content: ComponentType<AdminTabProps>;
}

export const ADMIN_TABS: AdminTab[] = [
  { id: "overview", title: "Overview", icon: Activity, Content: OverviewTab },
  { id: "users", title: "Users", icon: Users, Content: UsersTab },
  { id: "sip", title: "SIP", icon: Server, Content: SipTab },
  { id: "extensions", title: "Extensions", icon: Server, Content: ExtensionsTab },
  { id: "routing", title: "Routing", icon: GitBranch, Content: RoutingTab },
  { id: "ring_groups", title: "Ring Groups", icon: Users, Content: RingGroupsTab },
  { id: "queues", title: "Queues", icon: Users, Content: QueuesTab },
  { id: "ivr", title: "IVR", icon: Router, Content: IvrTab },
  { id: "hours", title: "Hours", icon: Activity, Content: HoursTab },
  { id: "holidays", title: "Holidays", icon: Activity, Content: HolidaysTab },
  { id: "paging", title: "Paging", icon: RadioTower, Content: PagingTab },
  { id: "media", title: "Media", icon: RadioTower, Content: MediaTab },
  { id: "calls", title: "Calls", icon: Router, Content: CallsTab },
  { id: "cdrs", title: "CDR", icon: ClipboardList, Content: CdrTab },
  { id: "agents", title: "Agents", icon: Users, Content: AgentsTab },
  { id: "wallboard", title: "Wallboard", icon: Activity, Content: WallboardTab },
  { id: "qa", title: "QA", icon: ClipboardList, Content: QaTab },
  { id: "vip", title: "VIP", icon: Users, Content: VipTab },
  { id: "conferences", title: "Conferences", icon: Mic, Content: ConferencesTab },
  { id: "files", title: "Files", icon: FileText, Content: FilesTab },
  { id: "directory", title: "Directory", icon: Users, Content: DirectoryTab },
  { id: "audit", title: "Audit", icon: ClipboardList, Content: AuditTab },
];
