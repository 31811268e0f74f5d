import { callStore } from "../stores/callStore";
import { uiStore } from "../stores/uiStore";
import { acceptIncoming, activeSession, endCall, rejectIncoming, toggleHold, toggleMute } from "../services/callActions";
import { closeTopOverlay } from "../components/overlays";

export interface ShortcutOpeners {
  openLauncher(): void;
  openSearch(): void;
}

function isEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  const tag = el.tagName.toUpperCase();
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable;
}

/** The window-wide key handler. */
export function handleShortcut(e: KeyboardEvent, openers: ShortcutOpeners): void {
  if (e.metaKey || e.ctrlKey) {
    const k = e.key.toLowerCase();
    const act =
      k === "k"
        ? openers.openLauncher
        : k === "f"
          ? openers.openSearch
          : k === ","
            ? () => uiStore.getState().setActiveTab("settings")
            : k === "d"
              ? () => uiStore.getState().setActiveTab("dialpad")
              : null;
    if (act) {
      e.preventDefault();
      act();
    }
    return;
  }
  // An open overlay owns Escape, wherever the focus is; calls are never touched then.
  if (e.key === "Escape" && closeTopOverlay()) {
    e.preventDefault();
    return;
  }
  if (isEditable(e.target)) return;
  const { incomingCall } = callStore.getState();
  const active = activeSession();
  let acted = false;
  switch (e.key) {
    case "m":
    case "M":
      if (active?.state === "connected") {
        toggleMute(active);
        acted = true;
      }
      break;
    case "h":
    case "H":
      if (active && (active.state === "connected" || active.state === "on_hold")) {
        toggleHold(active);
        acted = true;
      }
      break;
    case "Enter":
      if (incomingCall) {
        acceptIncoming(incomingCall);
        acted = true;
      }
      break;
    case "Escape":
      if (incomingCall) {
        rejectIncoming(incomingCall);
        acted = true;
      } else if (active) {
        void endCall(active);
        acted = true;
      }
      break;
  }
  if (acted) e.preventDefault();
}
