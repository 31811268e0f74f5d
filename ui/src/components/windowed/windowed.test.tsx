import { describe, expect, it } from "vitest";
import { rowForKey } from "./rowKeys";
import { rowAt, rowOffsets, rowsBetween } from "./useWindowedRange";

describe("which rows a window covers", () => {
  const even = rowOffsets(new Array(100).fill(0), 10);
  // A day heading (30) before each run of calls (50): heights differ row by row.
  const mixed = rowOffsets(["h", "r", "r", "h", "r"], (k) => (k === "h" ? 30 : 50));

  it("offsets are a running sum ending in the whole height", () => {
    expect(Array.from(mixed)).toEqual([0, 30, 80, 130, 160, 210]);
    expect(even[100]).toBe(1000);
    expect(Array.from(rowOffsets([], 10))).toEqual([0]);
  });

  it.each([
    [even, -5, 0],
    [even, 0, 0],
    [even, 9.9, 0],
    [even, 10, 1],
    [even, 995, 99],
    [even, 5000, 99],
    [mixed, 29, 0],
    [mixed, 30, 1],
    [mixed, 159, 3],
    [mixed, 160, 4],
  ])("offsets %#: height %d lies in row %d", (offsets, y, row) => {
    expect(rowAt(offsets, y)).toBe(row);
  });

  it("a range is clamped to the list and never empty inside it", () => {
    expect(rowsBetween(even, 95, 125)).toEqual({ from: 9, to: 13 });
    expect(rowsBetween(even, -500, 20)).toEqual({ from: 0, to: 3 });
    expect(rowsBetween(even, 990, 5000)).toEqual({ from: 99, to: 100 });
    expect(rowsBetween(rowOffsets([], 10), 0, 100)).toEqual({ from: 0, to: 0 });
  });

  it.each([
    ["ArrowDown", 3, 4],
    ["ArrowDown", 9, 9],
    ["ArrowUp", 0, 0],
    ["ArrowUp", 3, 2],
    ["PageDown", 3, 7],
    ["PageDown", 8, 9],
    ["PageUp", 2, 0],
    ["Home", 6, 0],
    ["End", 2, 9],
    ["a", 2, null],
    ["Tab", 2, null],
  ])("%s from row %d of 10 (4 in view) goes to %s", (key, from, to) => {
    expect(rowForKey(key, from, 10, 4)).toBe(to);
  });
});
