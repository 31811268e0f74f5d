export function AboutPanel() {
  return (
    <div data-panel="about" className="flex flex-col items-center gap-2 py-8 text-center">
      <div className="flex h-16 w-16 items-center justify-center rounded-2xl bg-accent-muted text-3xl font-bold text-accent">Z</div>
      <h2 className="text-xl font-semibold text-primary">Zuvo</h2>
      <p className="text-sm text-secondary">Version 0.1.0</p>
      <p className="text-xs text-tertiary">Cross-platform SIP softphone</p>
    </div>
  );
}
