// What the browser suites share: the page build they serve, where screenshots go, the two
// loopback servers, and a screenshot that is kept for CI and checked to show the screen.
import { existsSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, expect } from "vitest";
import { launchChromium } from "./chromium.mjs";
import { startFakeServer } from "./fake_server.mjs";
import { decodePng, hex } from "./png.mjs";
import { startStaticServer } from "./static_server.mjs";

const withSlash = (dir: string) => `${dir.replace(/\/+$/, "")}/`;

export const DIST = process.env.ZUVO_UI_DIST ? withSlash(process.env.ZUVO_UI_DIST) : fileURLToPath(new URL("../../dist/", import.meta.url));
export const ARTIFACTS = process.env.ZUVO_ARTIFACTS_DIR
  ? withSlash(process.env.ZUVO_ARTIFACTS_DIR)
  : fileURLToPath(new URL("../../build/artifacts/", import.meta.url));

/** The built page on a static server and the fake Zuvo server, both on loopback. */
export async function startServers() {
  if (!existsSync(`${DIST}index.html`)) throw new Error(`${DIST}index.html is missing: build the page first`);
  await mkdir(ARTIFACTS, { recursive: true });
  const site = await startStaticServer(DIST);
  const fake = await startFakeServer();
  return { site, fake };
}

/**
 * Writes a screenshot for CI and checks that it shows the screen: the window's size, more
 * than a few colours, and the given texts as drawn (or typed into a field).
 */
export async function keepScreenshot(page: Page, name: string, texts: string[]) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(500); // let sheets and toasts settle
  const png = await page.screenshot();
  await writeFile(`${ARTIFACTS}${name}.png`, png);
  const img = decodePng(png);
  expect([img.width, img.height]).toEqual([380, 640]);
  const colours = new Set<string>();
  for (let y = 0; y < img.height; y += 2) for (let x = 0; x < img.width; x += 2) colours.add(hex(img.at(x, y)));
  expect(colours.size).toBeGreaterThan(20);
  const shown = await page.evaluate(() =>
    [document.body.innerText, ...Array.from(document.querySelectorAll("input"), (i) => i.value)].join("\n").toLowerCase(),
  );
  for (const t of texts) expect(shown).toContain(t.toLowerCase());
}

export interface BrowserSuite {
  site: Awaited<ReturnType<typeof startServers>>["site"];
  fake: Awaited<ReturnType<typeof startServers>>["fake"];
  browser: Awaited<ReturnType<typeof launchChromium>>;
}

/**
 * Call once at the top of a suite: the servers live for the whole file, the fake server is
 * reset before each test and each test gets a browser with a fresh profile (nothing saved,
 * nothing in the keychain).
 */
export function useBrowserSuite(): BrowserSuite {
  const suite = {} as BrowserSuite;
  beforeAll(async () => {
    Object.assign(suite, await startServers());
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
