// The presence states a person can choose, with the colour of their dot.
export const PRESENCE_CHOICES = [
  { id: "online", label: "Online", dot: "bg-green-500" },
  { id: "busy", label: "Busy", dot: "bg-red-500" },
  { id: "on_call", label: "On a call", dot: "bg-red-500" },
  { id: "away", label: "Away", dot: "bg-yellow-500" },
  { id: "dnd", label: "Do Not Disturb", dot: "bg-red-600" },
  { id: "offline", label: "Appear Offline", dot: "bg-gray-400" },
] as const;

export function dotClass(status: string): string {
  return PRESENCE_CHOICES.find((c) => c.id === status)?.dot ?? "bg-gray-400";
}
