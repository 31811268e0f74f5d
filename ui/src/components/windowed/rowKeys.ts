import { useCallback, useLayoutEffect, useRef, type KeyboardEvent, type RefObject } from "react";

/** Where focus goes next: the row and which of its focusable parts (-1: the row itself). */
interface Move {
  row: number;
  part: number;
}

const FOCUSABLE = 'a[href], button:not([disabled]), input, select, textarea, [tabindex]:not([tabindex="-1"])';

function rowOf(target: EventTarget | null, list: HTMLElement): HTMLElement | null {
  const row = target instanceof Element ? target.closest<HTMLElement>("[data-row-index]") : null;
  return row && list.contains(row) ? row : null;
}

function partsOf(row: Element): HTMLElement[] {
  return Array.from(row.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/** The row a key moves to from row i in a list of n, with `page` rows in view; null for other keys. */
export function rowForKey(key: string, i: number, n: number, page: number): number | null {
  const to = (r: number) => Math.max(0, Math.min(n - 1, r));
  switch (key) {
    case "ArrowDown":
      return to(i + 1);
    case "ArrowUp":
      return to(i - 1);
    case "PageDown":
      return to(i + page);
    case "PageUp":
      return to(i - page);
    case "Home":
      return 0;
    case "End":
      return n - 1;
    default:
      return null;
  }
}

/**
 * Arrow keys, Page Up/Down, Home and End move focus between the rows of a windowed list, even to
 * rows not yet in the document: the row is drawn, scrolled into view, then focused on the same
 * part (the Call button stays the Call button from row to row). Tab still walks the drawn rows.
 */
export function useRowKeys(list: RefObject<HTMLElement | null>, count: number, rowHeight: number, moveTo: (i: number) => void) {
  const pending = useRef<Move | null>(null);

  const focusPending = useCallback(() => {
    const move = pending.current;
    const el = list.current;
    if (!move || !el) return;
    const row = el.querySelector<HTMLElement>(`[data-row-index="${move.row}"]`);
    if (!row) return;
    pending.current = null;
    const target = move.part >= 0 ? partsOf(row)[move.part] ?? partsOf(row)[0] : undefined;
    (target ?? row).focus({ preventScroll: true });
  }, [list]);

  // The row asked for is drawn by the render the scroll caused; focus it then.
  useLayoutEffect(focusPending);

  return useCallback(
    (e: KeyboardEvent<HTMLElement>) => {
      const el = list.current;
      if (!el || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const row = rowOf(e.target, el);
      if (!row) return;
      const i = Number(row.dataset.rowIndex);
      const box = el.clientHeight ? el : (el.parentElement ?? el);
      const page = Math.max(1, Math.floor((box.clientHeight || 600) / Math.max(1, rowHeight)) - 1);
      const next = rowForKey(e.key, i, count, page);
      if (next === null || next === i) return;
      e.preventDefault();
      pending.current = { row: next, part: partsOf(row).indexOf(e.target as HTMLElement) };
      moveTo(next);
      focusPending();
    },
    [list, count, rowHeight, moveTo, focusPending],
  );
}
