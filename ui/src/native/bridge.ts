// The only place that touches the shell's injected bridge object.

export type Unlisten = () => void;

export interface ZuvoIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  window(op: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Set only by the test double. */
  readonly __mock?: boolean;
}

declare global {
  interface Window {
    __ZUVO_IPC__?: ZuvoIpc;
  }
}

export const NO_BRIDGE = "The native bridge is not available";

function bridge(): ZuvoIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__ZUVO_IPC__;
}

export function isMockBridge(): boolean {
  return bridge()?.__mock === true;
}

function plainText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string")
    return (e as { message: string }).message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/**
 * The page's one way to turn a failure into text: callers always see a plain text, never an
 * Error object. With a fallback, a failure that says nothing (blank text) reads as the fallback.
 */
export function errorText(e: unknown, fallback?: string): string {
  let text: string;
  try {
    text = plainText(e);
  } catch {
    text = "";
  }
  return fallback !== undefined && text.trim() === "" ? fallback : text;
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = bridge();
  if (!ipc) throw NO_BRIDGE;
  try {
    return (await ipc.invoke(cmd, args)) as T;
  } catch (e) {
    throw errorText(e);
  }
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const ipc = bridge();
  if (!ipc) throw NO_BRIDGE;
  try {
    return await ipc.listen(event, (payload) => handler(payload as T));
  } catch (e) {
    throw errorText(e);
  }
}

export type WindowOp =
  | "minimize"
  | "toggle_maximize"
  | "close"
  | "start_dragging"
  | "choose_files"
  | "open_download_folder";

export async function windowOp(op: WindowOp, args: Record<string, unknown> = {}): Promise<unknown> {
  const ipc = bridge();
  if (!ipc) throw NO_BRIDGE;
  try {
    return await ipc.window(op, args);
  } catch (e) {
    throw errorText(e);
  }
}
