// Accessibility in Chromium: axe-core on every screen and overlay of the page, in the dark theme
// and, for the contrast of its texts, the light one. A finding of serious or critical impact
// fails. Each table below names a screen and how to reach it from the one before; the coverage
// checks fail when the page shows a tab, sub-tab or console tab that no table names, so a new
// screen gets checked from its first day.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { installMockBridge } from "../src/native/mock";
import { launchChromium } from "./support/chromium.mjs";
import { fakeCoreScript } from "./support/fake_core";
import { emit, openFakeCorePage, signedIn, suiteServers } from "./support/page_tools";
import { skipWizard } from "./support/wizard.mjs";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const servers = suiteServers();

interface Screen {
  /** Tabs are named as the page names them: "tab" or "tab/sub-tab"; other screens by what they are. */
  name: string;
  open(page: Page): Promise<void>;
  /** Leaves the screen again, for overlays. */
  close?(page: Page): Promise<void>;
}

interface Finding {
  rule: string;
  impact: string;
  help: string;
  nodes: string[];
}

/** The serious and critical findings on what the page shows now; `only` limits axe to those rules. */
async function audit(page: Page, only?: string[]): Promise<Finding[]> {
  if (!(await page.evaluate(() => "axe" in window))) {
    await page.evaluate(AXE);
    // Colours are read from computed styles: a transition still running after a theme switch
    // would show the old ones.
    await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; }" });
  }
  return page.evaluate(async (rules) => {
    const axe = (window as unknown as { axe: { run(ctx: unknown, opts: unknown): Promise<{ violations: { id: string; impact: string; help: string; nodes: { target: string[]; failureSummary: string }[] }[] }> } }).axe;
    const options = rules ? { runOnly: { type: "rule", values: rules } } : { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] } };
    const r = await axe.run(document, { ...options, resultTypes: ["violations"] });
    return r.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => ({ rule: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary}`) }));
  }, only ?? null);
}

type Stores = { uiStore: { getState(): { setTheme(t: string): void } } };
async function setTheme(page: Page, theme: "dark" | "light") {
  await page.evaluate((t) => (window as unknown as { __zuvoStores: Stores }).__zuvoStores.uiStore.getState().setTheme(t), theme);
  await page.waitForFunction((t) => document.documentElement.classList.contains(t), theme);
}

/** Everything axe finds on the screen in the dark theme, and the contrast in the light one. */
async function checkScreen(page: Page) {
  const dark = await audit(page);
  await setTheme(page, "light");
  const light = (await audit(page, ["color-contrast"])).map((f) => ({ ...f, rule: `${f.rule} (light theme)` }));
  await setTheme(page, "dark");
  expect([...dark, ...light]).toEqual([]);
}

/** Runs the table in order on one page; each screen is reached from where the one before left. */
function auditTable(table: () => Screen[], page: () => Page) {
  it.each(table().map((s) => [s.name, s] as const))("%s", async (_name, screen) => {
    await screen.open(page());
    try {
      await checkScreen(page());
    } finally {
      await screen.close?.(page());
    }
  });
}

const click = (selector: string) => async (page: Page) => page.locator(selector).first().click();
const button = (name: string) => async (page: Page) => page.getByRole("button", { name, exact: true }).click();
const shows = (selector: string) => async (page: Page) => page.locator(selector).first().waitFor();
const steps =
  (...s: ((page: Page) => Promise<unknown>)[]) =>
  async (page: Page) => {
    for (const f of s) await f(page);
  };

/** A tab of the tab bar, or one of its sub-tabs, once it has drawn (and shows `ready`, when given). */
const tab = (id: string, sub?: string, ready = "[data-testid=main] [data-screen]"): Screen => ({
  name: sub ? `${id}/${sub}` : id,
  open: steps(click(`[data-tab=${id}]`), ...(sub ? [click(`[data-subtab=${sub}]`)] : []), shows(ready)),
});

/** What the page offers to reach: the tab bar's tabs with their sub-tabs, or the console's tabs. */
async function reachable(page: Page): Promise<string[]> {
  const names: string[] = [];
  for (const id of await page.locator("[data-tab]").evaluateAll((els) => els.map((e) => e.getAttribute("data-tab")!))) {
    await page.locator(`[data-tab=${id}]`).click();
    await page.locator("[data-testid=main] [data-screen]").first().waitFor();
    const subs = await page.locator("[data-testid=main] [data-subtab]").evaluateAll((els) => els.map((e) => e.getAttribute("data-subtab")!));
    names.push(...(subs.length ? subs.map((s) => `${id}/${s}`) : [id]));
  }
  return names;
}

const ROOMS = [
  { room_id: "!team:m.test", name: "Team", is_direct: false, is_encrypted: true, last_message: "Standup at ten", last_message_sender: null, last_message_ts: 1_767_261_600_000, unread_count: 3, avatar_url: null },
  { room_id: "!bob:m.test", name: "Bob Example", is_direct: true, is_encrypted: false, last_message: null, last_message_sender: null, last_message_ts: null, unread_count: 0, avatar_url: null },
];

describe("the first-run wizard", () => {
  let browser: Awaited<ReturnType<typeof launchChromium>>;
  let page: Page;
  beforeAll(async () => {
    await servers.fake.call("POST", "/_control/reset");
    browser = await launchChromium({ reducedMotion: "reduce" });
    page = await openFakeCorePage(browser.context, servers.site.url);
  });
  afterAll(() => browser?.close());

  auditTable(
    () => [
      { name: "welcome", open: shows("[data-step=welcome]") },
      { name: "sign-in", open: steps(button("Get Started"), shows("[data-step=login]")) },
      { name: "done", open: steps(button("Skip"), shows("[data-step=done]")) },
    ],
    () => page,
  );
});

describe("the window's screens and overlays", () => {
  let browser: Awaited<ReturnType<typeof launchChromium>>;
  let page: Page;
  beforeAll(async () => {
    await servers.fake.call("POST", "/_control/reset");
    // Lists with rows in them: a row's buttons and links are checked too.
    const file = await servers.fake.call("POST", "/_control/files", { filename: "notes.txt", content_type: "text/plain", data_b64: "aGk=" });
    const now = new Date().toISOString();
    await servers.fake.call("PUT", "/_control/state", {
      voicemail: [{ id: "vm-1", caller_name: "Bob Example", caller_uri: "sip:bob@zuvo.test", duration_secs: 14, created_at: now, file_id: file.id, listened: false }],
      recordings: [{ id: "rec-1", caller_uri: "sip:alice@zuvo.test", callee_uri: "sip:bob@zuvo.test", duration_secs: 61, created_at: now, file_id: file.id }],
    });
    browser = await launchChromium({ reducedMotion: "reduce" });
    page = await browser.context.newPage();
    await page.addInitScript(fakeCoreScript(signedIn(servers.fake.url)));
    await page.addInitScript(
      `window.__ZUVO_MOCK__.reply("get_call_history", () => ${JSON.stringify([
        { id: 2, direction: "outbound", remote_uri: "sip:100@zuvo.test", remote_name: "Reception", start_time: now, duration_secs: 125, answered: true },
        { id: 1, direction: "inbound", remote_uri: "sip:bob@zuvo.test", remote_name: "Bob Example", start_time: now, duration_secs: 0, answered: false },
      ])});`,
    );
    await page.goto(servers.site.url);
    await page.locator("[data-testid=navbar]").waitFor();
  });
  afterAll(() => browser?.close());

  const SCREENS: Screen[] = [
    tab("dialpad"),
    tab("chat"),
    {
      name: "chat: room list",
      open: async (p) => {
        await emit(p, "matrix://auth-state", { type: "auth_state_changed", state: "logged_in", user_id: "@alice:m.test", display_name: null });
        await emit(p, "matrix://rooms", { type: "room_list_updated", rooms: ROOMS });
        await p.locator("[data-testid=room-row]").first().waitFor();
      },
    },
    {
      name: "chat: new conversation",
      open: steps(button("New conversation"), shows("[data-testid=new-conversation]")),
      close: button("New conversation"),
    },
    {
      name: "chat: conversation",
      open: async (p) => {
        const from = { type: "message", room_id: "!team:m.test", sender: "@bob:m.test", sender_name: "Bob", is_encrypted: true, is_own: false };
        await emit(p, "matrix://message", { ...from, event_id: "$1", body: "Standup at ten", msg_type: "text", timestamp: 1_767_261_600 });
        // Received media: a picture and a file, each with its Download control.
        await emit(p, "matrix://message", {
          ...from, event_id: "$2", body: "board.png", timestamp: 1_767_261_660,
          msg_type: { image: { url: "mxc://m.test/Board1", thumbnail_url: null, width: 64, height: 48 } },
        });
        await emit(p, "matrix://message", {
          ...from, event_id: "$3", body: "notes.pdf", timestamp: 1_767_261_720,
          msg_type: { file: { url: "mxc://m.test/Notes1", filename: "notes.pdf", size: 2048, mimetype: "application/pdf" } },
        });
        await p.locator('[data-testid=room-row][data-room-id="!team:m.test"]').click();
        await p.locator("[data-testid=message]").first().waitFor();
      },
    },
    tab("people", undefined, "[data-person]"),
    tab("files", undefined, "[data-server-file]"),
    tab("recent", "calls", "[data-call-record]"),
    tab("recent", "voicemail", "[data-voicemail]"),
    tab("recent", "recordings", "[data-recording]"),
    tab("settings", "account"),
    tab("settings", "calls"),
    tab("settings", "audio"),
    tab("settings", "network"),
    tab("settings", "server"),
    tab("settings", "notifications"),
    tab("settings", "about"),
    {
      name: "presence menu",
      open: steps(click("[data-testid=presence-button]"), shows("[role=menu]")),
      close: async (p) => {
        await p.evaluate(() => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
      },
    },
    {
      name: "launcher",
      open: async (p) => {
        await p.keyboard.press("Control+k");
        await p.locator('[role=dialog][aria-label="Command launcher"]').waitFor();
      },
      close: async (p) => p.keyboard.press("Escape"),
    },
    {
      name: "message search",
      open: async (p) => {
        await p.keyboard.press("Control+f");
        await p.locator('[role=dialog][aria-label="Message search"]').waitFor();
      },
      close: async (p) => p.keyboard.press("Escape"),
    },
    {
      name: "incoming-call sheet",
      open: async (p) => {
        await emit(p, "sip://incoming-call", { type: "incoming_call", call_id: 0, account_id: 0, caller_name: "Bob Example", caller_uri: "sip:bob@zuvo.test" });
        await p.locator("[data-testid=incoming-sheet]").waitFor();
      },
      close: async (p) => {
        await emit(p, "sip://call-state", { type: "call_state", call_id: 0, state: "terminated", direction: "inbound", remote_uri: "sip:bob@zuvo.test", remote_name: "Bob Example" });
        await p.locator("[data-testid=incoming-sheet]").waitFor({ state: "detached" });
      },
    },
    {
      name: "call screen",
      open: async (p) => {
        await emit(p, "sip://call-state", { type: "call_state", call_id: 1, state: "connected", direction: "outbound", remote_uri: "sip:carol@zuvo.test", remote_name: "Carol" });
        await p.locator("[data-screen=CallScreen]").waitFor();
      },
    },
    { name: "call screen: keypad", open: steps(click('[aria-label="Keypad"]'), shows("[data-dtmf]")), close: click('[aria-label="Close keypad"]') },
    {
      name: "call screen: transfer",
      open: steps(click('[aria-label="Transfer"]'), shows("[data-testid=transfer-panel]")),
      close: async (p) => {
        await emit(p, "sip://call-state", { type: "call_state", call_id: 1, state: "terminated", direction: "outbound", remote_uri: "sip:carol@zuvo.test", remote_name: "Carol" });
        await p.locator("[data-screen=CallScreen]").waitFor({ state: "detached" });
      },
    },
  ];

  auditTable(() => SCREENS, () => page);

  it("the table names every tab and sub-tab the window offers", async () => {
    const named = new Set(SCREENS.map((s) => s.name));
    expect((await reachable(page)).filter((n) => !named.has(n))).toEqual([]);
  });
});

describe("the Admin console", () => {
  let browser: Awaited<ReturnType<typeof launchChromium>>;
  let page: Page;
  // The console is laid out for a maximised window.
  beforeAll(async () => {
    await servers.fake.call("POST", "/_control/reset");
    browser = await launchChromium({ width: 1100, height: 800, reducedMotion: "reduce" });
    page = await browser.context.newPage();
    await page.addInitScript(`(${installMockBridge.toString()})(window, ${JSON.stringify({ forwardServerRequests: true })});`);
    await page.goto(servers.site.url);
    await skipWizard(page);
    await page.evaluate(
      (url) =>
        (window as unknown as { __zuvoStores: { serverStore: { setState(s: Record<string, unknown>): void } } }).__zuvoStores.serverStore.setState({
          baseUrl: url,
          userRole: "admin",
        }),
      servers.fake.url,
    );
    await page.locator("[data-tab=admin]").click();
  });
  afterAll(() => browser?.close());

  const CONSOLE_TABS = [
    "overview", "users", "sip", "extensions", "routing", "ring_groups", "queues", "ivr", "hours", "holidays", "paging",
    "media", "calls", "cdrs", "agents", "wallboard", "qa", "vip", "conferences", "files", "directory", "audit",
  ];
  const SCREENS: Screen[] = [
    { name: "sign-in card", open: shows("[data-screen=AdminSignIn]") },
    ...CONSOLE_TABS.map((id, i) => ({
      name: id,
      open: steps(
        ...(i === 0
          ? [
              async (p: Page) => p.getByLabel("Password").fill("admin"),
              button("Sign in"),
              shows("[data-screen=AdminPanel]"),
            ]
          : []),
        click(`[data-admin-tab="${id}"]`),
        // Each tab reads its list when shown, from the fake server on loopback: let it settle.
        async (p: Page) => p.waitForTimeout(300),
      ),
    })),
  ];

  auditTable(() => SCREENS, () => page);

  it("the table names every console tab", async () => {
    const shown = await page.locator("[data-admin-tab]").evaluateAll((els) => els.map((e) => e.getAttribute("data-admin-tab")!));
    expect(shown.filter((id) => !CONSOLE_TABS.includes(id))).toEqual([]);
  });
});
