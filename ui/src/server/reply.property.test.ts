// Property tests over what the Zuvo server may send: any reply to a direct request is taken or
// refused cleanly, never as a thrown Error (the push-event stream's are in services/).
import fc from "fast-check";
import { afterEach, describe, expect, it, vi } from "vitest";
import { directRequest } from "./directRequest";
import { MAX_REPLY_BYTES, MAX_REPLY_DEPTH, REPLY_TOO_DEEP, REPLY_TOO_LARGE } from "./readReply";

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
          outcome = { ok: true, value: await directRequest({ baseUrl: "http://s" }, "/v1/x") };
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
        const error = await directRequest({ baseUrl: "http://s" }, "/v1/x").then(
          () => undefined,
          (e: unknown) => e,
        );
        expect(typeof error).toBe("string");
      }),
      { numRuns: 100 },
    );
  });

  it("refuses nesting beyond the limit before parsing, and takes everything up to it", async () => {
    const opener = fc.constantFrom("[", '{"a":');
    const closer = (o: string) => (o === "[" ? "]" : "}");
    await fc.assert(
      fc.asyncProperty(fc.array(opener, { minLength: 1, maxLength: MAX_REPLY_DEPTH + 40 }), fc.constantFrom(200, 500), async (opens, status) => {
        const text = opens.join("") + "1" + opens.map(closer).reverse().join("");
        vi.stubGlobal("fetch", async () => new Response(text, { status, headers: { "Content-Type": "application/json" } }));
        const got = await directRequest({ baseUrl: "http://s" }, "/v1/x").then(
          (value) => ({ ok: true, value }),
          (error: unknown) => ({ ok: false, error }),
        );
        if (opens.length > MAX_REPLY_DEPTH) expect(got).toEqual({ ok: false, error: REPLY_TOO_DEEP });
        else if (status === 200) expect(got).toEqual({ ok: true, value: JSON.parse(text) });
        else expect(got.ok).toBe(false);
      }),
      { numRuns: 200 },
    );
    for (const depth of [10_000, 200_000]) {
      vi.stubGlobal("fetch", async () => new Response("[".repeat(depth) + "]".repeat(depth), { status: 200 }));
      await expect(directRequest({ baseUrl: "http://s" }, "/v1/x")).rejects.toBe(REPLY_TOO_DEEP);
    }
  });

  it("stops reading a body past the limit, announced or endless, and cancels it", async () => {
    const chunk = new Uint8Array(1 << 20).fill(0x20);
    let cancelled = false;
    let sent = 0;
    const endless = () =>
      new ReadableStream<Uint8Array>({
        pull(controller) {
          sent += chunk.byteLength;
          controller.enqueue(chunk);
        },
        cancel() {
          cancelled = true;
        },
      });
    for (const status of [200, 502]) {
      cancelled = false;
      sent = 0;
      vi.stubGlobal("fetch", async () => new Response(endless(), { status }));
      await expect(directRequest({ baseUrl: "http://s" }, "/v1/x")).rejects.toBe(REPLY_TOO_LARGE);
      expect(cancelled).toBe(true);
      expect(sent).toBeLessThan(MAX_REPLY_BYTES + 4 * chunk.byteLength);
    }
    // A length over the limit is refused before any of the body is read.
    cancelled = false;
    sent = 0;
    vi.stubGlobal("fetch", async () => new Response(endless(), { status: 200, headers: { "Content-Length": String(64 << 20) } }));
    await expect(directRequest({ baseUrl: "http://s" }, "/v1/x")).rejects.toBe(REPLY_TOO_LARGE);
    expect(sent).toBeLessThanOrEqual(2 * chunk.byteLength);
  });

  it("rejects a body that stops halfway with a plain text", async () => {
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('{"users":["a",'));
        controller.error(new TypeError("Load failed"));
      },
    });
    vi.stubGlobal("fetch", async () => new Response(body, { status: 200 }));
    await expect(directRequest({ baseUrl: "http://s" }, "/v1/x")).rejects.toBe("Load failed");
  });
});
