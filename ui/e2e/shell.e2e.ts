import { existsSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridgeOptions } from "../src/native/mock";
import { launchChromium } from "./support/chromium.mjs";
import { startFakeServer } from "./support/fake_server.mjs";
import { decodePng, hex } from "./support/png.mjs";
import { until } from "./support/page_tools";
import { startStaticServer } from "./support/static_server.mjs";
import { skipWizard } from "./support/wizard.mjs";

const dist = process.env.ZUVO_UI_DIST ? `${process.env.ZUVO_UI_DIST.replace(/\/+$/, "")}/` : fileURLToPath(new URL("../dist/", import.meta.url));
const artifacts = fileURLToPath(new URL("./artifacts/", import.meta.url));

let site: Awaited<ReturnType<typeof startStaticServer>>;
let fake: Awaited<ReturnType<typeof startFakeServer>>;
let browser: Awaited<ReturnType<typeof launchChromium>>;
let context: BrowserContext;

beforeAll(async () => {
  if (!existsSync(`${dist}index.html`)) throw new Error(`${dist}index.html is missing: build the page first`);
  await mkdir(artifacts, { recursive: true });
  site = await startStaticServer(dist);
  fake = await startFakeServer();
  browser = await launchChromium();
  context = browser.context;
});
afterAll(async () => {
  await browser?.close();
  await fake?.stop();
  await site?.close();
});
beforeEach(async () => {
  await fake.call("POST", "/_control/reset");
  for (const p of context.pages()) await p.close();
});

async function openPage(options: MockBridgeOptions = {}): Promise<Page> {
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e));
  await page.addInitScript(`(${installMockBridge.toString()})(window, ${JSON.stringify(options)});`);
  await page.goto(site.url);
  await skipWizard(page);
  return page;
}

async function adminToken(): Promise<{ token: string; expires_at: string }> {
  return fake.call("POST", "/v1/admin/login", { username: "admin", password: "admin" });
}

async function connect(page: Page, token: string, expiresAt: string | null) {
  await page.evaluate(
    ([url, t, e]) =>
      (window as unknown as { __zuvoStores: { serverStore: { getState(): { setConnection(...a: unknown[]): void } } } }).__zuvoStores.serverStore
        .getState()
        .setConnection(url, t, e, "admin", "Admin"),
    [`${fake.url}/`, token, expiresAt] as const,
  );
}

const storeToken = (page: Page) =>
  page.evaluate(() => (window as unknown as { __zuvoStores: { serverStore: { getState(): { token: string | null } } } }).__zuvoStores.serverStore.getState().token);

const streams = () => fake.call("GET", "/_control/streams") as Promise<{ count: number }>;

describe("the page in Chromium", () => {
  it.each([
    ["dark", "#18181b", "#09090b"],
    ["light", "#f4f4f5", "#ffffff"],
  ])("renders in the %s theme with its colours at the title bar and the tab bar", async (theme, surface, base) => {
    const page = await openPage({ replies: { get_config: { ok: { ui: { theme } } } } });
    await page.waitForFunction((t) => document.documentElement.className === t, theme);
    await page.evaluate(() => document.fonts.ready);
    const png = await page.screenshot();
    await writeFile(`${artifacts}shell-${theme}.png`, png);
    const img = decodePng(png);
    expect([img.width, img.height]).toEqual([380, 640]);

    expect(hex(img.at(200, 14))).toBe(surface); // title bar, between the word and the buttons
    expect(hex(img.at(190, 637))).toBe(surface); // tab bar, below the labels
    expect(hex(img.at(20, 200))).toBe(base); // main area

    const colours = new Set<string>();
    for (let y = 0; y < img.height; y += 2) for (let x = 0; x < img.width; x += 2) colours.add(hex(img.at(x, y)));
    expect(colours.size).toBeGreaterThan(20);
    let ink = 0;
    for (let y = 6; y < 22; y++) for (let x = 68; x < 110; x++) if (hex(img.at(x, y)) !== surface) ink++;
    expect(ink).toBeGreaterThan(20); // the word ZUVO is drawn
    // The accent fill is the same in both themes: the active tab's bar.
    const tabTop = (await page.locator("[data-tab=dialpad]").boundingBox())!;
    expect(hex(img.at(Math.round(tabTop.x + tabTop.width / 2), Math.round(tabTop.y) + 1))).toBe("#6265ef");
  });

  it("draws Cyrillic, Greek and Vietnamese text with the matching subsets of the shipped font", async () => {
    const page = await openPage();
    const loaded = await page.evaluate(async () => {
      const p = document.createElement("p");
      p.textContent = "Привет Γειά Tiếng Việt";
      document.getElementById("root")!.appendChild(p);
      await document.fonts.ready;
      await new Promise((r) => setTimeout(r, 300));
      await document.fonts.ready;
      return Array.from(document.fonts)
        .filter((f) => f.family.replace(/["']/g, "") === "Inter Variable" && f.status === "loaded")
        .map((f) => f.unicodeRange);
    });
    const has = (codePoint: string) => loaded.some((r) => r.toUpperCase().includes(codePoint));
    expect(has("U+400-45F")).toBe(true); // cyrillic
    expect(has("U+370-377")).toBe(true); // greek
    expect(has("U+1EA0-1EF9")).toBe(true); // vietnamese
    expect(has("U+1F00-1FFF")).toBe(false); // greek-ext is not needed for this text
  });

  it("with reduced motion the registering dot does not pulse", async () => {
    const page = await openPage();
    const dot = page.locator("[data-testid=reg-dot]");
    await page.evaluate(() =>
      (window as unknown as { __zuvoStores: { accountStore: { getState(): { setRegState(s: string): void } } } }).__zuvoStores.accountStore.getState().setRegState("registering"),
    );
    const anim = () => dot.evaluate((el) => [getComputedStyle(el).animationName, getComputedStyle(el).animationDuration, getComputedStyle(el).animationIterationCount]);
    expect(await anim()).toEqual(["status-pulse", "1.5s", "infinite"]);
    await page.emulateMedia({ reducedMotion: "reduce" });
    const [name, duration, count] = await anim();
    expect(name).toBe("status-pulse");
    expect(parseFloat(duration)).toBeLessThan(0.001);
    expect(count).toBe("1");
  });

  it("reopens the push stream 3 s after the server drops it, and hears events again", async () => {
    const page = await openPage();
    const { token } = await adminToken();
    await connect(page, token, null);
    await until("stream", streams, (s) => s.count === 1);
    const log = (await fake.call("GET", "/_control/requests?path_prefix=/v1/events")) as { target: string }[];
    expect(log.at(-1)!.target).toBe(`/v1/events?token=${encodeURIComponent(token)}`);

    expect((await fake.call("POST", "/_control/drop-streams")).dropped).toBe(1);
    const dropped = Date.now();
    await until("stream closed", streams, (s) => s.count === 0);
    await until("stream reopened", streams, (s) => s.count === 1, 10_000);
    const gap = Date.now() - dropped;
    console.log(`push stream reopened ${gap} ms after the drop`);
    expect(gap).toBeGreaterThanOrEqual(2900);
    expect(gap).toBeLessThan(6000);

    await fake.call("POST", "/_control/events", { event: "voicemail", data: {} });
    await page.getByText("New voicemail").waitFor();
    await fake.call("POST", "/_control/events", { event: "presence", data: { sip_uri: "sip:x@zuvo.test", status: "busy", note: "<b>x</b>" } });
    await until(
      "presence",
      () => page.evaluate(() => (window as unknown as { __zuvoStores: { presenceStore: { getState(): { presenceMap: Record<string, { status: string }> } } } }).__zuvoStores.presenceStore.getState().presenceMap["sip:x@zuvo.test"]?.status),
      (s) => s === "busy",
    );
  });

  it("refreshes the token ahead of its expiry and reopens the stream with the new one", async () => {
    await fake.call("POST", "/_control/config", { token_ttl_secs: 30 * 60 + 3 });
    const page = await openPage();
    const { token, expires_at } = await adminToken();
    await connect(page, token, expires_at);
    const started = Date.now();
    const refreshes = await until(
      "refresh",
      async () =>
        ((await fake.call("GET", "/_control/requests?path_prefix=/v1/admin/refresh")) as { method: string; headers: Record<string, string> }[]).filter(
          (r) => r.method === "POST",
        ),
      (l) => l.length > 0,
      15_000,
    );
    const waited = Date.now() - started;
    console.log(`token refreshed ${waited} ms after sign-in, expiry ${expires_at}`);
    const auth = Object.entries(refreshes[0].headers).find(([k]) => k.toLowerCase() === "authorization")![1];
    expect(auth).toBe(`Bearer ${token}`);
    expect(waited).toBeLessThan(10_000);
    const fresh = await until("new token", () => storeToken(page), (t) => !!t && t !== token);
    expect(await page.evaluate(() => sessionStorage.getItem("zuvo.admin.token"))).toBe(fresh);
    await until(
      "stream with the new token",
      () => fake.call("GET", "/_control/requests?path_prefix=/v1/events") as Promise<{ target: string }[]>,
      (l) => l.some((r) => r.target === `/v1/events?token=${encodeURIComponent(fresh!)}`),
    );
    // Short-lived tokens must not make the page refresh in a loop.
    await new Promise((r) => setTimeout(r, 2000));
    const posts = ((await fake.call("GET", "/_control/requests?path_prefix=/v1/admin/refresh")) as { method: string }[]).filter((r) => r.method === "POST");
    expect(posts).toHaveLength(1);
  });

  it("reads the presence list on connect and sets the user's own status through the picker", async () => {
    const page = await openPage({
      forwardServerRequests: true,
      replies: {
        get_config: {
          ok: { account: { display_name: "Alice", sip_uri: "alice@zuvo.test", registrar_uri: "sip:127.0.0.1", auth_username: "alice", transport: "udp", reg_expiry: 3600 } },
        },
      },
    });
    const { token } = (await fake.call("POST", "/v1/auth/login", { sip_uri: "sip:alice@zuvo.test", password: "alice-pass" })) as { token: string };
    await fake.call("PUT", "/_control/state", { presence: { "sip:bob@zuvo.test": { sip_uri: "sip:bob@zuvo.test", status: "away", note: null } } });
    await connect(page, token, null);
    await until(
      "presence list",
      () => page.evaluate(() => (window as unknown as { __zuvoStores: { presenceStore: { getState(): { presenceMap: Record<string, { status: string }> } } } }).__zuvoStores.presenceStore.getState().presenceMap["sip:bob@zuvo.test"]?.status),
      (s) => s === "away",
    );
    const picker = page.getByTestId("presence-button");
    await until("connected picker", () => picker.getAttribute("title"), (t) => t === "Status: online");
    await picker.click();
    await page.getByRole("menuitem", { name: "Do Not Disturb" }).click();
    await until("own status", () => picker.getAttribute("title"), (t) => t === "Status: dnd");
    const puts = ((await fake.call("GET", "/_control/requests?path_prefix=/v1/presence")) as { method: string; body: string }[]).filter((r) => r.method === "PUT");
    expect(puts.map((r) => JSON.parse(r.body))).toEqual([{ status: "dnd", note: null }]);
    expect(await page.getByRole("menu").count()).toBe(0);
  });

  it("stacks toasts below each other and lets each expire after its own time", async () => {
    const page = await openPage();
    await page.evaluate(() => {
      const mock = (window as unknown as { __ZUVO_MOCK__: { emit(e: string, p: unknown): void } }).__ZUVO_MOCK__;
      mock.emit("sip://reg-state", { type: "registration_state", account_id: 0, state: "registered", reason: "<i>OK</i>" });
      mock.emit("zuvo://error", { type: "error", message: "PJSIP error: x (status=-1)" });
    });
    const toasts = page.locator("[data-toast-type]");
    await until("two toasts", () => toasts.count(), (n) => n === 2);
    await page.waitForTimeout(400);
    const [a, b] = [(await toasts.nth(0).boundingBox())!, (await toasts.nth(1).boundingBox())!];
    expect(await toasts.nth(0).getAttribute("data-toast-type")).toBe("success");
    expect(await toasts.nth(0).innerText()).toContain("<i>OK</i>");
    expect(b.y).toBeGreaterThanOrEqual(a.y + a.height + 7);
    expect(Math.round(a.x + a.width)).toBe(380 - 12);
    expect(Math.round(a.width)).toBe(280);
    expect(Math.round(a.y)).toBe(68);
    await until("success toast gone", () => toasts.count(), (n) => n === 1, 6000);
    expect(await toasts.nth(0).getAttribute("data-toast-type")).toBe("error");
    await page.locator("[data-toast-type=error] button[aria-label=Close]").click();
    await until("error toast closed", () => toasts.count(), (n) => n === 0, 3000);
  });
});
