import { serverStore } from "../../stores/serverStore";

export interface StartupResult {
  showWizard: boolean;
}

// Placeholder for the automatic sign-in: until it lands the page goes straight to its
// normal layout and never shows the wizard.
export async function runStartupSignIn(): Promise<StartupResult> {
  void serverStore.getState();
  return { showWizard: false };
}
