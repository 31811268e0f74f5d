import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { ToastContainer } from "../components/ToastContainer";
import { toast, type ToastInput } from "../components/toast";
import { useCallStore } from "../stores/callStore";
import { useUiStore, type TabId } from "../stores/uiStore";
import { AdminPanel } from "../screens/admin/AdminPanel";
import { CallScreen } from "../screens/calls/CallScreen";
import { DialPad } from "../screens/calls/DialPad";
import { IncomingCallSheet } from "../screens/calls/IncomingCallSheet";
import { ChatView } from "../screens/chat/ChatView";
import { FilesView } from "../screens/files/FilesView";
import { CommandLauncher } from "../screens/launcher/CommandLauncher";
import { MessageSearch } from "../screens/launcher/MessageSearch";
import { OnboardingWizard } from "../screens/onboarding/OnboardingWizard";
import { PeopleView } from "../screens/people/PeopleView";
import { RecentView } from "../screens/recent/RecentView";
import { SettingsView } from "../screens/settings/SettingsView";
import { NavBar } from "./NavBar";
import { handleShortcut } from "./shortcuts";
import { StatusBar } from "./StatusBar";

const SCREENS: Record<TabId, ComponentType> = {
  dialpad: DialPad,
  chat: ChatView,
  people: PeopleView,
  files: FilesView,
  recent: RecentView,
  admin: AdminPanel,
  settings: SettingsView,
};

export interface WorkspaceProps {
  /** The window's title bar, drawn above either layout. */
  titleBar: ReactNode;
  /** The onboarding wizard until it completes, then the tabs. */
  wizard: boolean;
  onWizardComplete(): void;
  /** Messages of the start-up sign-in, raised once the toasts can show them. */
  notices: ToastInput[];
  onNoticesRaised(): void;
}

/**
 * Everything under the title bar once the start-up sign-in has decided what to show. The page
 * loads it apart from its entry, so the window's frame is drawn without waiting for the screens.
 */
export default function Workspace({ titleBar, wizard, onWizardComplete, notices, onNoticesRaised }: WorkspaceProps) {
  const [launcherOpen, setLauncherOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const activeCallId = useCallStore((s) => s.activeCallId);
  const activeTab = useUiStore((s) => s.activeTab);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) =>
      handleShortcut(e, { openLauncher: () => setLauncherOpen(true), openSearch: () => setSearchOpen(true) });
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Raised only now: the toast container mounts with this layout, and effects run child first.
  useEffect(() => {
    if (notices.length === 0) return;
    notices.forEach(toast);
    onNoticesRaised();
  }, [notices, onNoticesRaised]);

  if (wizard)
    return (
      <div className="safe-area-top safe-area-bottom flex h-full flex-col">
        {titleBar}
        <main className="min-h-0 flex-1 overflow-y-auto">
          <OnboardingWizard onComplete={onWizardComplete} />
        </main>
        <ToastContainer />
      </div>
    );

  const Screen = SCREENS[activeTab] ?? DialPad;
  return (
    <div className="safe-area-top safe-area-bottom flex h-full flex-col">
      {titleBar}
      <StatusBar />
      <main data-testid="main" className="min-h-0 flex-1 overflow-y-auto">
        {activeCallId !== null ? <CallScreen /> : <Screen />}
      </main>
      {activeCallId === null ? <NavBar /> : null}
      <IncomingCallSheet />
      <CommandLauncher open={launcherOpen} onClose={() => setLauncherOpen(false)} />
      <MessageSearch open={searchOpen} onClose={() => setSearchOpen(false)} />
      <ToastContainer />
    </div>
  );
}
