// Placeholder until this screen is built; the shell only needs something to show.
export function ChatView() {
  return (
    <div data-screen="ChatView" className="flex h-full items-center justify-center p-6 text-sm text-tertiary">
      Chat
    </div>
  );
}
