export function StatTile({ label, value }: { label: string; value: string | number }) {
  return (
    <div data-stat={label} className="rounded-lg border border-border-subtle bg-surface px-3 py-2">
      <div className="text-xl font-semibold tabular-nums text-primary">{value}</div>
      <div className="text-[11px] text-tertiary">{label}</div>
    </div>
  );
}
