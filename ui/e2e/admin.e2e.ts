import { writeFile } from "node:fs/promises";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installMockBridge } from "../src/native/mock";
import { launchChromium } from "./support/chromium.mjs";
import { artifacts, suiteServers, until } from "./support/page_tools";
import { decodePng, hex } from "./support/png.mjs";
import { skipWizard } from "./support/wizard.mjs";

const servers = suiteServers();
let browser: Awaited<ReturnType<typeof launchChromium>>;

// The console is laid out for a maximised window: the tests use a wide one.
beforeAll(async () => {
  browser = await launchChromium({ width: 1100, height: 800 });
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  await servers.fake.call("POST", "/_control/reset");
  for (const p of browser.context.pages()) await p.close();
});

type Stores = { serverStore: { getState(): Record<string, unknown>; setState(s: Record<string, unknown>): void } };
const storeState = (page: Page) => page.evaluate(() => (window as unknown as { __zuvoStores: Stores }).__zuvoStores.serverStore.getState());

/** The page past the wizard, the core's server calls served by the fake server, the Admin tab open. */
async function openAdmin(): Promise<Page> {
  const page = await browser.context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e));
  await page.addInitScript(`(${installMockBridge.toString()})(window, ${JSON.stringify({ forwardServerRequests: true })});`);
  await page.goto(servers.site.url);
  await skipWizard(page);
  // An administrator's page that has not signed in to the console yet.
  await page.evaluate((url) => (window as unknown as { __zuvoStores: Stores }).__zuvoStores.serverStore.setState({ baseUrl: url, userRole: "admin" }), servers.fake.url);
  await page.locator("[data-tab=admin]").click();
  return page;
}

async function signIn(page: Page, password = "admin") {
  await page.getByLabel("Password").fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.locator("[data-screen=AdminPanel]").waitFor();
}

const adminToken = async () => (await servers.fake.call("POST", "/v1/admin/login", { username: "admin", password: "admin" })).token as string;
async function serverList(path: string): Promise<Record<string, unknown>[]> {
  const res = await fetch(servers.fake.url + path, { headers: { Authorization: `Bearer ${await adminToken()}` } });
  return (await res.json()) as Record<string, unknown>[];
}
const counter = (page: Page, label: string) => page.locator(`[data-stat="${label}"] > div`).first().textContent();
const tab = (page: Page, id: string) => page.locator(`[data-admin-tab="${id}"]`).click();
const toast = (page: Page, title: string) => page.getByText(title, { exact: true }).first().waitFor();

/** A screenshot written for CI, checked to be drawn and to show the expected headings. */
async function keepScreenshot(page: Page, name: string, headings: string[]) {
  await page.evaluate(() => document.fonts.ready);
  const png = await page.screenshot();
  await writeFile(`${artifacts}admin-${name}.png`, png);
  const img = decodePng(png);
  const colours = new Set<string>();
  for (let y = 0; y < img.height; y += 4) for (let x = 0; x < img.width; x += 4) colours.add(hex(img.at(x, y)));
  expect(colours.size).toBeGreaterThan(20);
  for (const h of headings) expect(await page.getByText(h, { exact: true }).first().isVisible()).toBe(true);
}

describe("the Admin tab in Chromium against the fake Zuvo server", () => {
  it("signs in, keeps the role and expiry, reads the snapshot, and reloads when a user is created elsewhere", async () => {
    const page = await openAdmin();
    await page.getByText("Sign in to manage backend resources.").waitFor();
    await keepScreenshot(page, "sign-in", ["Admin", "Sign in"]);
    await page.getByLabel("Password").fill("wrong");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.locator("[data-screen=AdminSignIn] >> text=invalid username or password").waitFor();

    await signIn(page);
    await toast(page, "Admin session started");
    await until("the snapshot", () => counter(page, "Users"), (v) => v === "3");
    const s = await storeState(page);
    expect(s).toMatchObject({ userRole: "admin", connected: true });
    expect(typeof s.tokenExpiresAt).toBe("string");
    expect(await page.locator("[data-tab=admin]").count()).toBe(1);
    await keepScreenshot(page, "overview", ["User presence", "Recent registrations", "Active routing", "Active subscriptions"]);

    // Someone else provisions a user: the push event reloads the snapshot at once.
    await until("the push stream", () => servers.fake.call("GET", "/_control/streams"), (v: { count: number }) => v.count === 1);
    await fetch(`${servers.fake.url}/v1/users`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${await adminToken()}` },
      body: JSON.stringify({ display_name: "Eve", sip_uri: "sip:eve@zuvo.test" }),
    });
    await until("the new counter", () => counter(page, "Users"), (v) => v === "4");
  });

  it("round trips every kind of editor: snapshot form, generic editor, extensions and users", async () => {
    const page = await openAdmin();
    await signIn(page);

    // Routing (direct requests, snapshot reload): create, disable, delete.
    await tab(page, "routing");
    await page.getByLabel("Name").fill("Night");
    await page.getByLabel("Target").fill("sip:vm@zuvo.test");
    await page.getByRole("button", { name: "Add route" }).click();
    await toast(page, "Routing rule created");
    await page.getByRole("cell", { name: "Night" }).waitFor();
    expect(await serverList("/v1/routing/rules")).toMatchObject([{ name: "Night", priority: 100, enabled: true, source_pattern: "*", destination_pattern: "sip:*" }]);
    await page.getByRole("button", { name: "Disable" }).click();
    await toast(page, "Routing rule disabled");
    expect((await serverList("/v1/routing/rules"))[0].enabled).toBe(false);
    await page.getByRole("button", { name: "Delete route" }).click();
    await toast(page, "Routing rule removed");
    await until("no rules", () => serverList("/v1/routing/rules"), (l) => l.length === 0);
    await page.getByRole("cell", { name: "Night" }).waitFor({ state: "detached" });

    // Holidays (the generic editor, through the core): create, list, delete.
    await tab(page, "holidays");
    await page.getByLabel("Name").fill("New Year");
    await page.getByLabel("Date (YYYY-MM-DD)").fill("2027-01-01");
    await page.getByLabel("Destination").fill("sip:closed@zuvo.test");
    await page.getByRole("button", { name: "Create" }).click();
    await toast(page, "Holidays created");
    await page.getByRole("cell", { name: "New Year" }).waitFor();
    expect(await serverList("/v1/holidays")).toMatchObject([{ name: "New Year", recurring: false }]);
    await keepScreenshot(page, "holidays", ["Holidays", "New Year"]);
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await toast(page, "Deleted");
    await page.getByRole("cell", { name: "New Year" }).waitFor({ state: "detached" });

    // Extensions: create on a suggested number, assign, unassign, delete.
    await tab(page, "extensions");
    await page.getByRole("button", { name: "Auto" }).click();
    expect(await page.getByLabel("Extension", { exact: true }).inputValue()).toBe("1001");
    await page.getByLabel("Type").selectOption("voicemail");
    await page.getByLabel("Destination (SIP URI)").fill("sip:vm@zuvo.test");
    await page.getByLabel("Label").fill("Mailbox");
    await page.getByRole("button", { name: "Create" }).click();
    await toast(page, "Extension created");
    await page.getByLabel("Type").selectOption("user");
    await page.getByRole("button", { name: "Auto" }).click();
    expect(await page.getByLabel("Extension", { exact: true }).inputValue()).toBe("1002");
    await page.getByLabel("Label").fill("Desk");
    await page.getByRole("button", { name: "Create" }).click();
    await toast(page, "Extension created");
    await page.getByText("Unassigned", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Assign", exact: true }).click();
    await page.getByLabel("Assign to user").selectOption({ label: "Bob Example" });
    // The row's own button and the one beside the choice: the first confirms.
    await page.getByRole("button", { name: "Assign", exact: true }).first().click();
    await toast(page, "Extension assigned");
    await page.getByRole("cell", { name: "Bob Example" }).waitFor();
    await page.getByRole("button", { name: "Unassign" }).click();
    await toast(page, "Extension unassigned");
    await page.locator("tbody tr", { hasText: "1002" }).getByRole("button", { name: "Delete" }).click();
    await toast(page, "Extension deleted");
    await until("one extension left", () => serverList("/v1/extensions"), (l) => l.length === 1 && l[0].extension === "1001");

    // Users: provision with a suggested extension, promote, delete.
    await tab(page, "users");
    await page.getByLabel("Display name").fill("Dana Desk");
    await page.getByLabel("Password").fill("dana-pass");
    await page.getByRole("button", { name: "Suggest" }).click();
    expect(await page.getByLabel("Extension number").inputValue()).toBe("1002");
    await page.getByLabel("SIP domain").fill("zuvo.test");
    await page.getByRole("button", { name: "Provision", exact: true }).click();
    await toast(page, "User provisioned");
    const row = page.locator("tbody tr", { hasText: "Dana Desk" });
    await row.getByText("1002", { exact: true }).waitFor();
    await row.getByRole("button", { name: "Promote" }).click();
    await toast(page, "Dana Desk is now admin");
    await row.getByRole("button", { name: "Demote" }).waitFor();
    await keepScreenshot(page, "users", ["Users", "Dana Desk"]);
    await row.getByRole("button", { name: "Delete user" }).click();
    await toast(page, "User deleted");
    await row.waitFor({ state: "detached" });
    expect((await serverList("/v1/users")).map((u) => u.display_name)).not.toContain("Dana Desk");
    // Every change was audited, and the Audit tab shows it.
    await tab(page, "audit");
    await page.getByRole("cell", { name: "DELETE /v1/users" }).waitFor();
  });

  it("an IVR with an uploaded greeting, and the directory settings saved and tested", async () => {
    const page = await openAdmin();
    await signIn(page);
    await tab(page, "ivr");
    await page.getByLabel("Name").fill("Main menu");
    await page.getByLabel("Extension (e.g. 8000@pbx.example.com)").fill("8000");
    await page.getByRole("button", { name: "Upload Audio" }).click();
    await page.getByLabel("Greeting audio").setInputFiles({ name: "greet.wav", mimeType: "audio/wav", buffer: Buffer.from("RIFF....WAVE") });
    await toast(page, "Uploaded: greet.wav");
    await page.locator("[data-ivr-option='0']").getByLabel("Destination").fill("sales");
    await page.getByRole("button", { name: "+ Add option" }).click();
    expect(await page.locator("[data-ivr-option='3']").getByLabel("Digit").inputValue()).toBe("3");
    await page.getByRole("button", { name: "Create IVR" }).click();
    await toast(page, "IVR created");
    await page.getByText("Audio", { exact: true }).waitFor();
    const [ivr] = await serverList("/v1/ivrs");
    const files = await serverList("/v1/files");
    expect(files.map((f) => f.filename)).toEqual(["greet.wav"]);
    expect(ivr).toMatchObject({
      name: "Main menu",
      extension: "sip:8000",
      greeting_text: `[audio:${files[0].id}]`,
      greeting_file_id: files[0].id,
      timeout_destination: null,
      options: [{ digit: "1", label: "Sales", destination: "sip:sales", destination_type: "ring_group" }],
    });
    await keepScreenshot(page, "ivr", ["IVR / Auto-Attendant", "Main menu"]);
    await page.getByRole("button", { name: "Delete IVR" }).click();
    await toast(page, "IVR deleted");
    await until("no IVRs", () => serverList("/v1/ivrs"), (l) => l.length === 0);

    await tab(page, "directory");
    await page.getByLabel("Enable Directory Integration").check();
    await page.getByLabel("Base DN").fill("dc=zuvo,dc=test");
    await page.getByRole("button", { name: "Save Configuration" }).click();
    await toast(page, "Directory configuration saved");
    const saved = (await serverList("/v1/ldap/config")) as unknown as Record<string, unknown>;
    expect(saved).toMatchObject({ enabled: true, base_dn: "dc=zuvo,dc=test", server_url: "ldap://ldap.example.com:389", admin_group: "" });
    await page.getByRole("button", { name: "Test Connection" }).click();
    const result = page.locator("[data-testid=directory-test-result]");
    await until("the test result", () => result.textContent(), (t) => t === "Connection successful");
    expect(await result.getAttribute("class")).toContain("text-success");
  });

  it("the wallboard polls every 5 s and a slow old reply never overwrites a newer one", async () => {
    const board = (pct: number, waiting = 0) => ({
      agents: { available: 2, on_call: 1, wrap_up: 0, on_break: 0, offline: 3 },
      queues: [{ queue_id: "q1", queue_name: "Sales", calls_waiting: waiting, calls_active: 1, agents_available: 2, longest_wait_secs: 12, calls_answered: 7, calls_abandoned: 1, sla_percentage: pct, sla_target: 80 }],
      agent_list: [{ user_sip_uri: "sip:alice@zuvo.test", display_name: "Alice", role: "agent", state: "available", total_calls: 4 }],
    });
    await servers.fake.call("PUT", "/_control/state", { wallboard: board(90, 1), queue_callers: { q1: [{ caller_uri: "sip:caller@x", entered_at: new Date().toISOString() }] } });
    const page = await openAdmin();
    await signIn(page);
    await tab(page, "wallboard");
    const sla = page.locator("[data-testid=sla]");
    await until("first board", () => sla.textContent(), (t) => t === "SLA: 90% / 80% target");
    await page.getByText("sip:caller@x").waitFor();
    await keepScreenshot(page, "wallboard", ["Agent Status", "Callers in Queue", "Sales"]);

    // The next poll is answered late with an old board; the one after it with the new one.
    await servers.fake.call("POST", "/_control/fail", { path: "/v1/wallboard", status: 200, body: board(10), delay_ms: 7000, count: 1 });
    await servers.fake.call("PUT", "/_control/state", { wallboard: board(79.6) });
    const late = page.waitForResponse((r) => r.url().endsWith("/v1/wallboard") && r.request().timing().startTime > 0 && r.status() === 200, { timeout: 20_000 });
    await until("the newer board", () => sla.textContent(), (t) => t === "SLA: 80% / 80% target", 15_000);
    expect(await sla.getAttribute("class")).toContain("text-destructive");
    // Wait for the late reply itself to land, then check it changed nothing.
    for (;;) {
      const r = await late;
      if ((await r.text()).includes('"sla_percentage": 10')) break;
    }
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(await sla.textContent()).toBe("SLA: 80% / 80% target");
    const polls = ((await servers.fake.call("GET", "/_control/requests?path_prefix=/v1/wallboard")) as unknown[]).length;
    expect(polls).toBeGreaterThanOrEqual(3);
  });

  it("a QA scorecard is sent with its numbers, listed and counted", async () => {
    const page = await openAdmin();
    await signIn(page);
    await tab(page, "qa");
    await page.getByLabel("Call ID").fill("call-7");
    await page.getByLabel("Agent SIP URI").fill("alice@zuvo.test");
    await page.getByLabel("Score", { exact: true }).fill("8");
    await page.getByLabel("Max Score").fill("10");
    await page.getByRole("button", { name: "Score" }).click();
    await toast(page, "Scorecard saved");
    await page.getByText("8/10").waitFor();
    expect(await counter(page, "Avg Score %")).toBe("80");
    expect(await serverList("/v1/qa/scorecards")).toMatchObject([
      { call_id: "call-7", agent_uri: "sip:alice@zuvo.test", scores: {}, total_score: 8, max_score: 10, comments: "" },
    ]);
    await keepScreenshot(page, "qa", ["New Scorecard", "Recent Scorecards"]);
  });

  it("an expired token leads back to the sign-in card", async () => {
    await servers.fake.call("POST", "/_control/config", { token_ttl_secs: 2 });
    const page = await openAdmin();
    await signIn(page);
    // Wait until the token the console holds is refused by the server.
    await until(
      "the token to expire",
      async () => (await fetch(`${servers.fake.url}/v1/presence`, { headers: { Authorization: `Bearer ${(await storeState(page)).token}` } })).status,
      (st) => st === 401,
    );
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByText("Your administrator session has expired. Sign in again.").waitFor();
    expect(await page.evaluate(() => sessionStorage.getItem("zuvo.admin.token"))).toBeNull();
    await servers.fake.call("POST", "/_control/config", { token_ttl_secs: 3600 });
    await signIn(page);
    await until("the snapshot", () => counter(page, "Users"), (v) => v === "3");
  });
});
