import { useCallback, useRef, useState } from "react";

/**
 * A form's values as one record: `set(key)` gives a field its change handler, `reset(...keys)`
 * puts those fields (all of them without keys) back to where the form started.
 */
export function useFormValues<T extends object>(start: T | (() => T)) {
  const [values, setValues] = useState<T>(start);
  const first = useRef<T | null>(null);
  if (first.current === null) first.current = values;
  const set = useCallback(<K extends keyof T>(key: K) => (value: T[K]) => setValues((v) => ({ ...v, [key]: value })), []);
  const reset = useCallback((...keys: (keyof T)[]) => {
    const origin = first.current!;
    setValues((v) => (keys.length ? { ...v, ...Object.fromEntries(keys.map((k) => [k, origin[k]])) } : origin));
  }, []);
  return { values, set, reset, setValues };
}
