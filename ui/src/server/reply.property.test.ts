// Property tests over what the Zuvo server may send: any reply to a direct request and any data
// on the push-event stream is taken or refused cleanly, never as a thrown Error or a store record
// of the wrong shape.
import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatStore } from "../stores/chatStore";
import { presenceStore } from "../stores/presenceStore";
import { directRequest } from "./directRequest";
import { pushHandlers } from "./liveConnection";

const NO_BODY = new Set([204, 205, 304]);

/** Bodies a server or a proxy in front of it may send: JSON of any shape, error objects, text. */
const body = fc.oneof(
  fc.json(),
  fc.record({ error: fc.oneof(fc.string(), fc.integer(), fc.constant(null)) }).map((o) => JSON.stringify(o)),
  fc.string(),
  fc.constantFrom("", "   ", "<html>502 Bad Gateway</html>", "null", "{", "\u00ff\ufffe", '{"error":""}', '{"error":" "}'),
);

describe("directRequest replies", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("resolves only on 2xx and otherwise rejects with a non-empty plain text", async () => {
    await fc.assert(
      fc.asyncProperty(fc.integer({ min: 200, max: 599 }), body, fc.string(), async (status, text, statusText) => {
        const reply = new Response(NO_BODY.has(status) ? null : text, { status, statusText });
        vi.stubGlobal("fetch", async () => reply);
        const sent = NO_BODY.has(status) ? "" : text;
        let outcome: { ok: true; value: unknown } | { ok: false; error: unknown };
        try {
          outcome = { ok: true, value: await directRequest("http://s", "/v1/x") };
        } catch (e) {
          outcome = { ok: false, error: e };
        }
        if (!outcome.ok) {
          expect(typeof outcome.error).toBe("string");
          expect(outcome.error).not.toBe("");
        }
        if (status >= 300) {
          expect(outcome.ok).toBe(false);
          return;
        }
        if (sent.trim() === "") expect(outcome).toEqual({ ok: true, value: null });
        else {
          let parsed: unknown;
          try {
            parsed = JSON.parse(sent);
          } catch {
            expect(outcome.ok).toBe(false);
            return;
          }
          expect(outcome).toEqual({ ok: true, value: parsed });
        }
      }),
      { numRuns: 300 },
    );
  });

  it("rejects a failed fetch with its message as plain text", async () => {
    const unprintable = fc.constantFrom({ toString: 0 }, Object.create(null), { [Symbol.toPrimitive]: () => ({}) });
    await fc.assert(
      fc.asyncProperty(fc.oneof(fc.string().map((m) => new TypeError(m)), fc.anything(), unprintable), async (thrown) => {
        vi.stubGlobal("fetch", async () => {
          throw thrown;
        });
        const error = await directRequest("http://s", "/v1/x").then(
          () => undefined,
          (e: unknown) => e,
        );
        expect(typeof error).toBe("string");
      }),
      { numRuns: 100 },
    );
  });
});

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
});
