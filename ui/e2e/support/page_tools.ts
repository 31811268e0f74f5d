// What the browser suites share: the bridge double's record, waiting on a condition, and
// screenshots kept for CI and checked for their texts.
import { mkdir, writeFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { existsSync } from "node:fs";
import { afterAll, beforeAll, beforeEach, expect } from "vitest";
import { launchChromium } from "./chromium.mjs";
import { startFakeServer } from "./fake_server.mjs";
import { decodePng, hex } from "./png.mjs";
import { startStaticServer } from "./static_server.mjs";

export const dist = process.env.ZUVO_UI_DIST
  ? `${process.env.ZUVO_UI_DIST.replace(/\/+$/, "")}/`
  : fileURLToPath(new URL("../../dist/", import.meta.url));
export const artifacts = process.env.ZUVO_ARTIFACTS_DIR
  ? `${process.env.ZUVO_ARTIFACTS_DIR.replace(/\/+$/, "")}/`
  : fileURLToPath(new URL("../../build/artifacts/", import.meta.url));

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}
export const mockCalls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __ZUVO_MOCK__: { calls: Call[] } }).__ZUVO_MOCK__.calls);
export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(
    ([e, p]) => (window as unknown as { __ZUVO_MOCK__: { emit(e: string, p: unknown): void } }).__ZUVO_MOCK__.emit(e, p),
    [event, payload] as const,
  );

export async function until<T>(what: string, probe: () => Promise<T>, ok: (v: T) => boolean, timeoutMs = 10_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await probe();
    if (ok(v)) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: last ${JSON.stringify(v)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** A screenshot that shows the screen: written for CI, and checked not to be blank. */
export async function keepScreenshot(page: Page, name: string, texts: string[]) {
  await mkdir(artifacts, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(500); // let the sheet and toasts settle
  const png = await page.screenshot();
  await writeFile(`${artifacts}${name}.png`, png);
  const img = decodePng(png);
  expect([img.width, img.height]).toEqual([380, 640]);
  const colours = new Set<string>();
  for (let y = 0; y < img.height; y += 2) for (let x = 0; x < img.width; x += 2) colours.add(hex(img.at(x, y)));
  expect(colours.size).toBeGreaterThan(20);
  // Text as drawn (badges are upper-cased by their style) plus what the fields hold.
  const shown = await page.evaluate(() =>
    [document.body.innerText, ...Array.from(document.querySelectorAll("input"), (i) => i.value)].join("\n").toLowerCase(),
  );
  for (const t of texts) expect(shown).toContain(t.toLowerCase());
}

export interface BrowserSuite {
  site: Awaited<ReturnType<typeof startStaticServer>>;
  fake: Awaited<ReturnType<typeof startFakeServer>>;
  browser: Awaited<ReturnType<typeof launchChromium>>;
}

/**
 * The hooks of a browser suite: the built page and the fake Zuvo server for the whole file, and
 * per test a reset server and a fresh browser profile (nothing saved, nothing in the keychain).
 */
export function browserSuite(): BrowserSuite {
  const suite = {} as BrowserSuite;
  beforeAll(async () => {
    if (!existsSync(`${dist}index.html`)) throw new Error(`${dist}index.html is missing: build the page first`);
    suite.site = await startStaticServer(dist);
    suite.fake = await startFakeServer();
  });
  afterAll(async () => {
    await suite.fake?.stop();
    await suite.site?.close();
  });
  beforeEach(async () => {
    await suite.fake.call("POST", "/_control/reset");
    suite.browser = await launchChromium();
    return () => suite.browser.close();
  });
  return suite;
}
