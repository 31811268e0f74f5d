import type { ReactNode } from "react";

export interface SimpleTableProps {
  title?: ReactNode;
  columns: string[];
  rows: ReactNode[][];
  /** The single row shown without records; null shows no row at all. */
  empty?: string | null;
  /** The widest a cell may grow before its text is cut. */
  cellWidth?: number;
  rowKey?(index: number): string;
  onRowClick?(index: number): void;
  selectedRow?: number | null;
}

export function SimpleTable({ title, columns, rows, empty = "No records", cellWidth = 260, rowKey, onRowClick, selectedRow }: SimpleTableProps) {
  return (
    <section className="overflow-hidden rounded-lg border border-border-subtle bg-surface">
      {title ? <h3 className="border-b border-border-subtle px-3 py-2 text-sm font-semibold text-primary">{title}</h3> : null}
      <div className="overflow-x-auto">
        <table className="w-full text-left text-xs">
          <thead className="text-tertiary">
            <tr>
              {columns.map((c, i) => (
                <th key={i} className="px-3 py-2 font-medium whitespace-nowrap">
                  {c}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.length === 0 && empty !== null ? (
              <tr>
                <td colSpan={columns.length} className="px-3 py-3 text-center text-tertiary">
                  {empty}
                </td>
              </tr>
            ) : null}
            {rows.map((cells, r) => (
              <tr
                key={rowKey ? rowKey(r) : r}
                onClick={onRowClick ? () => onRowClick(r) : undefined}
                className={`border-t border-border-subtle ${onRowClick ? "cursor-pointer hover:bg-elevated" : ""} ${selectedRow === r ? "bg-accent-muted" : ""}`}
              >
                {cells.map((cell, c) => (
                  <td key={c} className="px-3 py-2 align-middle text-secondary">
                    <div className="truncate" style={{ maxWidth: cellWidth }}>
                      {cell}
                    </div>
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}
