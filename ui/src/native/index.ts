import { commands, events } from "./api";
import * as server from "../server/serverCalls";
import { adminLogin, adminLogout, adminRefresh, directRequest } from "../server/directRequest";
import { loadAdminSnapshot } from "../server/adminSnapshot";

/** The page's single way out: core commands, page events and the shared Zuvo server calls. */
export const nativeApi = { ...commands, ...events, ...server, adminLogin, adminLogout, adminRefresh, loadAdminSnapshot };
export { directRequest };

export { commands, events };
export { windowOp, errorText, isMockBridge, type Unlisten } from "./bridge";
export type * from "./types";
