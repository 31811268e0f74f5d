// Placeholder until this screen is built; the shell only needs something to show.
export function CallScreen() {
  return (
    <div data-screen="CallScreen" className="flex h-full items-center justify-center p-6 text-sm text-tertiary">
      Call
    </div>
  );
}
