export const AVATAR_GRADIENTS: [string, string][] = [
  ["#6366F1", "#8B5CF6"],
  ["#EC4899", "#F43F5E"],
  ["#14B8A6", "#06B6D4"],
  ["#F59E0B", "#EF4444"],
  ["#22C55E", "#14B8A6"],
];

/** Java-style string hash over UTF-16 code units, wrapped to signed 32 bits. */
export function nameHash(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) | 0;
  return h;
}

export function gradientIndex(name: string): number {
  return Math.abs(nameHash(name)) % AVATAR_GRADIENTS.length;
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  // Whole code points, so a name starting with an emoji or astral letter keeps it intact.
  const first = (w: string) => Array.from(w)[0].toUpperCase();
  return words.length === 1 ? first(words[0]) : first(words[0]) + first(words[words.length - 1]);
}

const SIZES = {
  sm: { box: 40, font: 14 },
  lg: { box: 96, font: 30 },
};

export function Avatar({ name, size = "lg" }: { name: string; size?: "sm" | "lg" }) {
  const [a, b] = AVATAR_GRADIENTS[gradientIndex(name)];
  const s = SIZES[size];
  return (
    <div
      aria-hidden="true"
      className="flex shrink-0 items-center justify-center rounded-full font-semibold text-white select-none"
      style={{ width: s.box, height: s.box, fontSize: s.font, backgroundImage: `linear-gradient(135deg, ${a}, ${b})` }}
    >
      {initials(name)}
    </div>
  );
}
