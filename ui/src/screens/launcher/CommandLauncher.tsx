// Placeholder until the launcher is built: the shell owns its open flag.
export function CommandLauncher({ open, onClose }: { open: boolean; onClose(): void }) {
  if (!open) return null;
  return (
    <div role="dialog" aria-label="Command launcher" className="fixed inset-0 z-40 bg-base/80" onClick={onClose} />
  );
}
