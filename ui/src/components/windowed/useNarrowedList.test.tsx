import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { useNarrowedList } from "./useNarrowedList";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Mounts the hook once; each rerender gives it new arguments and reads its latest answer. */
function renderHook<P, R>(hook: (props: P) => R, { initialProps }: { initialProps: P }) {
  const result = { current: undefined as R };
  const Probe = ({ p }: { p: P }) => {
    result.current = hook(p);
    return null;
  };
  const root = createRoot(document.createElement("div"));
  const rerender = (p: P) => act(() => root.render(<Probe p={p} />));
  rerender(initialProps);
  return { result, rerender };
}

type Row = { name: string };
const textOf = (r: Row) => r.name.toLowerCase();
const rows: Row[] = ["Ann Lee", "Bernd Ost", "bert", "Albert", "Berta Ann", "Zoe"].map((name) => ({ name }));
const whole = (q: string) => rows.filter((r) => textOf(r).includes(q.trim().toLowerCase())).map((r) => r.name);

describe("a search narrowed as its query changes", () => {
  // Each step must answer what a search over the whole list answers, whichever query came
  // before: longer, shorter, a new word, blank.
  it("every query in a typing sequence answers as a search over the whole list", () => {
    const typed = ["b", "be", "ber", "BER", "bert", "berta", "bert", "be", " be ", "ann", "ann lee", "", "x", "xy", "e"];
    const { result, rerender } = renderHook(({ q }) => useNarrowedList(rows, q, textOf), { initialProps: { q: "" } });
    for (const q of typed) {
      rerender({ q });
      expect(result.current.map((r) => r.name), q).toEqual(q.trim() ? whole(q) : rows.map((r) => r.name));
    }
  });

  it("a new list is searched whole, not through the answer for the old one", () => {
    let list = rows.slice(0, 2);
    const { result, rerender } = renderHook(({ q }) => useNarrowedList(list, q, textOf), { initialProps: { q: "ber" } });
    expect(result.current.map((r) => r.name)).toEqual(["Bernd Ost"]);
    list = rows;
    rerender({ q: "bert" });
    expect(result.current.map((r) => r.name)).toEqual(whole("bert"));
  });

  it("a blank query keeps the list itself, so nothing below re-renders", () => {
    const { result } = renderHook(() => useNarrowedList(rows, "  ", textOf), { initialProps: undefined });
    expect(result.current).toBe(rows);
  });
});
