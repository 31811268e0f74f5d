// Property tests over what the Zuvo server may send: any reply to a direct request is taken or
// refused cleanly, never as a thrown Error (the push-event stream's are in services/).
import fc from "fast-check";
import { afterEach, describe, expect, it, vi } from "vitest";
import { directRequest } from "./directRequest";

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
});
