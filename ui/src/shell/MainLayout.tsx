import { useEffect, useState, type ComponentType } from "react";
import type { AppConfig } from "../native/types";
import { ToastContainer } from "../components/ToastContainer";
import { toast, type ToastInput } from "../components/toast";
import { ServerLiveConnection } from "../services/liveConnection";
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
import { runChatAutoSignIn } from "../services/chatSignIn";
import { OnboardingWizard } from "../screens/onboarding/OnboardingWizard";
import { runStartupSignIn } from "../screens/onboarding/startup";
import { PeopleView } from "../screens/people/PeopleView";
import { RecentView } from "../screens/recent/RecentView";
import { SettingsView } from "../screens/settings/SettingsView";
import { NavBar } from "./NavBar";
import { handleShortcut } from "./shortcuts";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";

const SCREENS: Record<TabId, ComponentType> = {
  dialpad: DialPad,
  chat: ChatView,
  people: PeopleView,
  files: FilesView,
  recent: RecentView,
  admin: AdminPanel,
  settings: SettingsView,
};

const mobile = () => typeof navigator !== "undefined" && /Android|iPhone|iPad/.test(navigator.userAgent);

export function MainLayout({ startupConfig }: { startupConfig?: Promise<AppConfig> } = {}) {
  const [mode, setMode] = useState<"starting" | "wizard" | "normal">("starting");
  const [notices, setNotices] = useState<ToastInput[]>([]);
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

  useEffect(() => {
    const live = new ServerLiveConnection();
    live.start();
    return () => live.stop();
  }, []);

  useEffect(() => {
    let gone = false;
    // Chat signs in by itself beside the server, from the saved settings and keychain.
    void runChatAutoSignIn(startupConfig);
    runStartupSignIn(startupConfig).then(
      (r) => {
        if (gone) return;
        setNotices(r.notices ?? []);
        setMode(r.showWizard ? "wizard" : "normal");
      },
      () => !gone && setMode("wizard"),
    );
    return () => {
      gone = true;
    };
  }, [startupConfig]);

  // Raised only now: the toast container mounts with the layout, and effects run child first.
  useEffect(() => {
    if (mode === "starting" || notices.length === 0) return;
    notices.forEach(toast);
    setNotices([]);
  }, [mode, notices]);

  const titleBar = mobile() ? null : <TitleBar />;
  // The window's frame shows at once; its content waits for the start-up sign-in, which may read
  // the keychain and ask the server.
  if (mode === "starting")
    return (
      <div data-testid="starting" className="safe-area-top safe-area-bottom flex h-full flex-col">
        {titleBar}
      </div>
    );

  if (mode === "wizard")
    return (
      <div className="safe-area-top safe-area-bottom flex h-full flex-col">
        {titleBar}
        <main className="min-h-0 flex-1 overflow-y-auto">
          <OnboardingWizard onComplete={() => setMode("normal")} />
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
