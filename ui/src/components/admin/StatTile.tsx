export function StatTile({ label, value }: { label: string; value: string | number }) {
  return (
    <div data-stat={label} className="rounded-lg border border-border-subtle bg-surface px-3 py-2">
      <div className="text-xl font-semibold tabular-nums text-primary">{value}</div>
      <div className="text-[11px] text-tertiary">{label}</div>
    </div>
  );
}

/** A row of figures, each under its label. */
export function StatTiles({ tiles, className }: { tiles: [label: string, value: string | number][]; className: string }) {
  return (
    <div className={`grid gap-2 ${className}`}>
      {tiles.map(([label, value]) => (
        <StatTile key={label} label={label} value={value} />
      ))}
    </div>
  );
}
