// Placeholder until this screen is built; the shell only needs something to show.
export function AdminPanel() {
  return (
    <div data-screen="AdminPanel" className="flex h-full items-center justify-center p-6 text-sm text-tertiary">
      Admin
    </div>
  );
}
