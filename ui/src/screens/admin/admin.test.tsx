import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ToastItem } from "../../components/toast";
import type { MockBridge } from "../../native/mock";
import { serverStore } from "../../stores/serverStore";
import { click, settle, typeInto as type, useScreenHarness } from "../../testing/screenHarness";
import { AdminPanel, SESSION_EXPIRED } from "./AdminPanel";
import { SCORECARDS_NOT_REFRESHED } from "./QaTab";

const BASE = "http://adm.test";
const initial = serverStore.getState();
const screen = useScreenHarness({ fakeTimers: true });
type Reply = { status: number; body?: unknown } | Promise<{ status: number; body?: unknown }>;
type Route = (method: string, path: string, body: unknown, token: string | null) => Reply | undefined;

let mock: MockBridge;
let host: HTMLDivElement;
let toasts: ToastItem[];
let route: Route;
/** Every request either way: [how, method, path, token]. */
let seen: [string, string, string, string | null][];

const EMPTY_SNAPSHOT: Record<string, unknown> = {
  "/v1/users": [{ id: "u1", display_name: "Ann", sip_uri: "sip:ann@x", role: "admin" }],
  "/v1/sip/accounts": [],
  "/v1/sip/registrations": [],
  "/v1/sip/dialogs": [],
  "/v1/conferences": [],
  "/v1/calls": [],
  "/v1/media/config": {},
  "/v1/files": [],
  "/v1/routing/rules": [],
  "/v1/admin/audit": [],
  "/v1/sip/subscriptions": [],
  "/v1/sip/notifications": [],
  "/v1/presence": [],
};

function answer(method: string, path: string, body: unknown, token: string | null): Promise<{ status: number; body?: unknown }> {
  const r = route(method, path, body, token);
  if (r) return Promise.resolve(r);
  if (method === "GET" && path in EMPTY_SNAPSHOT) return Promise.resolve({ status: 200, body: EMPTY_SNAPSHOT[path] });
  if (method === "GET") return Promise.resolve({ status: 200, body: [] });
  return Promise.resolve({ status: 404, body: { error: `no route ${method} ${path}` } });
}

beforeEach(() => {
  ({ mock, host, toasts } = screen);
  sessionStorage.clear();
  seen = [];
  route = () => undefined;
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const path = url.slice(BASE.length);
    const auth = (init.headers as Record<string, string>).Authorization ?? null;
    const token = auth ? auth.replace(/^Bearer /, "") : null;
    seen.push(["direct", init.method ?? "GET", path, token]);
    const r = await answer(init.method ?? "GET", path, init.body ? JSON.parse(String(init.body)) : undefined, token);
    return new Response(r.body === undefined ? null : JSON.stringify(r.body), { status: r.status });
  });
  mock.reply("zuvo_server_request", async (args) => {
    const input = args.input as { method: string; path: string; token: string | null; body: unknown };
    seen.push(["core", input.method, input.path, input.token]);
    const r = await answer(input.method, input.path, input.body, input.token);
    // The core's answers: 204 is {"ok": true}, a failure is "{status} {reason}: {body}".
    if (r.status >= 300) throw new Error(`${r.status} Error: ${JSON.stringify(r.body ?? "")}`);
    return r.status === 204 ? { ok: true } : (r.body ?? null);
  });
});

const q = <T extends HTMLElement = HTMLElement>(sel: string) => host.querySelector<T>(sel);
const field = (label: string) => q<HTMLInputElement>(`[aria-label="${label}"]`)!;
const button = (t: string) => Array.from(host.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent?.trim() === t) ?? null;
async function submit(formLabel: string) {
  await act(async () => {
    q<HTMLFormElement>(`form[aria-label="${formLabel}"]`)!.requestSubmit();
    await vi.advanceTimersByTimeAsync(0);
  });
}
const stat = (label: string) => q(`[data-stat="${label}"]`)?.firstElementChild?.textContent;
const titles = () => toasts.map((t) => t.title);
const snapshotReads = () => seen.filter(([how, m, p]) => how === "direct" && m === "GET" && p === "/v1/users");

async function openSignedIn(token = "tok-a", tab?: string) {
  serverStore.getState().setConnection(BASE, token, "2030-01-01T00:00:00Z", "admin", "Ann");
  await screen.render(<AdminPanel />);
  if (tab) await click(q(`[data-admin-tab="${tab}"]`));
}

describe("console sign-in and session", () => {
  it("signs in, keeps the role and expiry in the store, reads the snapshot and shows the counters", async () => {
    route = (m, p, b) =>
      m === "POST" && p === "/v1/admin/login"
        ? (b as { password: string }).password === "pw"
          ? { status: 200, body: { token: "fresh", expires_at: "2031-01-01T00:00:00Z" } }
          : { status: 401, body: { error: "invalid username or password" } }
        : undefined;
    await screen.render(<AdminPanel />);
    expect(q("[data-screen=AdminSignIn]")).not.toBeNull();
    expect(field("Server URL").value).toBe("http://127.0.0.1:8080");
    expect(field("Username").value).toBe("admin");
    expect(field("Password").required).toBe(true);
    screen.reset();
    serverStore.setState({ ...initial, baseUrl: BASE }, true);
    await screen.render(<AdminPanel />);

    type(field("Password"), "bad");
    await click(button("Sign in"));
    expect(q("[data-screen=AdminSignIn]")!.textContent).toContain("invalid username or password");
    expect(titles()).toEqual(["invalid username or password"]);

    type(field("Password"), "pw");
    await click(button("Sign in"));
    expect(serverStore.getState()).toMatchObject({ token: "fresh", tokenExpiresAt: "2031-01-01T00:00:00Z", userRole: "admin", connected: true });
    expect(sessionStorage.getItem("zuvo.admin.token")).toBe("fresh");
    expect(q("[data-screen=AdminPanel]")).not.toBeNull();
    expect(stat("Users")).toBe("1");
    expect(titles()).toContain("Admin session started");
    // Becoming signed in leaves the store as it was: no wiped role or expiry.
    await settle();
    expect(serverStore.getState()).toMatchObject({ userRole: "admin", tokenExpiresAt: "2031-01-01T00:00:00Z" });
    expect(Array.from(host.querySelectorAll("[role=tab]")).map((t) => t.textContent)).toEqual([
      "Overview", "Users", "SIP", "Extensions", "Routing", "Ring Groups", "Queues", "IVR", "Hours", "Holidays", "Paging",
      "Media", "Calls", "CDR", "Agents", "Wallboard", "QA", "VIP", "Conferences", "Files", "Directory", "Audit",
    ]);
  });

  it("an expired token leads back to the sign-in card, from the snapshot or from a tab's request", async () => {
    await openSignedIn("tok-a", "agents");
    route = (_m, _p, _b, t) => (t === "tok-a" ? { status: 401, body: { error: "token expired" } } : undefined);
    await click(button("Refresh"));
    expect(q("[data-screen=AdminSignIn]")!.textContent).toContain(SESSION_EXPIRED);
    expect(sessionStorage.getItem("zuvo.admin.token")).toBeNull();

    // Through the core: the agents list of a fresh session is refused.
    screen.reset();
    route = (_m, p, _b, t) => (t === "tok-b" && p === "/v1/agents" ? { status: 401, body: { error: "token expired" } } : undefined);
    await openSignedIn("tok-b");
    expect(q("[data-screen=AdminPanel]")).not.toBeNull();
    await click(q('[data-admin-tab="agents"]'));
    expect(q("[data-screen=AdminSignIn]")!.textContent).toContain(SESSION_EXPIRED);
  });

  it("takes a newer store token only when it belongs to an administrator", async () => {
    await openSignedIn("tok-a");
    act(() => serverStore.getState().setConnection(BASE, "user-tok", null, "user", "Bob"));
    await click(button("Refresh"));
    expect(snapshotReads().at(-1)![3]).toBe("tok-a");
    act(() => serverStore.getState().disconnect());
    await click(button("Refresh"));
    expect(snapshotReads().at(-1)![3]).toBe("tok-a");
    act(() => serverStore.getState().setConnection(BASE, "admin-2", null, "admin", "Ann"));
    await settle();
    expect(snapshotReads().at(-1)![3]).toBe("admin-2");
    expect(sessionStorage.getItem("zuvo.admin.token")).toBe("admin-2");
  });

  it("reloads on the push event and every 30 s, and an older snapshot never overwrites a newer one", async () => {
    await openSignedIn();
    const first = snapshotReads().length;
    await act(async () => {
      window.dispatchEvent(new Event("zuvo:admin-refresh"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(snapshotReads().length).toBe(first + 1);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(snapshotReads().length).toBe(first + 2);

    let release!: (r: { status: number; body: unknown }) => void;
    const slow = new Promise<{ status: number; body: unknown }>((r) => (release = r));
    const users = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `u${i}`, display_name: `U${i}` }));
    route = (m, p) => (m === "GET" && p === "/v1/users" ? slow : undefined);
    await click(button("Refresh")); // slow, old
    route = (m, p) => (m === "GET" && p === "/v1/users" ? { status: 200, body: users(5) } : undefined);
    await act(async () => {
      window.dispatchEvent(new Event("zuvo:admin-refresh")); // fast, new
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(stat("Users")).toBe("5");
    await act(async () => {
      release({ status: 200, body: users(2) });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(stat("Users")).toBe("5");
  });

  it("a reply with missing lists and fields shows empty tables and dashes, never NaN", async () => {
    route = (m, p) => (m === "GET" && p === "/v1/calls" ? { status: 200, body: null } : m === "GET" && p === "/v1/sip/dialogs" ? { status: 200, body: [{ status: "ringing" }] } : undefined);
    await openSignedIn("tok-a", "calls");
    expect(stat("Calls")).toBe("0");
    expect(host.textContent).toContain("No active calls");
    expect(host.textContent).toContain("Active SIP Dialogs (1)");
    expect(host.textContent).not.toMatch(/NaN|undefined/);
  });
});

describe("console tabs", () => {
  it("a change answered 2xx without a body is a success; ids are percent-encoded in paths", async () => {
    route = (m, p) => {
      if (m === "GET" && p === "/v1/sip/accounts") return { status: 200, body: [{ username: "a/b@c", domain: "x y", enabled: true }] };
      if (m === "PUT" && p.startsWith("/v1/sip/accounts/")) return { status: 200 }; // 200 with no body at all
      if (m === "DELETE" && p.startsWith("/v1/sip/accounts/")) return { status: 204 };
      return undefined;
    };
    await openSignedIn("tok-a", "sip");
    await click(button("Disable"));
    await click(q('[aria-label="Delete SIP account"]'));
    expect(titles()).toEqual(["SIP account disabled", "SIP account deleted"]);
    expect(seen.filter(([, m]) => m !== "GET").map(([, m, p]) => `${m} ${p}`)).toEqual([
      "PUT /v1/sip/accounts/a%2Fb%40c/x%20y",
      "DELETE /v1/sip/accounts/a%2Fb%40c/x%20y",
    ]);
  });

  it.each([
    ["a plain id", "f1", "f1"],
    ["an id with a space", "greeting 1", "greeting%201"],
    ["an id with a slash", "ivr/main", "ivr%2Fmain"],
    ["a dot-dot id", "..", "%2E%2E"],
  ])("the IVR greeting player encodes %s once", async (_name, id, segment) => {
    route = (m, p) => (m === "GET" && p === "/v1/ivrs" ? { status: 200, body: [{ id: "i1", name: "Main", extension: "sip:8000", greeting_file_id: id, options: [] }] } : undefined);
    await openSignedIn("tok-a", "ivr");
    expect(q("tbody audio")!.getAttribute("src")).toBe(`${BASE}/v1/files/${segment}`);
  });

  it("Auto counts assigned extensions even while only unassigned ones are listed", async () => {
    const all = [
      { extension: "1001", user_id: "u1", destination_type: "user" },
      { extension: "1002", user_id: null, destination_type: "user" },
      { extension: "lobby", destination_type: "ivr" },
    ];
    route = (m, p) =>
      m === "GET" && p === "/v1/extensions" ? { status: 200, body: all } : m === "GET" && p === "/v1/extensions?unassigned=true" ? { status: 200, body: [all[1]] } : undefined;
    await openSignedIn("tok-a", "extensions");
    await click(q('[aria-label="Unassigned only"]'));
    expect(host.querySelectorAll("tbody tr").length).toBe(1);
    await click(button("Auto"));
    expect(field("Extension").value).toBe("1003");
  });

  it("a resource editor sends its defaults and extra values, and reads its list again", async () => {
    const made: unknown[] = [{ extension: "old" }];
    route = (m, p, b) => {
      if (p === "/v1/business-hours/old" && m === "DELETE") return made.shift(), { status: 204 };
      if (p !== "/v1/business-hours") return undefined;
      if (m === "POST") return made.push(b), { status: 201 };
      return { status: 200, body: [...made] };
    };
    await openSignedIn("tok-a", "hours");
    expect(host.querySelector("tbody")!.textContent).toContain("voicemail");
    type(field("Name"), "Office");
    await submit("Business Hours"); // the form check stops it: a destination is needed
    type(field("After Hours Destination"), "sip:vm@x");
    await submit("Business Hours");
    const day = { open: "09:00", close: "17:00" };
    expect(made[1]).toEqual({ name: "Office", timezone: "America/New_York", after_hours_destination: "sip:vm@x", schedule: { mon: day, tue: day, wed: day, thu: day, fri: day } });
    expect(host.querySelectorAll("tbody tr").length).toBe(2);
    expect(field("Name").value).toBe("");
    // A record without an id is deleted by its extension.
    await click(host.querySelector('tbody tr [aria-label="Delete"]'));
    expect(titles()).toEqual(["Business Hours created", "Deleted"]);
    expect(host.querySelectorAll("tbody tr").length).toBe(1);
  });

  it("a scorecard saved whose list cannot be read again says so and empties the form", async () => {
    let posted = 0;
    route = (m, p) => {
      if (p !== "/v1/qa/scorecards") return undefined;
      if (m === "POST") return posted++, { status: 201 };
      return posted ? { status: 503, body: { error: "busy" } } : { status: 200, body: [] };
    };
    await openSignedIn("tok-a", "qa");
    type(field("Call ID"), "c-1");
    type(field("Agent SIP URI"), "alice@x");
    type(field("Score"), "8");
    type(field("Max Score"), "0");
    await submit("New Scorecard");
    expect(posted).toBe(1);
    expect(toasts.map((t) => [t.type, t.title])).toEqual([
      ["success", "Scorecard saved"],
      ["warning", SCORECARDS_NOT_REFRESHED],
    ]);
    expect(field("Call ID").value).toBe("");
    expect(field("Max Score").value).toBe("0");
  });

  it("agent state changes and history go to the percent-encoded agent URI", async () => {
    route = (m, p) =>
      m === "GET" && p === "/v1/agents" ? { status: 200, body: [{ user_sip_uri: "sip:a/1@x", state: "available", skills: null }] } : m === "POST" ? { status: 200 } : undefined;
    await openSignedIn("tok-a", "agents");
    type(q<HTMLSelectElement>('[aria-label="Agent state"]')!, "break");
    await settle();
    await click(q("tbody tr"));
    const paths = seen.filter(([how, , p]) => how === "core" && p.includes("%")).map(([, m, p]) => `${m} ${p}`);
    expect(paths).toContain("POST /v1/agents/sip%3Aa%2F1%40x/transition");
    expect(paths).toContain("GET /v1/agents/sip%3Aa%2F1%40x/history");
    expect(host.textContent).toContain("Agent History — sip:a/1@x");
  });

  it("the wallboard drops a late poll and clears a queue's callers when their read fails", async () => {
    const board = (waiting: number, pct: number) => ({
      agents: { available: 1 },
      queues: [{ queue_id: "q/1", queue_name: "Sales", calls_waiting: waiting, sla_percentage: pct, sla_target: 80 }],
      agent_list: [],
    });
    let next: Reply = { status: 200, body: board(1, 90) };
    let callers: Reply = { status: 200, body: [{ caller_uri: "sip:c@x" }] };
    route = (_m, p) => (p === "/v1/wallboard" ? next : p === "/v1/queues/q%2F1/callers" ? callers : undefined);
    await openSignedIn("tok-a", "wallboard");
    expect(q("[data-testid=sla]")!.textContent).toBe("SLA: 90% / 80% target");
    expect(host.textContent).toContain("sip:c@x");

    let release!: (r: { status: number; body: unknown }) => void;
    next = new Promise((r) => (release = r));
    await act(() => vi.advanceTimersByTimeAsync(5000)); // slow poll
    next = { status: 200, body: board(1, 79.6) };
    callers = { status: 500, body: { error: "down" } };
    await act(() => vi.advanceTimersByTimeAsync(5000)); // newer poll
    expect(q("[data-testid=sla]")!.textContent).toBe("SLA: 80% / 80% target");
    expect(q("[data-testid=sla]")!.className).toContain("text-destructive");
    expect(host.textContent).not.toContain("sip:c@x");
    await act(async () => {
      release({ status: 200, body: board(1, 99) });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(q("[data-testid=sla]")!.textContent).toBe("SLA: 80% / 80% target");
  });

  it("the directory test colour follows ok, not the wording", async () => {
    let reply: unknown = { ok: false, message: "Bind was successful but search failed" };
    route = (m, p) => (p === "/v1/ldap/test" ? { status: 200, body: reply } : p === "/v1/ldap/config" && m === "GET" ? { status: 200, body: { enabled: true } } : undefined);
    await openSignedIn("tok-a", "directory");
    await click(button("Test Connection"));
    const result = () => q("[data-testid=directory-test-result]")!;
    expect([result().textContent, result().className.includes("text-destructive")]).toEqual(["Bind was successful but search failed", true]);
    reply = { ok: true };
    await click(button("Test Connection"));
    expect([result().textContent, result().className.includes("text-success")]).toEqual(["Connection successful", true]);
  });

  it("a failed list read is tried again after a growing pause until the server answers", async () => {
    let reads = 0;
    route = (m, p) =>
      m === "GET" && p === "/v1/cdrs?limit=200"
        ? ++reads < 3
          ? { status: 503, body: { error: "busy" } }
          : { status: 200, body: [{ caller_uri: "sip:a@x", duration_secs: 12, disposition: "answered" }] }
        : undefined;
    await openSignedIn("tok-a", "cdrs");
    expect([reads, host.textContent?.includes("No records")]).toEqual([1, true]);
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(reads).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(reads).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(3999));
    expect(reads).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(reads).toBe(3);
    expect(host.textContent).toContain("sip:a@x");
    expect(stat("Avg Duration (s)")).toBe("12");
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(reads).toBe(3);
  });

  it("a new IVR option takes the next unused key", async () => {
    await openSignedIn("tok-a", "ivr");
    const digits = () => Array.from(host.querySelectorAll<HTMLInputElement>('[aria-label="Digit"]')).map((i) => i.value);
    await click(button("+ Add option"));
    expect(digits()).toEqual(["1", "2", "0", "3"]);
    await click(host.querySelector("[data-ivr-option='0'] button"));
    await click(button("+ Add option"));
    expect(digits()).toEqual(["2", "0", "3", "1"]);
  });
});
