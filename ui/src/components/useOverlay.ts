import { useEffect, useRef } from "react";
import { pushOverlay } from "./overlays";

/** Keeps an overlay on the Escape stack while `open` holds. */
export function useOverlay(open: boolean, onClose: () => void): void {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!open) return;
    return pushOverlay(() => close.current());
  }, [open]);
}
