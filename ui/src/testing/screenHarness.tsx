// The one harness of the page's screen tests. Before each test: every store back to its first
// state, the bridge's test double, a toast sink, a stubbed fetch and a React root in the document
// (on fake timers when asked). After it all of that is taken down again. Small helpers act on
// what is rendered the way a person would, and let the replies that follow land.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, vi, type Mock } from "vitest";
import { attachToastHost, type ToastItem } from "../components/toast";
import { installMockBridge, type MockBridge } from "../native/mock";
import { accountStore, audioStore, callStore, chatStore, fileStore, matrixAuthStore, presenceStore, serverStore, uiStore } from "../stores";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Resettable {
  getState(): unknown;
  setState(state: never, replace: true): void;
}

const PAGE_STORES: Resettable[] = [accountStore, audioStore, callStore, chatStore, fileStore, matrixAuthStore, presenceStore, serverStore, uiStore];

export interface HarnessOptions {
  /** Runs each test on fake timers, from `now` when given. */
  fakeTimers?: boolean | { now: Date };
  /** Stores of a screen's own, put back to their first state with the page's. */
  stores?: Resettable[];
}

export interface ScreenHarness {
  mock: MockBridge;
  /** The toasts raised during the test, in order. */
  toasts: ToastItem[];
  host: HTMLDivElement;
  fetch: Mock;
  render(node: ReactNode): Promise<void>;
  /** Lets pending replies and the renders they cause run; on fake timers `ms` pass first. */
  settle(ms?: number): Promise<void>;
  /** Unmounts what is shown, so the next render starts a fresh screen. */
  reset(): void;
}

/** Lets pending replies and the renders they cause run; on fake timers `ms` pass first. */
export async function settle(ms = 0): Promise<void> {
  if (vi.isFakeTimers()) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
      // A few rounds, so replies that resolve through several promise steps have landed.
      for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
    });
    return;
  }
  for (let i = 0; i < 6; i++) await act(async () => new Promise((r) => setTimeout(r, 0)));
}

/** Call once at the top of a suite; the returned object holds the current test's pieces. */
export function useScreenHarness(options: HarnessOptions = {}): ScreenHarness {
  const stores = [...PAGE_STORES, ...(options.stores ?? [])];
  const initial = stores.map((s) => [s, s.getState()] as const);
  let root: Root;
  let detach: () => void;
  const h = { toasts: [] as ToastItem[], settle } as ScreenHarness;
  beforeEach(() => {
    const fake = options.fakeTimers;
    if (fake) vi.useFakeTimers(fake === true ? undefined : { now: fake.now });
    for (const [s, st] of initial) s.setState(st as never, true);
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
    h.reset = () => {
      act(() => root.unmount());
      root = createRoot(h.host);
    };
  });
  afterEach(() => {
    act(() => root.unmount());
    h.host.remove();
    detach();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });
  return h;
}

export async function click(el: Element | null | undefined): Promise<void> {
  if (!el) throw new Error("no such element");
  await act(async () => (el as HTMLElement).click());
  await settle();
}

/** Sets a field's value as typing would, so React hears the change. */
export function typeInto(el: Element | null | undefined, value: string): void {
  if (!el) throw new Error("no such field");
  const field = el as HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;
  act(() => {
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value")!.set!.call(field, value);
    field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

export async function press(target: Element | Window, key: string, init: KeyboardEventInit = {}): Promise<void> {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
  await settle();
}

export const connectServer = () => serverStore.getState().setConnection("http://zuvo.test", "tok");

/** Replies to zuvo_server_request by method and path (the query string left off), as the core would. */
export function serveRequests(mock: MockBridge, routes: Record<string, unknown | ((input: Record<string, unknown>) => unknown)>) {
  mock.reply("zuvo_server_request", (args) => {
    const input = args.input as Record<string, unknown>;
    const key = `${input.method} ${String(input.path).split("?")[0]}`;
    const r = routes[key];
    if (r === undefined) throw new Error(`404: no route ${key}`);
    return typeof r === "function" ? (r as (i: Record<string, unknown>) => unknown)(input) : r;
  });
}

/** A fetch reply with a JSON body (a text is sent as it is; undefined sends none). */
export const reply = (status: number, body?: unknown) =>
  new Response(body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body), { status });
