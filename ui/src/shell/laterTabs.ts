import type { ComponentType } from "react";
import type { TabId } from "../stores/uiStore";
import { AdminPanel } from "../screens/admin/AdminPanel";
import { ChatView } from "../screens/chat/ChatView";
import { FilesView } from "../screens/files/FilesView";
import { PeopleView } from "../screens/people/PeopleView";
import { RecentView } from "../screens/recent/RecentView";
import { SettingsView } from "../screens/settings/SettingsView";

/** Every tab but the dial pad: one script, fetched the first time one of them is opened. */
export const LATER_TABS: Record<Exclude<TabId, "dialpad">, ComponentType> = {
  chat: ChatView,
  people: PeopleView,
  files: FilesView,
  recent: RecentView,
  admin: AdminPanel,
  settings: SettingsView,
};
