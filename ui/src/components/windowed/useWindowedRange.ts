import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";

/**
 * Which rows of a long list are in the document. A list of thousands draws as fast as a short
 * one because only the rows in view, and a margin around them, exist; the rest is empty height.
 *
 * The rows' heights are known up front, so the offsets are one running sum per change of the
 * list and finding the rows in view is a binary search: no row is ever measured.
 */

/** Pixels drawn beyond each edge of the view, so a fling rarely shows an empty strip. */
const MARGIN = 480;
/** The view's height before it has been measured (happy-dom, a hidden tab). */
const UNMEASURED_HEIGHT = 800;

export type RowHeight<T> = number | ((item: T) => number);

export interface WindowRange {
  from: number;
  to: number;
}

/** offsets[i] is where row i starts; offsets[n] is the list's whole height. */
export function rowOffsets<T>(items: readonly T[], height: RowHeight<T>): Float64Array {
  const out = new Float64Array(items.length + 1);
  let y = 0;
  for (let i = 0; i < items.length; i++) {
    out[i] = y;
    y += typeof height === "number" ? height : height(items[i]);
  }
  out[items.length] = y;
  return out;
}

/** The row that covers the height y (the last row for y past the end). */
export function rowAt(offsets: Float64Array, y: number): number {
  const n = offsets.length - 1;
  if (n <= 0 || y <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The rows that cover the heights [top, bottom), clamped to the list. */
export function rowsBetween(offsets: Float64Array, top: number, bottom: number): WindowRange {
  const n = offsets.length - 1;
  if (n <= 0) return { from: 0, to: 0 };
  return { from: rowAt(offsets, top), to: Math.min(n, rowAt(offsets, bottom) + 1) };
}

/**
 * The part of the list in view: [top, bottom) in the list's own coordinates. What is in view is
 * what the window, the given scroller and the list's own box all let through, so the answer is
 * right whichever ancestor actually scrolls (a flex column that grew to its content hands the
 * scrolling to the page around it).
 */
function viewOf(list: HTMLElement, scroller: HTMLElement | null): { top: number; bottom: number } {
  const own = list.getBoundingClientRect();
  let top = Math.max(0, own.top);
  let bottom = Math.min(window.innerHeight || UNMEASURED_HEIGHT, own.bottom);
  if (scroller) {
    const box = scroller.getBoundingClientRect();
    top = Math.max(top, box.top);
    bottom = Math.min(bottom, box.bottom);
  }
  // Without layout (happy-dom) every box is empty: take a screenful from the top.
  if (own.height === 0 && own.top === 0) return { top: list.scrollTop, bottom: list.scrollTop + UNMEASURED_HEIGHT };
  const origin = own.top + list.clientTop - list.scrollTop;
  return { top: top - origin, bottom: Math.max(top, bottom) - origin };
}

/** The element that scrolls the list: its nearest ancestor (or itself) with room to scroll. */
function scrollingBox(el: HTMLElement): HTMLElement {
  for (let p: HTMLElement | null = el; p; p = p.parentElement) {
    if (p.scrollHeight > p.clientHeight + 1) {
      const y = getComputedStyle(p).overflowY;
      if (y === "auto" || y === "scroll") return p;
    }
  }
  return (document.scrollingElement as HTMLElement | null) ?? el;
}

/**
 * The range to draw for a list whose rows start at `offsets`, scrolled by `scroller` (the list
 * itself when it scrolls on its own). The range only changes when the view leaves it, so
 * scrolling re-renders the list once every few hundred pixels, not on every scroll event.
 */
export function useWindowedRange(
  offsets: Float64Array,
  list: RefObject<HTMLElement | null>,
  scroller?: RefObject<HTMLElement | null>,
) {
  const count = offsets.length - 1;
  const [range, setRange] = useState<WindowRange>(() => rowsBetween(offsets, 0, UNMEASURED_HEIGHT + MARGIN));
  const current = useRef(range);
  current.current = range;
  const latest = useRef(offsets);
  latest.current = offsets;

  const update = useCallback((force: boolean) => {
    const el = list.current;
    if (!el) return;
    const rows = latest.current;
    const view = viewOf(el, scroller?.current ?? null);
    const seen = rowsBetween(rows, view.top, view.bottom);
    const cur = current.current;
    if (!force && seen.from >= cur.from && seen.to <= cur.to) return;
    const next = rowsBetween(rows, view.top - MARGIN, view.bottom + MARGIN);
    if (next.from !== cur.from || next.to !== cur.to) {
      current.current = next;
      setRange(next);
    }
  }, [list, scroller]);

  // A new list (sorted, filtered, grown) is laid over the same scroll position.
  useLayoutEffect(() => update(true), [offsets, update]);

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    // Scroll events do not bubble; caught on the way down, any scrolling ancestor is heard.
    const onScroll = () => update(false);
    const onResize = () => update(true);
    document.addEventListener("scroll", onScroll, { capture: true, passive: true });
    const watcher = typeof ResizeObserver === "function" ? new ResizeObserver(onResize) : null;
    watcher?.observe(scroller?.current ?? el);
    window.addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("scroll", onScroll, { capture: true });
      watcher?.disconnect();
      window.removeEventListener("resize", onResize);
    };
  }, [list, scroller, update]);

  /** Scrolls just enough to show row i whole. */
  const reveal = useCallback((i: number) => {
    const el = list.current;
    const rows = latest.current;
    if (!el || i < 0 || i >= rows.length - 1) return;
    const view = viewOf(el, scroller?.current ?? null);
    const box = scrollingBox(el);
    if (rows[i] < view.top) box.scrollTop -= view.top - rows[i];
    else if (rows[i + 1] > view.bottom) box.scrollTop += rows[i + 1] - view.bottom;
    update(true);
  }, [list, scroller, update]);

  return useMemo(() => ({ from: Math.min(range.from, count), to: Math.min(range.to, count), reveal }), [range, count, reveal]);
}
