import { useCallback, useEffect, useRef, useState } from "react";
import { AlertTriangle, CheckCircle2, Info, X, XCircle } from "lucide-react";
import { attachToastHost, toastDuration, type ToastItem, type ToastType } from "./toast";

const KIND: Record<ToastType, { icon: typeof Info; border: string; text: string }> = {
  success: { icon: CheckCircle2, border: "border-l-success", text: "text-success" },
  error: { icon: XCircle, border: "border-l-destructive", text: "text-destructive" },
  warning: { icon: AlertTriangle, border: "border-l-warning", text: "text-warning" },
  info: { icon: Info, border: "border-l-info", text: "text-info" },
};

/** How long a closed toast takes to fade out and rise before it leaves the list. */
const LEAVE_MS = 200;

function Toast({ item, leaving, onClose }: { item: ToastItem; leaving: boolean; onClose: (id: string) => void }) {
  useEffect(() => {
    const t = setTimeout(() => onClose(item.id), toastDuration(item));
    return () => clearTimeout(t);
  }, [item, onClose]);
  const k = KIND[item.type];
  const Icon = k.icon;
  return (
    <div
      role="status"
      data-toast-type={item.type}
      className={`${leaving ? "animate-toast-out" : "animate-toast-in"} pointer-events-auto flex items-start gap-2 rounded-lg border border-border-default border-l-[3px] ${k.border} bg-surface p-3 shadow-lg`}
    >
      <Icon size={16} className={`mt-0.5 shrink-0 ${k.text}`} aria-hidden />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-bold break-words">{item.title}</div>
        {item.description ? <div className="mt-0.5 text-xs text-secondary break-words">{item.description}</div> : null}
        {item.action ? (
          <button
            type="button"
            onClick={() => {
              item.action?.run();
              onClose(item.id);
            }}
            className="mt-1 text-xs font-medium text-accent underline hover:opacity-80"
          >
            {item.action.label}
          </button>
        ) : null}
      </div>
      <button
        type="button"
        aria-label="Close"
        onClick={() => onClose(item.id)}
        className="shrink-0 rounded-sm p-0.5 text-tertiary hover:text-primary"
      >
        <X size={14} />
      </button>
    </div>
  );
}

export function ToastContainer() {
  const [items, setItems] = useState<ToastItem[]>([]);
  const [leaving, setLeaving] = useState<ReadonlySet<string>>(new Set());
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const remove = useCallback((id: string) => {
    setLeaving((ids) => (ids.has(id) ? ids : new Set(ids).add(id)));
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setItems((xs) => xs.filter((x) => x.id !== id));
      setLeaving((ids) => {
        const rest = new Set(ids);
        rest.delete(id);
        return rest;
      });
    }, LEAVE_MS);
    timers.current.add(timer);
  }, []);
  useEffect(() => attachToastHost((t) => setItems((xs) => [...xs, t])), []);
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);
  return (
    <div
      data-testid="toasts"
      className="pointer-events-none fixed top-[68px] right-3 z-50 flex w-[280px] flex-col gap-2"
    >
      {items.map((t) => (
        <Toast key={t.id} item={t} leaving={leaving.has(t.id)} onClose={remove} />
      ))}
    </div>
  );
}
