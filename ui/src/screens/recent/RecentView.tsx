// Placeholder until this screen is built; the shell only needs something to show.
export function RecentView() {
  return (
    <div data-screen="RecentView" className="flex h-full items-center justify-center p-6 text-sm text-tertiary">
      Recent
    </div>
  );
}
