// Property tests over the push-event stream: any data the Zuvo server may send there is taken or
// refused cleanly, never as a thrown Error or a store record of the wrong shape.
import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatStore } from "../stores/chatStore";
import { presenceStore } from "../stores/presenceStore";
import { pushHandlers } from "./liveConnection";
import { MAX_REPLY_BYTES, MAX_REPLY_DEPTH } from "../server/readReply";

/** Event data as it may arrive on the stream: JSON text of any shape, or not JSON at all. */
const eventData = fc.oneof(
  fc.json(),
  fc.string(),
  fc
    .record(
      {
        sip_uri: fc.oneof(fc.string(), fc.constantFrom("__proto__", "constructor"), fc.integer()),
        status: fc.oneof(fc.string(), fc.constant(null)),
        id: fc.oneof(fc.string(), fc.integer(), fc.constant(null)),
        event_id: fc.oneof(fc.string(), fc.integer(), fc.object()),
        room_id: fc.oneof(fc.string(), fc.integer(), fc.constantFrom("__proto__", "constructor", "toString")),
        sender_uri: fc.oneof(fc.string(), fc.constant(null)),
        sender: fc.oneof(fc.string(), fc.constant(null)),
        body: fc.oneof(fc.string(), fc.integer(), fc.constant(null), fc.object()),
        created_at: fc.oneof(fc.string(), fc.integer(), fc.object()),
        timestamp: fc.oneof(fc.integer(), fc.string()),
      },
      { requiredKeys: [] },
    )
    .map((o) => JSON.stringify(o)),
);

describe("push events", () => {
  beforeEach(() => {
    vi.spyOn(window, "dispatchEvent").mockImplementation(() => true);
  });
  afterEach(() => vi.restoreAllMocks());

  it("never throw and only store records of the shape the screens read", () => {
    fc.assert(
      fc.property(fc.constantFrom(...Object.keys(pushHandlers)), eventData, (name, data) => {
        presenceStore.setState({ presenceMap: {} });
        chatStore.setState({ messages: {}, rooms: [] });
        pushHandlers[name](data);
        const presence = presenceStore.getState().presenceMap;
        expect(Object.getPrototypeOf(presence)).toBe(Object.prototype);
        for (const [key, record] of Object.entries(presence)) {
          expect(typeof record.sip_uri).toBe("string");
          expect(record.sip_uri).toBe(key);
        }
        for (const [room, list] of Object.entries(chatStore.getState().messages))
          for (const m of list) {
            expect(m.room_id).toBe(room);
            expect(typeof m.event_id).toBe("string");
            expect(typeof m.body).toBe("string");
            expect(typeof m.sender).toBe("string");
            expect(Number.isFinite(m.timestamp)).toBe(true);
          }
      }),
      { numRuns: 2000 },
    );
  });

  it("skip events nested beyond the limit or larger than it, whatever their shape", () => {
    const deep = (depth: number) => '{"room_id":"!r","event_id":"e","sender":"s","body":"b","x":' + "[".repeat(depth) + "]".repeat(depth) + "}";
    const large = JSON.stringify({ sip_uri: "sip:a@b", status: "online", note: " ".repeat(MAX_REPLY_BYTES) });
    for (const name of Object.keys(pushHandlers))
      for (const data of [deep(MAX_REPLY_DEPTH), deep(10_000), deep(200_000), large]) {
        presenceStore.setState({ presenceMap: {} });
        chatStore.setState({ messages: {}, rooms: [] });
        expect(() => pushHandlers[name](data)).not.toThrow();
        expect(presenceStore.getState().presenceMap).toEqual({});
        expect(chatStore.getState().messages).toEqual({});
      }
  });
});
