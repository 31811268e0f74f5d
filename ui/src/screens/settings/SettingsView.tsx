// Placeholder until this screen is built; the shell only needs something to show.
export function SettingsView() {
  return (
    <div data-screen="SettingsView" className="flex h-full items-center justify-center p-6 text-sm text-tertiary">
      Settings
    </div>
  );
}
