export type ToastType = "success" | "error" | "warning" | "info";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ToastInput {
  type: ToastType;
  title: string;
  description?: string;
  duration?: number;
  /** One button under the text; pressing it also closes the toast. */
  action?: ToastAction;
}

export interface ToastItem extends ToastInput {
  id: string;
}

export const TOAST_DURATIONS: Record<ToastType, number> = {
  success: 3000,
  error: 8000,
  warning: 5000,
  info: 4000,
};

let host: ((t: ToastItem) => void) | null = null;
let counter = 0;

function newId(): string {
  // randomUUID needs a secure context, which a custom-scheme page may not be.
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") {
    try {
      return crypto.randomUUID();
    } catch {
      /* fall through */
    }
  }
  return `toast-${Date.now()}-${++counter}`;
}

/** Shows a message in the mounted container; without one the toast is dropped. */
export function toast(t: ToastInput): void {
  host?.({ ...t, id: newId() });
}

/** Used by the one ToastContainer: returns the function that detaches it again. */
export function attachToastHost(fn: (t: ToastItem) => void): () => void {
  host = fn;
  return () => {
    if (host === fn) host = null;
  };
}

export function toastDuration(t: ToastInput): number {
  return t.duration ?? TOAST_DURATIONS[t.type];
}
