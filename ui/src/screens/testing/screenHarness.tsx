// One harness for the screen suites that run on real timers: a mounted root, the bridge
// double, collected toasts and a stubbed fetch, fresh for each test.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi } from "vitest";
import { attachToastHost, type ToastItem } from "../../components/toast";
import { installMockBridge, type MockBridge } from "../../native/mock";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface ScreenHarness {
  mock: MockBridge;
  host: HTMLDivElement;
  toasts: ToastItem[];
  fetch: ReturnType<typeof vi.fn>;
  render(node: ReactNode): Promise<void>;
}

/** Call once at the top of a suite; `stores` are put back to their first state before each test. */
export function useScreenHarness(stores: { getState(): unknown; setState(s: unknown, replace: true): void }[] = []): ScreenHarness {
  const initial = stores.map((s) => [s, s.getState()] as const);
  let root: Root;
  let detach: () => void;
  const h = { toasts: [] } as unknown as ScreenHarness;
  beforeEach(() => {
    for (const [s, st] of initial) s.setState(st, true);
    h.mock = installMockBridge(window);
    h.toasts = [];
    detach = attachToastHost((t) => h.toasts.push(t));
    h.host = document.createElement("div");
    document.body.appendChild(h.host);
    root = createRoot(h.host);
    h.fetch = vi.fn();
    vi.stubGlobal("fetch", h.fetch);
    h.render = async (node) => {
      await act(async () => root.render(node));
      await settle();
    };
  });
  afterEach(() => {
    act(() => root.unmount());
    h.host.remove();
    detach();
    vi.unstubAllGlobals();
  });
  return h;
}

/** Lets pending promises and the renders they cause run. */
export async function settle() {
  for (let i = 0; i < 6; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
}

export async function click(el: Element | undefined | null) {
  if (!el) throw new Error("no such element");
  await act(async () => (el as HTMLElement).click());
  await settle();
}

export async function type(el: HTMLInputElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

/** A fetch reply with a JSON body (a text is sent as it is; undefined sends none). */
export const reply = (status: number, body?: unknown) =>
  new Response(body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body), { status });
