import { describe, expect, it, vi } from "vitest";
import { useScreenHarness } from "../testing/screenHarness";
import { onDemand, useOnDemand, type OnDemand } from "./onDemand";

const Greeting = ({ name }: { name: string }) => <p data-testid="greeting">Hello {name}</p>;

function Deferred({ part, name }: { part: OnDemand<typeof Greeting>; name: string }) {
  const Part = useOnDemand(part);
  return Part ? <Part name={name} /> : null;
}

/** A part whose script arrives, or fails, only when the test says so. */
function gatedPart() {
  const fetches: { arrive(): void; fail(): void }[] = [];
  const fetch = vi.fn(
    () =>
      new Promise<typeof Greeting>((resolve, reject) =>
        fetches.push({ arrive: () => resolve(Greeting), fail: () => reject(new Error("no such script")) }),
      ),
  );
  return { part: onDemand(fetch), fetch, fetches };
}

const h = useScreenHarness();
const greeting = () => h.host.querySelector("[data-testid=greeting]");

describe("a part of the page fetched on demand", () => {
  it("is fetched once when first shown, draws with its props once in, and at once on every later visit", async () => {
    const { part, fetch, fetches } = gatedPart();
    await h.render(
      <>
        <Deferred part={part} name="Ann" />
        <Deferred part={part} name="Ann" />
      </>,
    );
    expect(greeting()).toBeNull();
    expect(fetch).toHaveBeenCalledTimes(1);
    fetches[0].arrive();
    await h.settle();
    expect(h.host.querySelectorAll("[data-testid=greeting]")).toHaveLength(2);
    h.reset();
    await h.render(<Deferred part={part} name="Bo" />);
    expect(greeting()!.textContent).toBe("Hello Bo");
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("stays empty when its script does not come, says so, and asks again on the next visit", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { part, fetch, fetches } = gatedPart();
    await h.render(<Deferred part={part} name="Ann" />);
    fetches[0].fail();
    await h.settle();
    expect(greeting()).toBeNull();
    expect(errors).toHaveBeenCalledWith("A part of the page did not load", expect.any(Error));
    h.reset();
    await h.render(<Deferred part={part} name="Ann" />);
    expect(fetch).toHaveBeenCalledTimes(2);
    fetches[1].arrive();
    await h.settle();
    expect(greeting()!.textContent).toBe("Hello Ann");
    errors.mockRestore();
  });
});
