import { describe, expect, it } from "vitest";
import { isCleartextRemoteHomeserver } from "./cleartextHomeserver";

describe("isCleartextRemoteHomeserver", () => {
  it.each([
    ["http://matrix.example.org", true],
    ["HTTP://10.0.0.5:8008/", true],
    ["http://127.evil.example", true],
    ["http://localhost.evil.example", true],
    ["https://matrix.example.org", false],
    ["matrix.example.org", false],
    ["http://localhost:8008", false],
    ["http://127.0.0.1:8008", false],
    ["http://[::1]:8008", false],
    ["", false],
  ])("%s -> %s", (text, cleartext) => {
    expect(isCleartextRemoteHomeserver(text)).toBe(cleartext);
  });
});
