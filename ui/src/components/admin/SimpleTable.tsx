import { memo, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { rowOffsets, useWindowedRange } from "../windowed/useWindowedRange";

export interface SimpleTableProps {
  title?: ReactNode;
  columns: string[];
  /** The cells of each row, made up front; a long table gives `rowCount` and `cells` instead. */
  rows?: ReactNode[][];
  /** The number of rows when they are made only as they come into view by `cells`. */
  rowCount?: number;
  cells?(index: number): ReactNode[];
  /** The single row shown without records; null shows no row at all. */
  empty?: string | null;
  /** The widest a cell may grow before its text is cut. */
  cellWidth?: number;
  rowKey?(index: number): string;
  onRowClick?(index: number): void;
  selectedRow?: number | null;
}

/** Tables longer than this draw only the rows in view; shorter ones draw every row as before. */
const WINDOWED_FROM = 200;
/**
 * The height a one-line row takes (text-xs, py-2, a border): where undrawn rows are placed until
 * a drawn row has been measured. Rows holding buttons are taller, and only the drawn rows know.
 */
const ROW_HEIGHT = 33;

/**
 * The height the drawn rows of `body` actually take (the middle one of them, so a lone odd row
 * does not move the rest), or 0 when nothing drawn has been laid out.
 */
export function drawnRowHeight(body: HTMLTableSectionElement): number {
  const heights: number[] = [];
  for (let i = 0; i < body.children.length; i++) {
    const row = body.children[i] as HTMLElement;
    if (row.dataset.tableRow === undefined) continue;
    const h = row.getBoundingClientRect().height;
    if (h > 0) heights.push(h);
  }
  if (heights.length === 0) return 0;
  heights.sort((a, b) => a - b);
  return heights[heights.length >> 1];
}

/**
 * One row. It is handed where its cells come from, not the cells themselves, so a row that stays
 * in view while the window moves keeps its memo: only the rows coming into view are made.
 */
const Row = memo(function Row({
  rows,
  cellsOf,
  cellWidth,
  index,
  rowIndex,
  onRowClick,
  selected,
}: {
  rows?: ReactNode[][];
  cellsOf?(index: number): ReactNode[];
  cellWidth: number;
  index: number;
  rowIndex?: number;
  onRowClick?(index: number): void;
  selected: boolean;
}) {
  const cells = rows ? rows[index] : (cellsOf?.(index) ?? []);
  return (
    <tr
      data-table-row=""
      aria-rowindex={rowIndex}
      onClick={onRowClick ? () => onRowClick(index) : undefined}
      className={`border-t border-border-subtle ${onRowClick ? "cursor-pointer hover:bg-elevated" : ""} ${selected ? "bg-accent-muted" : ""}`}
    >
      {cells.map((cell, c) => (
        <td key={c} className="px-3 py-2 align-middle text-secondary">
          <div className="truncate" style={{ maxWidth: cellWidth }}>
            {cell}
          </div>
        </td>
      ))}
    </tr>
  );
});

/** Empty height standing for the rows not drawn, kept out of the accessibility tree. */
function Spacer({ height, span }: { height: number; span: number }) {
  return height > 0 ? (
    <tr aria-hidden="true">
      <td colSpan={span} style={{ height, padding: 0 }} />
    </tr>
  ) : null;
}

export function SimpleTable({ title, columns, rows, rowCount, cells, empty = "No records", cellWidth = 260, rowKey, onRowClick, selectedRow }: SimpleTableProps) {
  const count = rows ? rows.length : (rowCount ?? 0);
  const windowed = count > WINDOWED_FROM;
  // The console's tables scroll with the page around them; the window follows whichever does.
  const body = useRef<HTMLTableSectionElement>(null);
  // Undrawn rows are placed at the height the drawn ones take, so the window's arithmetic matches
  // what scrolls past whatever the cells hold.
  const [rowHeight, setRowHeight] = useState(ROW_HEIGHT);
  const offsets = useMemo(() => rowOffsets(new Array<undefined>(windowed ? count : 0), rowHeight), [count, windowed, rowHeight]);
  const range = useWindowedRange(offsets, body);
  const from = windowed ? range.from : 0;
  const to = windowed ? range.to : count;
  useLayoutEffect(() => {
    if (!windowed || !body.current) return;
    const h = drawnRowHeight(body.current);
    if (h > 0 && Math.abs(h - rowHeight) > 0.5) setRowHeight(h);
  }, [windowed, from, to, rowHeight]);

  const drawn: ReactNode[] = [];
  for (let r = from; r < to; r++)
    drawn.push(
      <Row
        key={rowKey ? rowKey(r) : r}
        rows={rows}
        cellsOf={cells}
        cellWidth={cellWidth}
        index={r}
        rowIndex={windowed ? r + 2 : undefined}
        onRowClick={onRowClick}
        selected={selectedRow === r}
      />,
    );

  return (
    <section className="overflow-hidden rounded-lg border border-border-subtle bg-surface">
      {title ? <h3 className="border-b border-border-subtle px-3 py-2 text-sm font-semibold text-primary">{title}</h3> : null}
      <div className="overflow-x-auto">
        <table className="w-full text-left text-xs" aria-rowcount={windowed ? count + 1 : undefined}>
          <thead className="text-tertiary">
            <tr aria-rowindex={windowed ? 1 : undefined}>
              {columns.map((c, i) => (
                <th key={i} className="px-3 py-2 font-medium whitespace-nowrap">
                  {c}
                </th>
              ))}
            </tr>
          </thead>
          <tbody ref={body}>
            {count === 0 && empty !== null ? (
              <tr>
                <td colSpan={columns.length} className="px-3 py-3 text-center text-tertiary">
                  {empty}
                </td>
              </tr>
            ) : null}
            {windowed ? <Spacer height={offsets[from]} span={columns.length} /> : null}
            {drawn}
            {windowed ? <Spacer height={offsets[count] - offsets[to]} span={columns.length} /> : null}
          </tbody>
        </table>
      </div>
    </section>
  );
}
