import { useEffect, useState } from "react";
import { commands } from "../native/api";
import type { AppConfig } from "../native/types";
import { accountFromSettings, accountStore } from "../stores/accountStore";
import { uiStore, useUiStore } from "../stores/uiStore";
import { subscribeChatEvents } from "../services/chatEvents";
import { MainLayout } from "./MainLayout";
import { ringWhileIncoming } from "../services/ringTone";
import { subscribeSipEvents } from "../services/sipEvents";

/** Takes the theme and the saved account from the settings read at start; the start-up sign-in registers. */
export async function bootstrapConfig(read: Promise<AppConfig> = commands.getConfig()): Promise<void> {
  try {
    const config = await read;
    const theme = config?.ui?.theme;
    if (theme === "light" || theme === "dark") uiStore.getState().setTheme(theme);
    const a = config?.account;
    if (a) accountStore.getState().setAccount(accountFromSettings(a));
  } catch {
    /* a failed read changes nothing */
  }
}

/** Subscribes an async subscription for the component's life, also when unmounted before it resolved. */
function useSubscription(subscribe: () => Promise<() => void>) {
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    subscribe().then(
      (u) => (gone ? u() : (off = u)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [subscribe]);
}

function useThemeClass() {
  const theme = useUiStore((s) => s.theme);
  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove(theme === "dark" ? "light" : "dark");
    root.classList.add(theme);
  }, [theme]);
}

export function AppRoot() {
  // One settings read serves the theme, the saved account and the start-up sign-in.
  const [startupConfig] = useState(() => commands.getConfig());
  useEffect(() => {
    void bootstrapConfig(startupConfig);
  }, [startupConfig]);
  useSubscription(subscribeSipEvents);
  useSubscription(subscribeChatEvents);
  useEffect(() => ringWhileIncoming(), []);
  useThemeClass();
  return <MainLayout startupConfig={startupConfig} />;
}
