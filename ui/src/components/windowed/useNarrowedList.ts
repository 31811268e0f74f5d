import { useMemo, useRef } from "react";

interface Narrowed<T> {
  items: readonly T[];
  query: string;
  shown: readonly T[];
}

/**
 * The items whose search text holds the query, ignoring case; a blank query keeps them all.
 *
 * Typing mostly lengthens the query, and every item holding the longer text also holds the
 * shorter one, so the search runs over the previous answer rather than the whole list: the
 * first keys of a search over thousands of rows pay for the whole list, the later keys for a
 * few rows. `textOf` gives an item's lower-cased search text; it is asked once per item (while
 * the same function is given).
 */
export function useNarrowedList<T extends object>(items: readonly T[], query: string, textOf: (item: T) => string): readonly T[] {
  const texts = useRef({ of: textOf, cache: new WeakMap<T, string>() });
  const last = useRef<Narrowed<T> | null>(null);
  return useMemo(() => {
    if (texts.current.of !== textOf) texts.current = { of: textOf, cache: new WeakMap() };
    const cache = texts.current.cache;
    const q = query.trim().toLowerCase();
    const prev = last.current;
    let shown: readonly T[];
    if (!q) shown = items;
    else {
      const from = prev && prev.items === items && prev.query && q.includes(prev.query) ? prev.shown : items;
      shown = from.filter((item) => {
        let t = cache.get(item);
        if (t === undefined) {
          t = textOf(item);
          cache.set(item, t);
        }
        return t.includes(q);
      });
    }
    last.current = { items, query: q, shown };
    return shown;
  }, [items, query, textOf]);
}
