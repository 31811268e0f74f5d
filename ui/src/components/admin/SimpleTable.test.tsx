import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SimpleTable } from "./SimpleTable";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Lays every drawn record row out `height` pixels tall (happy-dom lays out nothing). */
function rowsAreTall(height: number) {
  const real = HTMLTableRowElement.prototype.getBoundingClientRect;
  vi.spyOn(HTMLTableRowElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLTableRowElement) {
    const box = real.call(this);
    return this.dataset.tableRow === undefined ? box : ({ ...box.toJSON(), height, bottom: box.top + height } as DOMRect);
  });
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("a long table", () => {
  it("places its undrawn rows at the height its drawn rows take", () => {
    // Rows holding buttons are taller than a line of text.
    rowsAreTall(53);
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    act(() => root.render(<SimpleTable columns={["Name", ""]} rowCount={1000} cells={(i) => [`account ${i}`, "Delete"]} />));

    const drawn = host.querySelectorAll("tr[data-table-row]").length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(1000);
    // The spacer after the drawn rows stands for every remaining row at its real height.
    const spacers = host.querySelectorAll<HTMLTableCellElement>("tr[aria-hidden] td");
    const after = spacers[spacers.length - 1];
    expect(parseFloat(after.style.height)).toBe((1000 - drawn) * 53);
    act(() => root.unmount());
    host.remove();
  });
});
