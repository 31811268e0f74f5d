import { useCallback, useRef, useState } from "react";

/**
 * One piece of work at a time: `run` ignores a second start while the first runs, so a form is
 * never sent twice; `busy` is for the button that starts it.
 */
export function useBusy() {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = useCallback(async (work: () => Promise<unknown> | unknown) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, run };
}
