import { commands } from "../native/api";
import type { NotificationPersist } from "../native/types";

export const NOTIFY_CACHE_MS = 5000;

export const DEFAULT_NOTIFICATIONS: NotificationPersist = {
  enabled: true,
  sound_enabled: true,
  dnd_enabled: false,
  dnd_start: "22:00",
  dnd_end: "07:00",
  muted_rooms: [],
};

function minutesOf(text: string): number {
  const [h, m] = String(text).split(":");
  const num = (s: string | undefined) => {
    const n = Number.parseInt(s ?? "", 10);
    return Number.isNaN(n) ? 0 : n;
  };
  return num(h) * 60 + num(m);
}

/** Whether minute-of-day `now` lies in [start, end), the window wrapping midnight when start > end. */
export function inDndWindow(start: string, end: string, now: number): boolean {
  const s = minutesOf(start);
  const e = minutesOf(end);
  return s <= e ? now >= s && now < e : now >= s || now < e;
}

let cache: { settings: NotificationPersist; at: number } | null = null;

export function resetNotifyCache(): void {
  cache = null;
}

async function settings(): Promise<NotificationPersist> {
  if (cache && Date.now() - cache.at < NOTIFY_CACHE_MS) return cache.settings;
  try {
    const config = await commands.getConfig();
    const n = { ...DEFAULT_NOTIFICATIONS, ...(config?.notifications ?? {}) };
    cache = { settings: n, at: Date.now() };
    return n;
  } catch {
    return DEFAULT_NOTIFICATIONS;
  }
}

/** The notification policy: enabled, outside do-not-disturb, and the room (if any) not muted. */
export async function shouldNotify(roomId?: string): Promise<boolean> {
  const n = await settings();
  if (!n.enabled) return false;
  const d = new Date();
  if (n.dnd_enabled && inDndWindow(n.dnd_start, n.dnd_end, d.getHours() * 60 + d.getMinutes())) return false;
  if (roomId !== undefined && Array.isArray(n.muted_rooms) && n.muted_rooms.includes(roomId)) return false;
  return true;
}
