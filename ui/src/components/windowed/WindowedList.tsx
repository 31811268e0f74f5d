import { useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { useRowKeys } from "./rowKeys";
import { rowOffsets, useWindowedRange, type RowHeight } from "./useWindowedRange";

export interface WindowedListProps<T> {
  items: readonly T[];
  /** A stable identity per row: React keeps the row (and its memo) across re-sorts by it. */
  itemKey(item: T): string;
  /** Pixels per row: one number when rows are alike, else per item. */
  rowHeight: RowHeight<T>;
  /**
   * Draws one row. Return a memoised component fed the item itself, so a change elsewhere in
   * the list re-renders no row whose item kept its identity.
   */
  renderRow(item: T, index: number): ReactNode;
  /** The list's accessible name. */
  label: string;
  /** The element that scrolls; the list itself (with its own scroll box) when absent. */
  scrollRef?: RefObject<HTMLElement | null>;
  className?: string;
  testId?: string;
}

/**
 * A long list drawn a window at a time (see useWindowedRange). Screen readers still hear the
 * whole list: each drawn row carries its place and the list's size. The row holding focus stays
 * drawn when scrolled away, so focus is never dropped to the page.
 */
export function WindowedList<T>({ items, itemKey, rowHeight, renderRow, label, scrollRef, className, testId }: WindowedListProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  const offsets = useMemo(() => rowOffsets(items, rowHeight), [items, rowHeight]);
  const { from, to, reveal } = useWindowedRange(offsets, list, scrollRef);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  // The row a key moves to is kept drawn from the start, whatever the scroll has reached.
  const moveTo = (i: number) => {
    setFocusedKey(itemKey(items[i]));
    reveal(i);
  };
  const averageHeight = offsets[items.length] / Math.max(1, items.length);
  const onKeyDown = useRowKeys(list, items.length, averageHeight, moveTo);

  const drawn: number[] = [];
  for (let i = from; i < to; i++) drawn.push(i);
  if (focusedKey !== null) {
    const i = items.findIndex((it) => itemKey(it) === focusedKey);
    if (i >= 0 && (i < from || i >= to)) drawn.push(i);
  }

  return (
    <div
      ref={list}
      role="list"
      aria-label={label}
      data-testid={testId}
      className={`relative ${scrollRef ? "" : "overflow-y-auto"} ${className ?? ""}`}
      onKeyDown={onKeyDown}
      onFocus={(e) => setFocusedKey((e.target as Element).closest<HTMLElement>("[data-row-key]")?.dataset.rowKey ?? null)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusedKey(null);
      }}
    >
      <div style={{ height: offsets[items.length], position: "relative" }}>
        {drawn.map((i) => {
          const item = items[i];
          const key = itemKey(item);
          return (
            <div
              key={key}
              role="listitem"
              tabIndex={-1}
              data-row-index={i}
              data-row-key={key}
              aria-posinset={i + 1}
              aria-setsize={items.length}
              className="outline-none focus-visible:ring-1 focus-visible:ring-border-focus"
              style={{ position: "absolute", left: 0, right: 0, top: offsets[i], height: offsets[i + 1] - offsets[i] }}
            >
              {renderRow(item, i)}
            </div>
          );
        })}
      </div>
    </div>
  );
}
