import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./theme/theme.css";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { isMockBridge } from "./native/bridge";
import { AppRoot } from "./shell/AppRoot";
import * as stores from "./stores";

// Browser tests run the page against the bridge's test double and drive the stores directly.
if (isMockBridge()) (window as unknown as { __zuvoStores: typeof stores }).__zuvoStores = stores;

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <AppRoot />
    </ErrorBoundary>
  </StrictMode>,
);
