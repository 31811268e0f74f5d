import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../native/mock";
import { inDndWindow, resetNotifyCache, shouldNotify } from "../services/shouldNotify";
import { AVATAR_GRADIENTS, gradientIndex, initials, nameHash } from "../components/Avatar";
import { badgeText } from "./NavBar";

const at = (hhmm: string) => {
  const [h, m] = hhmm.split(":").map(Number);
  return h * 60 + m;
};

describe("do-not-disturb window", () => {
  it.each([
    ["22:00", "07:00", "23:30", true],
    ["22:00", "07:00", "06:59", true],
    ["22:00", "07:00", "00:00", true],
    ["22:00", "07:00", "22:00", true],
    ["22:00", "07:00", "07:00", false],
    ["22:00", "07:00", "21:59", false],
    ["09:00", "17:00", "09:00", true],
    ["09:00", "17:00", "16:59", true],
    ["09:00", "17:00", "17:00", false],
    ["12:00", "12:00", "12:00", false],
    ["00:00", "00:00", "13:00", false],
    ["22", "7", "23:00", true],
    ["", "07:30", "07:15", true],
  ])("%s to %s at %s is %s", (start, end, now, inside) => {
    expect(inDndWindow(start, end, at(now))).toBe(inside);
  });
});

describe("shouldNotify", () => {
  let mock: MockBridge;
  const settings = (n: object) => mock.reply("get_config", { ok: { notifications: n } });
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date(2026, 5, 1, 23, 30) });
    mock = installMockBridge(window);
    resetNotifyCache();
  });
  afterEach(() => vi.useRealTimers());

  it.each<[string, object, string | undefined, boolean]>([
    ["all on", { enabled: true }, undefined, true],
    ["disabled", { enabled: false }, undefined, false],
    ["inside do-not-disturb", { enabled: true, dnd_enabled: true, dnd_start: "22:00", dnd_end: "07:00" }, undefined, false],
    ["do-not-disturb window set but off", { enabled: true, dnd_enabled: false, dnd_start: "22:00", dnd_end: "07:00" }, undefined, true],
    ["a muted room", { enabled: true, muted_rooms: ["!r"] }, "!r", false],
    ["another room", { enabled: true, muted_rooms: ["!r"] }, "!s", true],
    ["muted rooms without a room asked", { enabled: true, muted_rooms: ["!r"] }, undefined, true],
  ])("%s", async (_n, n, room, answer) => {
    settings(n);
    await expect(shouldNotify(room)).resolves.toBe(answer);
  });

  it("keeps a read for 5000 ms; a failed read uses the defaults and reads again next time", async () => {
    settings({ enabled: false });
    await shouldNotify();
    settings({ enabled: true });
    await expect(shouldNotify()).resolves.toBe(false);
    vi.advanceTimersByTime(5000);
    await expect(shouldNotify()).resolves.toBe(true);
    expect(mock.calls.filter((c) => c.cmd === "get_config")).toHaveLength(2);

    resetNotifyCache();
    mock.reply("get_config", { err: "boom" });
    await expect(shouldNotify()).resolves.toBe(true);
    settings({ enabled: false });
    await expect(shouldNotify()).resolves.toBe(false);
  });
});

describe("Avatar", () => {
  it.each([
    ["abc", 96354, 4, "A"],
    ["Support", null, 3, "S"],
    ["Sales team", null, 1, "ST"],
    ["", 0, 0, "?"],
    ["   ", null, null, "?"],
    ["  ada   lovelace  byron ", null, null, "AB"],
    ["émile zola", null, null, "ÉZ"],
  ])("%j hashes to %s, gradient %s, initials %s", (name, hash, index, init) => {
    if (hash !== null) expect(nameHash(name)).toBe(hash);
    if (index !== null) expect(gradientIndex(name)).toBe(index);
    expect(initials(name)).toBe(init);
  });

  it("wraps to signed 32 bits like the reference hash and always picks a gradient", () => {
    expect(nameHash("Support")).toBeLessThan(0);
    const long = "x".repeat(1000);
    let h = 0;
    for (const c of long) h = (h * 31 + c.charCodeAt(0)) | 0;
    expect(nameHash(long)).toBe(h);
    expect(AVATAR_GRADIENTS[gradientIndex(long)]).toBeDefined();
  });
});

describe("unread badge", () => {
  it.each([
    [0, null],
    [1, "1"],
    [9, "9"],
    [10, "9+"],
  ])("%d unread shows %s", (n, text) => expect(badgeText(n)).toBe(text));
});
