import type { AdminSession } from "./adminApi";
import type { Snapshot } from "./snapshot";

export interface AdminTabProps {
  session: AdminSession;
  snapshot: Snapshot | null;
  /** Reads the snapshot again (after a change). */
  reload(): Promise<void> | void;
}
