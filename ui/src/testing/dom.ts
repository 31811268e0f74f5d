// Driving React screens in happy-dom under fake timers, for the page's unit suites.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Lets every pending promise and zero-delay timer run. */
export const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

/** A React root in the document; dispose() unmounts it and removes its element. */
export function mountPoint() {
  const host = document.createElement("div");
  document.body.appendChild(host);
  let root: Root = createRoot(host);
  return {
    host,
    async render(node: ReactNode) {
      await act(async () => {
        root.render(node);
        await vi.advanceTimersByTimeAsync(0);
      });
    },
    /** Unmounts what is shown, so the next render starts a fresh screen. */
    reset() {
      act(() => root.unmount());
      root = createRoot(host);
    },
    dispose() {
      act(() => root.unmount());
      host.remove();
    },
  };
}

export async function click(el: Element | null) {
  if (!el) throw new Error("no such element");
  await act(async () => {
    (el as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(0);
  });
}

/** Sets a field's value as typing would, so React hears the change. */
export function typeInto(input: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string) {
  act(() => {
    const proto = Object.getPrototypeOf(input) as object;
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}
