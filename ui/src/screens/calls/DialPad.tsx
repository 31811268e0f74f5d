// Placeholder until this screen is built; the shell only needs something to show.
export function DialPad() {
  return (
    <div data-screen="DialPad" className="flex h-full items-center justify-center p-6 text-sm text-tertiary">
      Calls
    </div>
  );
}
