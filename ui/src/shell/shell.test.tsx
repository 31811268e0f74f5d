import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockBridge } from "../native/mock";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { Tooltip } from "../components/Tooltip";
import { Avatar } from "../components/Avatar";
import { toast } from "../components/toast";
import { accountStore } from "../stores/accountStore";
import { callStore } from "../stores/callStore";
import { presenceStore } from "../stores/presenceStore";
import { serverStore } from "../stores/serverStore";
import { uiStore } from "../stores/uiStore";
import { useScreenHarness } from "../testing/screenHarness";
import { AppRoot } from "./AppRoot";
import { loadWorkspace } from "./MainLayout";
import { loadLaterTabs } from "./Workspace";
import { RING_REPEAT_MS, startRingTone } from "../services/ringTone";

// These tests are about the normal layout; the start-up sign-in has its own tests.
const startup = vi.hoisted(() => ({ signIn: vi.fn() }));
vi.mock("../services/startup", () => ({ runStartupSignIn: startup.signIn }));

const h = useScreenHarness({ fakeTimers: true });
// The screens' scripts are loaded once up front: these tests are about the layout, not about
// when a tab's script arrives.
beforeAll(async () => {
  await loadWorkspace();
  await loadLaterTabs();
});
let mock: MockBridge;
let host: HTMLDivElement;

beforeEach(() => {
  ({ mock, host } = h);
  startup.signIn.mockImplementation(async () => ({ showWizard: false }));
  // The sign-in starts once the first frame is out; here frames go out at once.
  vi.stubGlobal("requestAnimationFrame", (draw: FrameRequestCallback) => queueMicrotask(() => draw(0)));
  vi.stubGlobal(
    "EventSource",
    class {
      addEventListener() {}
      close() {}
    },
  );
  document.documentElement.className = "dark";
});
afterEach(() => vi.restoreAllMocks());

const render = (node: React.ReactNode) => h.render(node);
const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector<T>(sel);
const click = (el: Element | null) => act(() => (el as HTMLElement).click());
const key = (init: KeyboardEventInit, target: EventTarget = window) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });

describe("page shell", () => {
  it("draws the title bar at once while the start-up sign-in runs, on one settings read", async () => {
    mock.reply("get_config", { ok: { ui: { theme: "dark" } } });
    let finish: (r: { showWizard: boolean }) => void = () => {};
    startup.signIn.mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    await render(<AppRoot />);
    expect(q("[data-testid=titlebar]")).not.toBeNull();
    expect(q("[data-testid=navbar]")).toBeNull();
    expect(q("[data-testid=main]")).toBeNull();
    expect(mock.calls.filter((c) => c.cmd === "get_config")).toHaveLength(1);
    await expect(startup.signIn.mock.calls[0][0]).resolves.toEqual({ ui: { theme: "dark" } });
    await act(async () => {
      finish({ showWizard: false });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(q("[data-testid=navbar]")).not.toBeNull();
  });

  it("starts the sign-in after the first frame, and without one when the window draws none", async () => {
    startup.signIn.mockClear();
    await render(<AppRoot />);
    expect(startup.signIn).toHaveBeenCalledTimes(1);
    h.reset();
    startup.signIn.mockClear();
    vi.stubGlobal("requestAnimationFrame", () => 0); // a hidden window
    await render(<AppRoot />);
    expect(startup.signIn).not.toHaveBeenCalled();
    await h.settle(100);
    expect(startup.signIn).toHaveBeenCalledTimes(1);
  });

  it("raises the start-up sign-in's messages once the layout and its toasts are up, in either mode", async () => {
    for (const showWizard of [false, true]) {
      startup.signIn.mockImplementation(async () => ({ showWizard, notices: [{ type: "warning", title: "Account not registered" }] }));
      await render(<AppRoot key={String(showWizard)} />);
      expect(q(showWizard ? "[data-screen=OnboardingWizard]" : "[data-testid=navbar]")).not.toBeNull();
      expect(Array.from(host.querySelectorAll("[data-toast-type=warning]"), (t) => t.textContent)).toEqual(["Account not registered"]);
    }
  });

  it("starts dark, then takes the theme and the account from the settings", async () => {
    mock.reply("get_config", {
      ok: { ui: { theme: "light" }, account: { display_name: "Ann", sip_uri: "sip:ann@x", registrar_uri: "sip:x", auth_username: "ann", transport: "tls", reg_expiry: 3600 } },
    });
    expect(document.documentElement.className).toBe("dark");
    await render(<AppRoot />);
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(q("[data-testid=reg-label]")!.textContent).toBe("Ann");
    expect(mock.calls.filter((c) => c.cmd === "register_account")).toEqual([]);
    act(() => uiStore.getState().setTheme("dark"));
    expect(document.documentElement.className).toBe("dark");
  });

  it("shows the registration state, hides Admin unless the role is admin, and switches tabs", async () => {
    await render(<AppRoot />);
    expect(q("[data-testid=reg-label]")!.textContent).toBe("No Account");
    act(() => accountStore.getState().setRegState("registering"));
    expect(q("[data-testid=reg-dot]")!.className).toContain("animate-status-pulse");
    const tabs = () => Array.from(host.querySelectorAll("[data-tab]")).map((b) => b.textContent);
    expect(tabs()).toEqual(["Calls", "Chat", "People", "Files", "Recent", "Settings"]);
    act(() => serverStore.getState().setConnection("http://s", "t", null, "admin"));
    expect(tabs()).toContain("Admin");
    click(q("[data-tab=recent]"));
    expect(uiStore.getState().activeTab).toBe("recent");
    expect(q("[data-tab=recent]")!.getAttribute("aria-current")).toBe("page");
    expect(q("[data-screen=RecentView]")).not.toBeNull();
    act(() => serverStore.getState().disconnect());
    expect(tabs()).not.toContain("Admin");
  });

  it("the presence picker reads the user's own record with one sip: prefix and opens only while connected", async () => {
    await render(<AppRoot />);
    const button = () => q("[data-testid=presence-button]")!;
    expect(button().title).toBe("Server disconnected");
    click(button());
    expect(q("[role=menu]")).toBeNull();
    act(() => {
      accountStore.getState().setAccount({ displayName: "", sipUri: "ann@x", registrarUri: "", authUsername: "", transport: "udp" });
      serverStore.getState().setConnection("http://s", "t");
      presenceStore.getState().setPresence("sip:ann@x", { sip_uri: "sip:ann@x", status: "away" });
    });
    expect(button().title).toBe("Status: away");
    click(button());
    mock.reply("zuvo_server_request", { ok: { sip_uri: "sip:ann@x", status: "dnd", note: null } });
    await act(async () => {
      (Array.from(host.querySelectorAll("[role=menuitem]")).find((b) => b.textContent === "Do Not Disturb") as HTMLElement).click();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(q("[role=menu]")).toBeNull();
    expect(mock.calls.at(-1)!.args.input).toMatchObject({ method: "PUT", path: "/v1/presence", body: { status: "dnd", note: null } });
    expect(button().title).toBe("Status: dnd");
  });

  it("toasts stack in arrival order, expire after their durations, close on demand and show markup as text", async () => {
    await render(<AppRoot />);
    act(() => {
      toast({ type: "success", title: "<img src=x onerror=alert(1)>" });
      toast({ type: "error", title: "Err", description: "<b>bold</b>" });
      toast({ type: "info", title: "Short", duration: 1000 });
    });
    const shown = () => Array.from(host.querySelectorAll("[data-toast-type]")).map((t) => t.getAttribute("data-toast-type"));
    expect(shown()).toEqual(["success", "error", "info"]);
    expect(host.querySelector("[data-testid=toasts] img")).toBeNull();
    expect(host.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(host.textContent).toContain("<b>bold</b>");
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(shown()).toEqual(["success", "error"]);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(shown()).toEqual(["error"]);
    click(host.querySelector("[data-toast-type=error] button[aria-label=Close]"));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(shown()).toEqual([]);
  });

  it("shortcuts: Ctrl+, and Ctrl+D pick tabs even in a text field; call keys act only outside one", async () => {
    await render(<AppRoot />);
    const input = document.createElement("input");
    document.body.appendChild(input);
    key({ key: ",", ctrlKey: true }, input);
    expect(uiStore.getState().activeTab).toBe("settings");
    key({ key: "d", metaKey: true }, input);
    expect(uiStore.getState().activeTab).toBe("dialpad");

    await act(async () => {
      mock.emit("sip://incoming-call", { type: "incoming_call", call_id: 2, account_id: 0, caller_name: "Ann", caller_uri: "sip:ann@x" });
      await vi.advanceTimersByTimeAsync(0);
    });
    key({ key: "Escape" }, input);
    expect(callStore.getState().incomingCall?.id).toBe(2);
    key({ key: "Enter" });
    expect(mock.calls.filter((c) => c.cmd === "answer_call").map((c) => c.args)).toEqual([{ callId: 2 }]);
    expect(callStore.getState()).toMatchObject({ incomingCall: null, activeCallId: 2, sessions: [{ id: 2, state: "connected" }] });
    expect(q("[data-testid=navbar]")).toBeNull();

    key({ key: "m" });
    key({ key: "H" });
    expect(callStore.getState().sessions[0]).toMatchObject({ isMuted: true, isHeld: true, state: "on_hold" });
    act(() => callStore.getState().setRecording(2, true));
    key({ key: "Escape" });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(mock.calls.filter((c) => ["set_mute", "hold_call", "stop_recording", "hangup_call"].includes(c.cmd)).map((c) => [c.cmd, c.args])).toEqual([
      ["set_mute", { callId: 2, muted: true }],
      ["hold_call", { callId: 2 }],
      ["stop_recording", { callId: 2 }],
      ["hangup_call", { callId: 2 }],
    ]);
    expect(callStore.getState().sessions[0].state).toBe("terminated");
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(callStore.getState()).toMatchObject({ sessions: [], activeCallId: null });
    expect(q("[data-testid=navbar]")).not.toBeNull();
    input.remove();
  });

  it("rings while a call is incoming, restarts for a replacing call and stops when it is cleared", async () => {
    const contexts: { closed: boolean; bursts: number }[] = [];
    class FakeAudioContext {
      rec = { closed: false, bursts: 0 };
      currentTime = 0;
      destination = {};
      constructor() {
        contexts.push(this.rec);
      }
      get state() {
        return this.rec.closed ? "closed" : "running";
      }
      createGain() {
        const rec = this.rec;
        rec.bursts++;
        return { gain: { setValueAtTime() {}, linearRampToValueAtTime() {} }, connect() {} };
      }
      createOscillator() {
        return { frequency: { value: 0 }, connect() {}, start() {}, stop() {}, type: "" };
      }
      close() {
        this.rec.closed = true;
        return Promise.resolve();
      }
    }
    vi.stubGlobal("AudioContext", FakeAudioContext);
    await render(<AppRoot />);
    const ring = (id: number) =>
      act(async () => {
        mock.emit("sip://incoming-call", { type: "incoming_call", call_id: id, account_id: 0, caller_name: "", caller_uri: "sip:x@y" });
        await vi.advanceTimersByTimeAsync(0);
      });
    await ring(1);
    expect(contexts).toEqual([{ closed: false, bursts: 1 }]);
    await act(() => vi.advanceTimersByTimeAsync(RING_REPEAT_MS * 2));
    expect(contexts[0].bursts).toBe(3);
    await ring(2);
    expect(contexts).toEqual([
      { closed: true, bursts: 3 },
      { closed: false, bursts: 1 },
    ]);
    act(() => callStore.getState().setIncomingCall(null));
    await act(() => vi.advanceTimersByTimeAsync(RING_REPEAT_MS * 2));
    expect(contexts[1]).toEqual({ closed: true, bursts: 1 });
  });

  it("title bar buttons and a double click reach the window; a press and drag starts the move", async () => {
    await render(<AppRoot />);
    for (const label of ["Minimize", "Maximize", "Close"]) click(q(`[data-testid=titlebar] button[aria-label=${label}]`));
    const bar = q("[data-testid=titlebar]")!;
    act(() => {
      bar.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, clientX: 100, clientY: 10 }));
      bar.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: 101, clientY: 10 }));
    });
    expect(mock.windowOps.map((w) => w.op)).toEqual(["minimize", "toggle_maximize", "close"]);
    act(() => {
      bar.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: 110, clientY: 12 }));
      bar.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      bar.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    expect(mock.windowOps.map((w) => w.op).slice(3)).toEqual(["start_dragging", "toggle_maximize"]);
  });
});

describe("shared components", () => {
  it("the error boundary shows the crash panel and Try Again draws the content anew", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    function Flaky() {
      if (fail) throw new Error("kaboom");
      return <p>fine</p>;
    }
    await render(
      <ErrorBoundary>
        <Flaky />
      </ErrorBoundary>,
    );
    expect(host.textContent).toContain("Something went wrong");
    expect(host.textContent).toContain("kaboom");
    expect(console.error).toHaveBeenCalledWith("Zuvo UI crashed:", expect.any(Error), expect.anything());
    const retry = () => click(Array.from(host.querySelectorAll("button")).find((b) => b.textContent === "Try Again")!);
    retry();
    expect(host.textContent).toContain("Something went wrong");
    fail = false;
    retry();
    expect(host.textContent).toBe("fine");
  });

  it("a thrown non-error shows the fallback message", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Bad(): never {
      throw "plain";
    }
    await render(
      <ErrorBoundary>
        <Bad />
      </ErrorBoundary>,
    );
    expect(host.textContent).toContain("An unexpected error occurred.");
  });

  it("the tooltip shows 500 ms after the pointer enters and hides when it leaves", async () => {
    await render(
      <Tooltip content="Mute">
        <button type="button">m</button>
      </Tooltip>,
    );
    const anchor = host.firstElementChild!;
    act(() => anchor.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(q("[role=tooltip]")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(q("[role=tooltip]")!.textContent).toBe("Mute");
    act(() => anchor.dispatchEvent(new MouseEvent("mouseout", { bubbles: true })));
    expect(q("[role=tooltip]")).toBeNull();
  });

  it("the avatar is hidden from assistive technology and draws its gradient", async () => {
    await render(<Avatar name="abc" size="sm" />);
    const el = host.firstElementChild as HTMLElement;
    expect(el.getAttribute("aria-hidden")).toBe("true");
    expect(el.textContent).toBe("A");
    expect(el.style.width).toBe("40px");
    expect(el.style.backgroundImage.toLowerCase()).toContain("#22c55e");
  });
});

describe("ring tone bursts", () => {
  it("ramps 0 to 0.15 over 20 ms, holds to 0.78 s, falls to 0 at 0.8 s, with 440 and 480 Hz", () => {
    const ramps: [string, number, number][] = [];
    const freqs: number[] = [];
    const ctx = {
      state: "running",
      currentTime: 10,
      destination: {},
      createGain: () => ({
        gain: {
          setValueAtTime: (v: number, t: number) => ramps.push(["set", v, t]),
          linearRampToValueAtTime: (v: number, t: number) => ramps.push(["ramp", v, t]),
        },
        connect() {},
      }),
      createOscillator: () => {
        const o = { frequency: { value: 0 }, connect() {}, start() {}, stop: (t: number) => freqs.push(o.frequency.value * 1000 + (t - 10)) , type: "" };
        return o;
      },
      close: () => Promise.resolve(),
    };
    const stop = startRingTone(() => ctx as never);
    stop();
    expect(ramps.map(([k, v, t]) => [k, v, +(t - 10).toFixed(3)])).toEqual([
      ["set", 0, 0],
      ["ramp", 0.15, 0.02],
      ["set", 0.15, 0.78],
      ["ramp", 0, 0.8],
    ]);
    expect(freqs.map((f) => Math.round(f / 1000))).toEqual([440, 480]);
  });

  it("a context that starts suspended is resumed at the first ring and while it stays suspended", async () => {
    vi.useFakeTimers();
    let resumes = 0;
    const ctx = {
      state: "suspended" as string,
      currentTime: 0,
      destination: {},
      createGain: () => ({ gain: { setValueAtTime() {}, linearRampToValueAtTime() {} }, connect() {} }),
      createOscillator: () => ({ frequency: { value: 0 }, connect() {}, start() {}, stop() {}, type: "" }),
      resume: () => {
        resumes += 1;
        return resumes === 1 ? Promise.reject(new Error("not allowed")) : Promise.resolve();
      },
      close: () => Promise.resolve(),
    };
    const stop = startRingTone(() => ctx as never);
    expect(resumes).toBe(1);
    await vi.advanceTimersByTimeAsync(RING_REPEAT_MS);
    expect(resumes).toBe(2);
    ctx.state = "running";
    await vi.advanceTimersByTimeAsync(RING_REPEAT_MS);
    expect(resumes).toBe(2);
    stop();
    vi.useRealTimers();
  });
});
