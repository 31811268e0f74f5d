// What the browser suites share: waiting on a condition, the bridge double's log and events,
// and screenshots kept for CI that are checked to show the screen.
import { existsSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, expect } from "vitest";
import { launchChromium } from "./chromium.mjs";
import { fakeCoreScript, FRESH_CONFIG, type FakeCoreState } from "./fake_core";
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
export const mockCalls = (page: Page) => page.evaluate(() => (window as unknown as { __ZUVO_MOCK__: { calls: Call[] } }).__ZUVO_MOCK__.calls);
export const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __ZUVO_MOCK__: { emit(e: string, p: unknown): void } }).__ZUVO_MOCK__.emit(e, p), [event, payload] as const);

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

/** A page over the stateful fake core; `initial` is its keychain and settings at first start. */
export async function openFakeCorePage(context: BrowserContext, url: string, initial?: FakeCoreState): Promise<Page> {
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e));
  await page.addInitScript(fakeCoreScript(initial));
  await page.goto(url);
  return page;
}

/** Settings and keychain of a user who signed in to the server at `url` before. */
export const signedIn = (url: string): FakeCoreState => ({
  config: { ...FRESH_CONFIG, server: { url, username: "sip:alice@zuvo.test", auto_connect: true } },
  keychain: { "zuvo-server-login": "alice-pass" },
});

export interface SuiteServers {
  site: Awaited<ReturnType<typeof startStaticServer>>;
  fake: Awaited<ReturnType<typeof startFakeServer>>;
}

/** The built page and the fake Zuvo server for one suite, started before its tests and stopped after. */
export function suiteServers(): SuiteServers {
  const servers = {} as SuiteServers;
  beforeAll(async () => {
    if (!existsSync(`${dist}index.html`)) throw new Error(`${dist}index.html is missing: build the page first`);
    await mkdir(artifacts, { recursive: true });
    servers.site = await startStaticServer(dist);
    servers.fake = await startFakeServer();
  });
  afterAll(async () => {
    await servers.fake?.stop();
    await servers.site?.close();
  });
  return servers;
}

export interface BrowserSuite extends SuiteServers {
  browser: Awaited<ReturnType<typeof launchChromium>>;
}

/** The suite's servers, and per test a reset fake server and a fresh browser profile. */
export function browserSuite(): BrowserSuite {
  const suite = suiteServers() as BrowserSuite;
  beforeEach(async () => {
    await suite.fake.call("POST", "/_control/reset");
    suite.browser = await launchChromium();
    return () => suite.browser.close();
  });
  return suite;
}
