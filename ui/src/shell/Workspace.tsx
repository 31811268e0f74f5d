import { useEffect, useState, type ReactNode } from "react";
import { ToastContainer } from "../components/ToastContainer";
import { toast, type ToastInput } from "../components/toast";
import { useCallStore } from "../stores/callStore";
import { useUiStore, type TabId } from "../stores/uiStore";
import { CallScreen } from "../screens/calls/CallScreen";
import { DialPad } from "../screens/calls/DialPad";
import { IncomingCallSheet } from "../screens/calls/IncomingCallSheet";
import { CommandLauncher } from "../screens/launcher/CommandLauncher";
import { MessageSearch } from "../screens/launcher/MessageSearch";
import { OnboardingWizard } from "../screens/onboarding/OnboardingWizard";
import { NavBar } from "./NavBar";
import { onDemand, useOnDemand } from "./onDemand";
import { handleShortcut } from "./shortcuts";
import { StatusBar } from "./StatusBar";

// The window opens on the dial pad or the wizard. The other tabs' code is one script of its own,
// fetched the first time one of them is opened: a day spent taking calls never runs it.
const LATER_TABS = onDemand(() => import("./laterTabs").then((m) => m.LATER_TABS));

/** Fetches the other tabs' script now, for a caller that must not see a tab arrive late. */
export const loadLaterTabs = LATER_TABS.load;

function LaterTab({ tab }: { tab: Exclude<TabId, "dialpad"> }) {
  const tabs = useOnDemand(LATER_TABS);
  if (!tabs) return null;
  const Screen = tabs[tab] ?? DialPad;
  return <Screen />;
}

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

  return (
    <div className="safe-area-top safe-area-bottom flex h-full flex-col">
      {titleBar}
      <StatusBar />
      <main data-testid="main" className="min-h-0 flex-1 overflow-y-auto">
        {activeCallId !== null ? <CallScreen /> : activeTab === "dialpad" ? <DialPad /> : <LaterTab tab={activeTab} />}
      </main>
      {activeCallId === null ? <NavBar /> : null}
      <IncomingCallSheet />
      <CommandLauncher open={launcherOpen} onClose={() => setLauncherOpen(false)} />
      <MessageSearch open={searchOpen} onClose={() => setSearchOpen(false)} />
      <ToastContainer />
    </div>
  );
}
