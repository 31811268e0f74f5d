import { Activity, ClipboardList, FileText, GitBranch, Mic, RadioTower, Router, Server, Users } from "lucide-react";
import type { ComponentType } from "react";
import type { SubTab } from "../../components/SubTabBar";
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

export interface AdminTab extends SubTab<AdminTabId> {
  Content: ComponentType<AdminTabProps>;
}

export const ADMIN_TABS: AdminTab[] = [
  { id: "overview", label: "Overview", icon: Activity, Content: OverviewTab },
  { id: "users", label: "Users", icon: Users, Content: UsersTab },
  { id: "sip", label: "SIP", icon: Server, Content: SipTab },
  { id: "extensions", label: "Extensions", icon: Server, Content: ExtensionsTab },
  { id: "routing", label: "Routing", icon: GitBranch, Content: RoutingTab },
  { id: "ring_groups", label: "Ring Groups", icon: Users, Content: RingGroupsTab },
  { id: "queues", label: "Queues", icon: Users, Content: QueuesTab },
  { id: "ivr", label: "IVR", icon: Router, Content: IvrTab },
  { id: "hours", label: "Hours", icon: Activity, Content: HoursTab },
  { id: "holidays", label: "Holidays", icon: Activity, Content: HolidaysTab },
  { id: "paging", label: "Paging", icon: RadioTower, Content: PagingTab },
  { id: "media", label: "Media", icon: RadioTower, Content: MediaTab },
  { id: "calls", label: "Calls", icon: Router, Content: CallsTab },
  { id: "cdrs", label: "CDR", icon: ClipboardList, Content: CdrTab },
  { id: "agents", label: "Agents", icon: Users, Content: AgentsTab },
  { id: "wallboard", label: "Wallboard", icon: Activity, Content: WallboardTab },
  { id: "qa", label: "QA", icon: ClipboardList, Content: QaTab },
  { id: "vip", label: "VIP", icon: Users, Content: VipTab },
  { id: "conferences", label: "Conferences", icon: Mic, Content: ConferencesTab },
  { id: "files", label: "Files", icon: FileText, Content: FilesTab },
  { id: "directory", label: "Directory", icon: Users, Content: DirectoryTab },
  { id: "audit", label: "Audit", icon: ClipboardList, Content: AuditTab },
];
