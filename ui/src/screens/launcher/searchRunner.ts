// Message search as the user types: one request 300 ms after the last change, and only the
// newest request's reply is ever shown. A reply to an older query, or one that arrives after
// the overlay has closed, is dropped.
import type { ServerLink } from "../../server/link";
import { asRecords, asText as text } from "../../server/replyFields";

export interface SearchHit {
  id: string;
  source: string;
  from_uri: string;
  body: string;
  timestamp: number | string | null;
  room_id: string | null;
}

export const SEARCH_DELAY_MS = 300;
export const SEARCH_LIMIT = 30;

export interface SearchCallbacks {
  /** null while nothing may be searched (no server, no token). */
  connection(): ServerLink | null;
  request(link: ServerLink, q: string, limit: number): Promise<unknown>;
  onResults(hits: SearchHit[]): void;
  onSearching(busy: boolean): void;
}


export function normalizeHits(reply: unknown): SearchHit[] {
  return asRecords(reply).map((h, i) => ({
      id: text(h.id) || `hit-${i}`,
      source: text(h.source),
      from_uri: text(h.from_uri),
      body: text(h.body),
      timestamp: typeof h.timestamp === "number" || typeof h.timestamp === "string" ? h.timestamp : null,
      room_id: text(h.room_id) || null,
    }));
}

export class SearchRunner {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private seq = 0;

  constructor(private readonly cb: SearchCallbacks) {}

  /** The query changed: any pending or running search is superseded. */
  update(query: string): void {
    this.cancel();
    const conn = this.cb.connection();
    if (query.trim() === "" || !conn) {
      this.cb.onResults([]);
      return;
    }
    const mine = this.seq;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.cb.onSearching(true);
      this.cb.request(conn, query.trim(), SEARCH_LIMIT).then(
        (reply) => mine === this.seq && this.cb.onResults(normalizeHits(reply)),
        () => mine === this.seq && this.cb.onResults([]),
      ).finally(() => mine === this.seq && this.cb.onSearching(false));
    }, SEARCH_DELAY_MS);
  }

  /** Drops the pending search and any reply still on its way (the overlay closed or the query changed). */
  cancel(): void {
    this.seq++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.cb.onSearching(false);
  }
}

/** A search result's time as the page reads it: seconds or milliseconds since the epoch, or a date text. */
export function hitDate(ts: number | string | null): Date | null {
  if (ts === null) return null;
  if (typeof ts === "number") return new Date(ts < 1e12 ? ts * 1000 : ts);
  const asNumber = Number(ts);
  if (ts.trim() !== "" && Number.isFinite(asNumber)) return hitDate(asNumber);
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? null : d;
}
