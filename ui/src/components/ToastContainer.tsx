import { useCallback, useEffect, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { AlertTriangle, CheckCircle2, Info, X, XCircle } from "lucide-react";
import { attachToastHost, toastDuration, type ToastItem, type ToastType } from "./toast";

const KIND: Record<ToastType, { icon: typeof Info; border: string; text: string }> = {
  success: { icon: CheckCircle2, border: "border-l-success", text: "text-success" },
  error: { icon: XCircle, border: "border-l-destructive", text: "text-destructive" },
  warning: { icon: AlertTriangle, border: "border-l-warning", text: "text-warning" },
  info: { icon: Info, border: "border-l-info", text: "text-info" },
};

function Toast({ item, onClose }: { item: ToastItem; onClose: (id: string) => void }) {
  useEffect(() => {
    const t = setTimeout(() => onClose(item.id), toastDuration(item));
    return () => clearTimeout(t);
  }, [item, onClose]);
  const k = KIND[item.type];
  const Icon = k.icon;
  return (
    <motion.div
      layout
      role="status"
      data-toast-type={item.type}
      initial={{ opacity: 0, x: 80 }}
      animate={{ opacity: 1, x: 0, transition: { duration: 0.2 } }}
      exit={{ opacity: 0, y: -8, transition: { duration: 0.2 } }}
      className={`pointer-events-auto flex items-start gap-2 rounded-lg border border-border-default border-l-[3px] ${k.border} bg-surface p-3 shadow-lg`}
    >
      <Icon size={16} className={`mt-0.5 shrink-0 ${k.text}`} aria-hidden />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-bold break-words">{item.title}</div>
        {item.description ? <div className="mt-0.5 text-xs text-secondary break-words">{item.description}</div> : null}
      </div>
      <button
        type="button"
        aria-label="Close"
        onClick={() => onClose(item.id)}
        className="shrink-0 rounded-sm p-0.5 text-tertiary hover:text-primary"
      >
        <X size={14} />
      </button>
    </motion.div>
  );
}

export function ToastContainer() {
  const [items, setItems] = useState<ToastItem[]>([]);
  const remove = useCallback((id: string) => setItems((xs) => xs.filter((x) => x.id !== id)), []);
  useEffect(() => attachToastHost((t) => setItems((xs) => [...xs, t])), []);
  return (
    <div
      data-testid="toasts"
      className="pointer-events-none fixed top-[68px] right-3 z-50 flex w-[280px] flex-col gap-2"
    >
      <AnimatePresence initial={false}>
        {items.map((t) => (
          <Toast key={t.id} item={t} onClose={remove} />
        ))}
      </AnimatePresence>
    </div>
  );
}
