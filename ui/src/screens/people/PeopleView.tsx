// Placeholder until this screen is built; the shell only needs something to show.
export function PeopleView() {
  return (
    <div data-screen="PeopleView" className="flex h-full items-center justify-center p-6 text-sm text-tertiary">
      People
    </div>
  );
}
