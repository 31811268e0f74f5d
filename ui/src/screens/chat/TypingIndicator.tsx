import { typingText } from "./chatRules";

export function TypingIndicator({ users }: { users: string[] }) {
  if (users.length === 0) return null;
  return (
    <div data-testid="typing-indicator" className="px-4 pb-1 text-xs text-tertiary italic">
      {typingText(users)}
      <span className="inline-block w-4">...</span>
    </div>
  );
}
