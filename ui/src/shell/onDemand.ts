import { useEffect, useReducer } from "react";

/**
 * A part of the page whose script is asked for only when it is first shown. Every script the web
 * process has run stays in its memory for the rest of the day, so a tab the user never opens
 * should cost nothing. Once loaded, the part draws at once on every later visit.
 */
export interface OnDemand<T> {
  load(): Promise<T>;
  /** The part if it has arrived, else null. */
  current(): T | null;
}

export function onDemand<T>(fetch: () => Promise<T>): OnDemand<T> {
  let value: T | null = null;
  let pending: Promise<T> | null = null;
  return {
    load: () =>
      (pending ??= fetch().then(
        (v) => (value = v),
        (e) => {
          // A failed fetch may be asked for again on the next visit.
          pending = null;
          throw e;
        },
      )),
    current: () => value,
  };
}

/** The part now, or null while its script is on its way; the caller draws again once it is in. */
export function useOnDemand<T>(part: OnDemand<T>): T | null {
  const [, arrived] = useReducer((n: number) => n + 1, 0);
  const value = part.current();
  useEffect(() => {
    if (value !== null) return;
    let gone = false;
    part.load().then(
      () => !gone && arrived(),
      // Only a build without the script gets here: the space stays empty and the console says why.
      (e) => console.error("A part of the page did not load", e),
    );
    return () => {
      gone = true;
    };
  }, [part, value]);
  return value;
}
