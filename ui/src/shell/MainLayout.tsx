import { useCallback, useEffect, useState, type ComponentType } from "react";
import type { AppConfig } from "../native/types";
import type { ToastInput } from "../components/toast";
import { ServerLiveConnection } from "../services/liveConnection";
import { runChatAutoSignIn } from "../services/chatSignIn";
import { runStartupSignIn } from "../services/startup";
import { onDemand, useOnDemand } from "./onDemand";
import { TitleBar } from "./TitleBar";
import type { WorkspaceProps } from "./Workspace";

// A window that is hidden or minimized draws no frames: nothing waits longer than this for one.
const FRAME_PATIENCE_MS = 100;

/** Resolves once the frame being drawn now has gone out: at the start of the one after it. */
const afterNextFrame = () =>
  new Promise<void>((resolve) => {
    setTimeout(resolve, FRAME_PATIENCE_MS);
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });

const mobile = () => typeof navigator !== "undefined" && /Android|iPhone|iPad/.test(navigator.userAgent);

// The screens come as a script of their own, asked for as soon as the frame is up: the entry the
// first frame waits for holds only the frame, the stores and the start-up sign-in.
const workspace = onDemand<ComponentType<WorkspaceProps>>(() => import("./Workspace").then((m) => m.default));
export const loadWorkspace = workspace.load;

export function MainLayout({ startupConfig }: { startupConfig?: Promise<AppConfig> } = {}) {
  const [mode, setMode] = useState<"starting" | "wizard" | "normal">("starting");
  const [notices, setNotices] = useState<ToastInput[]>([]);
  const Workspace = useOnDemand(workspace);

  useEffect(() => {
    const live = new ServerLiveConnection();
    live.start();
    return () => live.stop();
  }, []);

  useEffect(() => {
    let gone = false;
    // The sign-ins read the keychain, which holds the window's thread while it answers: the
    // window's first frame goes out before they start.
    afterNextFrame().then(() => {
      if (gone) return;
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
    });
    return () => {
      gone = true;
    };
  }, [startupConfig]);

  const noticesRaised = useCallback(() => setNotices([]), []);
  const completeWizard = useCallback(() => setMode("normal"), []);

  const titleBar = mobile() ? null : <TitleBar />;
  // The window's frame shows at once; its content waits for the start-up sign-in, which may read
  // the keychain and ask the server, and for the screens' script.
  if (mode === "starting" || !Workspace)
    return (
      <div data-testid="starting" className="safe-area-top safe-area-bottom flex h-full flex-col">
        {titleBar}
      </div>
    );
  return (
    <Workspace
      titleBar={titleBar}
      wizard={mode === "wizard"}
      onWizardComplete={completeWizard}
      notices={notices}
      onNoticesRaised={noticesRaised}
    />
  );
}
