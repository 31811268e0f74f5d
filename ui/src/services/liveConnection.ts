import type { ChatMessage } from "../native/types";
import { serverStore } from "../stores/serverStore";
import { presenceStore, type PresenceRecord } from "../stores/presenceStore";
import { chatStore } from "../stores/chatStore";
import { toast } from "../components/toast";
import { shouldNotify } from "./shouldNotify";
import { adminRefresh, storeSessionToken } from "../server/directRequest";
import { eventStreamUrl, roomMessageToChat, zuvoServerGetPresence } from "../server/serverCalls";
import { isCurrentLink } from "../server/link";
import { parseEventData } from "../server/readReply";

export const REOPEN_DELAY_MS = 3000;
export const REFRESH_MARGIN_MS = 30 * 60 * 1000;
/**
 * The shortest time between two refresh attempts. Without it a server that hands
 * out tokens living less than the margin (or an expiry we cannot parse) would make
 * every refresh due at once again, in a tight loop.
 */
export const REFRESH_FLOOR_MS = 30_000;

export const ADMIN_REFRESH_EVENT = "zuvo:admin-refresh";

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const isId = (v: unknown): v is string | number => (typeof v === "string" && v !== "") || Number.isFinite(v);

/** A pushed chat message in the shape the screens read, or null when it lacks what they need. */
function pushedChatMessage(m: Record<string, unknown>): ChatMessage | null {
  if (typeof m.room_id !== "string" || !m.room_id || !isId(m.event_id)) return null;
  if (typeof m.body !== "string" || typeof m.sender !== "string") return null;
  return {
    ...(m as unknown as ChatMessage),
    event_id: String(m.event_id),
    sender_name: typeof m.sender_name === "string" ? m.sender_name : null,
    timestamp: typeof m.timestamp === "number" && Number.isFinite(m.timestamp) ? m.timestamp : 0,
  };
}

/** What each push event does to the page. Malformed data is skipped. */
export const pushHandlers: Record<string, (data: unknown) => void> = {
  presence(data) {
    const rec = parseEventData(data);
    if (isObj(rec) && typeof rec.sip_uri === "string")
      presenceStore.getState().setPresence(rec.sip_uri, rec as unknown as PresenceRecord);
  },
  message(data) {
    const m = parseEventData(data);
    const message = isObj(m) ? pushedChatMessage(m) : null;
    if (message) chatStore.getState().addMessage(message);
  },
  room_message(data) {
    const m = parseEventData(data);
    if (isObj(m) && isId(m.id) && typeof m.room_id === "string" && m.room_id && typeof m.body === "string" &&
        typeof m.sender_uri === "string")
      chatStore.getState().addMessage(roomMessageToChat(m as never));
  },
  voicemail() {
    void shouldNotify().then((ok) => {
      if (ok) toast({ type: "info", title: "New voicemail" });
    });
  },
  recording() {},
  read_receipt() {},
  user_created() {
    window.dispatchEvent(new Event(ADMIN_REFRESH_EVENT));
  },
};


/**
 * The page's live link to the Zuvo server: presence list, push-event stream with a
 * fixed 3000 ms reopen, and the token refresh ahead of expiry. Follows serverStore
 * until stopped.
 */
export class ServerLiveConnection {
  private stream: EventSource | null = null;
  private reopenTimer: ReturnType<typeof setTimeout> | null = null;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private streamKey = "";
  private refreshKey = "";
  private lastRefreshAttempt: number | null = null;
  private unsubscribe: (() => void) | null = null;
  private generation = 0;

  start(): void {
    if (this.unsubscribe) return;
    this.unsubscribe = serverStore.subscribe(() => this.sync());
    this.sync();
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.closeStream();
    this.cancelRefresh();
    this.streamKey = "";
    this.refreshKey = "";
  }

  private sync(): void {
    const { baseUrl, token, tokenExpiresAt } = serverStore.getState();
    const sKey = baseUrl && token ? JSON.stringify([baseUrl, token]) : "";
    if (sKey !== this.streamKey) {
      this.streamKey = sKey;
      this.closeStream();
      if (baseUrl && token) this.begin(baseUrl, token);
    }
    const rKey = baseUrl && token && tokenExpiresAt ? JSON.stringify([baseUrl, token, tokenExpiresAt]) : "";
    if (rKey !== this.refreshKey) {
      this.refreshKey = rKey;
      this.cancelRefresh();
      if (baseUrl && token && tokenExpiresAt) this.scheduleRefresh(baseUrl, token, tokenExpiresAt);
    }
  }

  private begin(baseUrl: string, token: string): void {
    const gen = ++this.generation;
    zuvoServerGetPresence({ baseUrl, token }).then(
      (list) => {
        if (gen === this.generation && Array.isArray(list)) presenceStore.getState().setBulkPresence(list);
      },
      () => {},
    );
    this.open(baseUrl, token, gen);
  }

  private open(baseUrl: string, token: string, gen: number): void {
    this.reopenTimer = null;
    if (gen !== this.generation) return;
    let es: EventSource;
    try {
      es = new EventSource(eventStreamUrl({ baseUrl, token }));
    } catch {
      // Never let a stream failure escape into the store update that started it.
      this.reopenTimer = setTimeout(() => this.open(baseUrl, token, gen), REOPEN_DELAY_MS);
      return;
    }
    this.stream = es;
    for (const [name, handle] of Object.entries(pushHandlers))
      es.addEventListener(name, (ev) => handle((ev as MessageEvent).data));
    es.onerror = () => {
      if (this.stream !== es) return;
      es.close();
      this.stream = null;
      this.reopenTimer = setTimeout(() => this.open(baseUrl, token, gen), REOPEN_DELAY_MS);
    };
  }

  private closeStream(): void {
    this.generation++;
    this.stream?.close();
    this.stream = null;
    if (this.reopenTimer) clearTimeout(this.reopenTimer);
    this.reopenTimer = null;
  }

  private cancelRefresh(): void {
    if (this.refreshTimer) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }

  private scheduleRefresh(baseUrl: string, token: string, expiresAt: string): void {
    const now = Date.now();
    const expiry = Date.parse(expiresAt);
    let delay = Number.isNaN(expiry) ? 0 : Math.max(expiry - REFRESH_MARGIN_MS - now, 0);
    if (this.lastRefreshAttempt !== null)
      delay = Math.max(delay, this.lastRefreshAttempt + REFRESH_FLOOR_MS - now);
    this.refreshTimer = setTimeout(() => this.refresh(baseUrl, token), delay);
  }

  private refresh(baseUrl: string, token: string): void {
    this.refreshTimer = null;
    const stillOurs = () => isCurrentLink({ baseUrl, token });
    if (!stillOurs()) return;
    this.lastRefreshAttempt = Date.now();
    adminRefresh({ baseUrl, token }).then(
      (reply) => {
        // A sign-out or a new sign-in while the reply travelled wins over it.
        if (!stillOurs()) return;
        if (!reply || typeof reply.token !== "string" || !reply.token) {
          serverStore.getState().disconnect();
          return;
        }
        storeSessionToken(reply.token);
        serverStore.getState().updateToken(reply.token, reply.expires_at ?? null);
      },
      () => {
        if (stillOurs()) serverStore.getState().disconnect();
      },
    );
  }
}
