// Placeholder until this screen is built; the shell only needs something to show.
export function FilesView() {
  return (
    <div data-screen="FilesView" className="flex h-full items-center justify-center p-6 text-sm text-tertiary">
      Files
    </div>
  );
}
