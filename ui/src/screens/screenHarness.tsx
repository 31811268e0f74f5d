// One place for the screen tests' set-up: fresh stores, the bridge's test double, a toast
// sink, a React root under fake timers, and small helpers to act on what is rendered.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { vi } from "vitest";
import { attachToastHost, type ToastItem } from "../components/toast";
import { installMockBridge, type MockBridge } from "../native/mock";
import { accountStore, callStore, chatStore, fileStore, matrixAuthStore, presenceStore, serverStore, uiStore } from "../stores";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const stores = [accountStore, callStore, chatStore, fileStore, matrixAuthStore, presenceStore, serverStore, uiStore];
const initial = stores.map((s) => [s, s.getState()] as const);

export interface Harness {
  mock: MockBridge;
  toasts: ToastItem[];
  host: HTMLDivElement;
  render(node: ReactNode): Promise<void>;
  settle(ms?: number): Promise<void>;
  done(): void;
}

export function startHarness(): Harness {
  vi.useFakeTimers();
  for (const [s, st] of initial) (s as { setState(x: unknown, r: true): void }).setState(st, true);
  const mock = installMockBridge(window);
  const toasts: ToastItem[] = [];
  const detach = attachToastHost((t) => toasts.push(t));
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root: Root = createRoot(host);
  // A few rounds, so replies that resolve through several promise steps have landed.
  const flush = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
  };
  const settle = (ms = 0) => act(() => flush(ms));
  return {
    mock,
    toasts,
    host,
    async render(node) {
      await act(async () => {
        root.render(node);
        await flush(0);
      });
    },
    settle,
    done() {
      act(() => root.unmount());
      host.remove();
      detach();
      vi.useRealTimers();
    },
  };
}

export const connectServer = () => serverStore.getState().setConnection("http://zuvo.test", "tok");

export async function click(el: Element | null | undefined): Promise<void> {
  if (!el) throw new Error("no such element");
  await act(async () => {
    (el as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(0);
  });
}

export function typeInto(input: Element | null, value: string): void {
  if (!input) throw new Error("no such field");
  act(() => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function press(target: Element | Window, key: string, init: KeyboardEventInit = {}): Promise<void> {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
    await vi.advanceTimersByTimeAsync(0);
  });
}

/** Replies to zuvo_server_request by path (the query string left off), like the core would. */
export function serveRequests(mock: MockBridge, routes: Record<string, unknown | ((input: Record<string, unknown>) => unknown)>) {
  mock.reply("zuvo_server_request", (args) => {
    const input = args.input as Record<string, unknown>;
    const key = `${input.method} ${String(input.path).split("?")[0]}`;
    const r = routes[key];
    if (r === undefined) throw new Error(`404: no route ${key}`);
    return typeof r === "function" ? (r as (i: Record<string, unknown>) => unknown)(input) : r;
  });
}
