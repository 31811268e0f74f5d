import { defineConfig } from "vitest/config";

// Browser tests: Node drives Debian's Chromium against the built page and the fake server.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 90_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
