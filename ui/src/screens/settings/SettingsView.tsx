import { Bell, Globe, Info, Mic, Phone, Server, User } from "lucide-react";
import { useState, type ComponentType } from "react";
import { SubTabBar, type SubTab } from "../../components/SubTabBar";
import { AboutPanel } from "./AboutPanel";
import { AccountSettings } from "./AccountSettings";
import { AudioSettings } from "./AudioSettings";
import { CallSettings } from "./CallSettings";
import { NetworkSettings } from "./NetworkSettings";
import { NotificationSettings } from "./NotificationSettings";
import { ServerSettings } from "./ServerSettings";

export type SettingsTab = "account" | "calls" | "audio" | "network" | "server" | "notifications" | "about";

const TABS: readonly SubTab<SettingsTab>[] = [
  { id: "account", label: "Account", icon: User },
  { id: "calls", label: "Calls", icon: Phone },
  { id: "audio", label: "Audio", icon: Mic },
  { id: "network", label: "Network", icon: Globe },
  { id: "server", label: "Server", icon: Server },
  { id: "notifications", label: "Notifications", icon: Bell },
  { id: "about", label: "About", icon: Info },
];

const PANELS: Record<SettingsTab, ComponentType> = {
  account: AccountSettings,
  calls: CallSettings,
  audio: AudioSettings,
  network: NetworkSettings,
  server: ServerSettings,
  notifications: NotificationSettings,
  about: AboutPanel,
};

export function SettingsView() {
  const [tab, setTab] = useState<SettingsTab>("account");
  const Panel = PANELS[tab];
  return (
    <div data-screen="SettingsView" className="flex h-full flex-col">
      <h1 className="px-4 pb-2 pt-4 text-lg font-semibold text-primary">Settings</h1>
      <SubTabBar<SettingsTab> tabs={TABS} active={tab} onChange={setTab} />
      <div className="min-h-0 flex-1 overflow-y-auto p-4">
        {/* Keyed so that a panel forgets its unsaved edits when another is chosen. */}
        <Panel key={tab} />
      </div>
    </div>
  );
}
