// Time from navigation to the first drawn shell, in Debian's Chromium, over loopback.
import { fileURLToPath } from "node:url";
import { launchChromium } from "../e2e/support/chromium.mjs";
import { startStaticServer } from "../e2e/support/static_server.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const dist = fileURLToPath(new URL("../dist/", import.meta.url));
// A bridge that answers every command with null: the page starts as with an empty settings file.
const BRIDGE = `window.__ZUVO_IPC__ = { invoke: () => Promise.resolve(null), listen: () => Promise.resolve(() => {}), window: () => Promise.resolve(null) };
new MutationObserver((_, obs) => {
  if (document.querySelector("[data-testid=navbar]")) { window.__shellDrawnAt = performance.now(); obs.disconnect(); }
}).observe(document, { childList: true, subtree: true });`;

const site = await startStaticServer(dist);
const browser = await launchChromium();
try {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.context.newPage();
    await page.addInitScript(BRIDGE);
    await page.goto(site.url);
    await page.waitForSelector("[data-testid=navbar]");
    const t = await page.evaluate(() => {
      const nav = performance.getEntriesByType("navigation")[0];
      const fcp = performance.getEntriesByName("first-contentful-paint")[0];
      return { shell: window.__shellDrawnAt, fcp: fcp?.startTime ?? null, dom: nav?.domContentLoadedEventEnd ?? null };
    });
    times.push(t);
    await page.close();
  }
  const med = (xs) => xs.filter((x) => x != null).sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`first render in Chromium over ${RUNS} runs (median): first contentful paint ${med(times.map((t) => t.fcp))?.toFixed(0)} ms, DOM ready ${med(times.map((t) => t.dom))?.toFixed(0)} ms, shell drawn by ${med(times.map((t) => t.shell))?.toFixed(0)} ms`);
} finally {
  await browser.close();
  await site.close();
}
