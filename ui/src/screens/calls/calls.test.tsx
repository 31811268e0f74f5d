import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ToastItem } from "../../components/toast";
import type { MockBridge } from "../../native/mock";
import { subscribeSipEvents } from "../../services/sipEvents";
import { accountStore } from "../../stores/accountStore";
import { callStore, type CallSession } from "../../stores/callStore";
import { serverStore } from "../../stores/serverStore";
import { click, typeInto as type, useScreenHarness } from "../../testing/screenHarness";
import { CallScreen } from "./CallScreen";
import { defaultSipDomain } from "../../shared/sipDomain";
import { callTarget, formatCallTime, parkAddress, statusBadge } from "./callTarget";
import { DialPad } from "./DialPad";
import { IncomingCallSheet } from "./IncomingCallSheet";

const h = useScreenHarness({ fakeTimers: true });
let mock: MockBridge;
let host: HTMLDivElement;
let toasts: ToastItem[];

beforeEach(() => {
  ({ mock, host, toasts } = h);
  accountStore.getState().setAccount({ displayName: "Me", sipUri: "sip:me@pbx.test", registrarUri: "sip:pbx.test", authUsername: "me", transport: "udp" });
});

const render = (node: React.ReactNode) => h.render(node);
const settle = () => h.settle();
const q = <T extends HTMLElement = HTMLElement>(sel: string) => host.querySelector<T>(sel);
const byLabel = (label: string) => q<HTMLButtonElement>(`[aria-label="${label}"]`);
const byText = (text: string) =>
  Array.from(host.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent?.trim() === text) ?? null;
// Without a name: the call-control commands, leaving out the reads the event wiring makes.
const calls = (cmd?: string) =>
  mock.calls.filter((c) => (cmd ? c.cmd === cmd : !["zuvo_server_request", "get_config"].includes(c.cmd)));

function session(id: number, over: Partial<CallSession> = {}): CallSession {
  return {
    id,
    direction: "outbound",
    state: "connected",
    remoteUri: `sip:peer${id}@pbx.test`,
    remoteName: `Peer ${id}`,
    startTime: Date.now(),
    connectTime: Date.now(),
    isMuted: false,
    isHeld: false,
    isRecording: false,
    uid: 1000 + id,
    ...over,
  };
}
function activate(...list: CallSession[]) {
  act(() => {
    for (const s of list) callStore.getState().addSession(s);
    callStore.getState().setActiveCallId(list[0].id);
  });
}

describe("call target", () => {
  it.each([
    ["100", "sip:100@pbx.test", "100"],
    ["  100  ", "sip:100@pbx.test", "100"],
    ["alice@example.org", "sip:alice@example.org", "alice"],
    ["sip:bob@example.org", "sip:bob@example.org", "bob"],
    [" sip:bob@example.org;transport=tcp ", "sip:bob@example.org;transport=tcp", "bob"],
  ])("%j is called as %s, named %s", (text, uri, name) => {
    expect(callTarget(text)).toEqual({ ok: true, uri, name });
  });

  it.each(["100 200", "a<b@x", "b>@x", '"Bob" bob@x', "100\r\nVia: evil", "1\n00", "sip:a@x\tb", ""])(
    "%j is refused with a message",
    (text) => {
      const t = callTarget(text);
      expect(t.ok).toBe(false);
      expect(t.ok ? "" : t.error).toMatch(/./);
    },
  );

  it("bare numbers go to the account's own domain (with its port), or localhost without an account", () => {
    expect(defaultSipDomain()).toBe("pbx.test");
    accountStore.getState().setAccount({ ...accountStore.getState().account!, sipUri: "sip:me@pbx.test:5070;transport=tcp" });
    expect(defaultSipDomain()).toBe("pbx.test:5070");
    accountStore.getState().setAccount(null);
    expect(defaultSipDomain()).toBe("localhost");
    expect(callTarget("7").ok && callTarget("7")).toMatchObject({ uri: "sip:7@localhost" });
  });

  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [60, "01:00"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [36_061, "10:01:01"],
  ])("%i seconds read %s", (secs, text) => expect(formatCallTime(secs)).toBe(text));

  it("park addresses and status badges", () => {
    expect([0, 1, 2, 3, 98, 99].map((id) => parkAddress(id, "d"))).toEqual(
      ["sip:park-701@d", "sip:park-702@d", "sip:park-703@d", "sip:park-704@d", "sip:park-799@d", "sip:park-701@d"],
    );
    expect(statusBadge("dialing", false)).toEqual({ text: "Dialing...", tone: "accent" });
    expect(statusBadge("on_hold", true)).toEqual({ text: "On Hold — Consulting...", tone: "warning" });
    expect(statusBadge("on_hold", false).text).toBe("On Hold");
    expect(statusBadge("connected", false)).toEqual({ text: "Connected", tone: "success" });
    expect(statusBadge("early_media", false)).toEqual({ text: "Connected", tone: "accent" });
  });
});

describe("dial pad", () => {
  it("keys and backspace edit the field; the call button dials the target and keeps the text", async () => {
    await render(<DialPad />);
    const input = q<HTMLInputElement>("[data-testid=dial-input]")!;
    expect(byLabel("Make call")!.disabled).toBe(true);
    for (const k of ["1", "0", "0", "5"]) await click(q(`[data-key="${k}"]`));
    await click(byLabel("Backspace"));
    expect(input.value).toBe("100");
    await click(byLabel("Make call"));
    expect(calls()).toEqual([{ cmd: "make_call", args: { uri: "sip:100@pbx.test" } }]);
    expect(toasts.map((t) => [t.type, t.title])).toEqual([["info", "Calling 100..."]]);
    expect(input.value).toBe("100");
    expect(callStore.getState().sessions).toEqual([]); // the core reports the call, the pad adds none
    await click(byLabel("Clear input"));
    expect(input.value).toBe("");
    expect(byLabel("Clear input")).toBeNull();
  });

  it("the field keeps its text while the pad is away (a call screen, another tab)", async () => {
    await render(<DialPad />);
    for (const k of ["2", "0", "1"]) await click(q(`[data-key="${k}"]`));
    await click(byLabel("Make call"));
    await render(<CallScreen />);
    expect(q("[data-testid=dial-input]")).toBeNull();
    await render(<DialPad />);
    expect(q<HTMLInputElement>("[data-testid=dial-input]")!.value).toBe("201");
    await click(q('[data-key="#"]'));
    expect(q<HTMLInputElement>("[data-testid=dial-input]")!.value).toBe("201#");
  });

  it("blanks keep the button disabled; a target with forbidden characters never reaches the core", async () => {
    await render(<DialPad />);
    const input = q<HTMLInputElement>("[data-testid=dial-input]")!;
    type(input, "   ");
    expect(byLabel("Make call")!.disabled).toBe(true);
    type(input, "bob@x.org>;tag=1");
    await click(byLabel("Make call"));
    expect(calls("make_call")).toEqual([]);
    expect(toasts.map((t) => [t.type, t.title])).toEqual([["error", "Cannot call this address"]]);
  });

  it("a failed call toasts Call failed with the core's text", async () => {
    mock.reply("make_call", { err: "no account registered" });
    await render(<DialPad />);
    type(q<HTMLInputElement>("[data-testid=dial-input]")!, "sip:bob@x.org");
    await click(byLabel("Make call"));
    expect(calls("make_call")[0].args).toEqual({ uri: "sip:bob@x.org" });
    expect(toasts.at(-1)).toMatchObject({ type: "error", title: "Call failed", description: "no account registered" });
  });

  it("speed dials come from the server while connected and dial by the pad's rule", async () => {
    mock.reply("zuvo_server_request", () => [
      { code: "1", label: "Reception", destination: "100" },
      { code: "2", label: "", destination: "alice@x.org" },
      { code: "3", label: "Sales", destination: "sip:sales@x.org" },
      { code: "4", label: "Bad", destination: "200 300" },
    ]);
    await render(<DialPad />);
    expect(calls("zuvo_server_request")).toEqual([]);
    expect(q("[data-testid=speed-dials]")).toBeNull();
    act(() => serverStore.getState().setConnection("http://srv:8090", "tok"));
    await settle();
    expect(calls("zuvo_server_request")[0].args).toEqual({
      input: { base_url: "http://srv:8090", method: "GET", path: "/v1/speed-dials", token: "tok", body: null },
    });
    const chips = Array.from(host.querySelectorAll("[data-speed-dial]"));
    expect(chips.map((c) => c.textContent)).toEqual(["Reception", "2", "Sales", "Bad"]);

    for (const chip of chips) await click(chip);
    expect(calls("make_call").map((c) => c.args.uri)).toEqual(["sip:100@pbx.test", "sip:alice@x.org", "sip:sales@x.org"]);
    expect(toasts.map((t) => t.title)).toEqual(["Calling Reception...", "Calling 2...", "Calling Sales...", "Cannot call this address"]);
    expect(q<HTMLInputElement>("[data-testid=dial-input]")!.value).toBe("200 300");
  });

  it("a failed speed-dial fetch shows no row and no message", async () => {
    mock.reply("zuvo_server_request", { err: "503 Service Unavailable" });
    serverStore.getState().setConnection("http://srv:8090", "tok");
    await render(<DialPad />);
    expect(calls("zuvo_server_request")).toHaveLength(1);
    expect(q("[data-testid=speed-dials]")).toBeNull();
    expect(toasts).toEqual([]);
  });
});

describe("call screen", () => {
  it("mute, hold and resume, DTMF, record then end: the commands in order with their arguments", async () => {
    activate(session(2, { connectTime: Date.now() - 59_000 }));
    await render(<CallScreen />);
    expect(q("[data-testid=call-name]")!.textContent).toBe("Peer 2");
    expect(q("[data-testid=call-uri]")!.textContent).toBe("sip:peer2@pbx.test");
    expect(q("[data-testid=call-timer]")!.textContent).toBe("00:59");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(q("[data-testid=call-timer]")!.textContent).toBe("01:00");
    expect(q("[data-testid=call-status]")!.textContent).toBe("Connected");

    await click(byLabel("Mute"));
    expect(byLabel("Unmute")).not.toBeNull();
    await click(byLabel("Hold"));
    expect(q("[data-testid=call-status]")!.textContent).toBe("On Hold");
    expect(byLabel("Transfer")!.disabled).toBe(true);
    await click(byLabel("Resume"));
    expect(callStore.getState().sessions[0]).toMatchObject({ isMuted: true, isHeld: false, state: "connected" });

    await click(byLabel("Keypad"));
    await click(q('[data-dtmf="5"]'));
    await click(q('[data-dtmf="#"]'));
    await click(byLabel("Close keypad"));
    expect(q("[data-testid=dtmf-keypad]")).toBeNull();

    await click(byLabel("Record"));
    expect(q("[data-testid=recording-badge]")!.textContent).toBe("Recording");
    await click(byLabel("End call"));
    expect(callStore.getState().sessions[0].state).toBe("terminated");
    expect(calls()).toEqual([
      { cmd: "set_mute", args: { callId: 2, muted: true } },
      { cmd: "hold_call", args: { callId: 2 } },
      { cmd: "unhold_call", args: { callId: 2 } },
      { cmd: "send_dtmf", args: { callId: 2, digits: "5" } },
      { cmd: "send_dtmf", args: { callId: 2, digits: "#" } },
      { cmd: "start_recording", args: { callId: 2 } },
      { cmd: "stop_recording", args: { callId: 2 } },
      { cmd: "hangup_call", args: { callId: 2 } },
    ]);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(callStore.getState().sessions).toEqual([]);
    expect(host.textContent).toBe("");
  });

  it("recording is shown only once the core has started it", async () => {
    mock.reply("start_recording", { err: "no active call" });
    activate(session(1));
    await render(<CallScreen />);
    await click(byLabel("Record"));
    expect(q("[data-testid=recording-badge]")).toBeNull();
    expect(byLabel("Record")).not.toBeNull();
  });

  it("park sends the call to its slot and takes it away; a failed park keeps it", async () => {
    activate(session(2));
    mock.reply("blind_transfer", { err: "488" });
    await render(<CallScreen />);
    await click(byLabel("Park"));
    expect(toasts.map((t) => [t.type, t.title])).toEqual([["error", "Failed to park call"]]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(callStore.getState().sessions[0].state).toBe("connected");

    mock.reply("blind_transfer", { ok: null });
    await click(byLabel("Park"));
    expect(calls("blind_transfer").map((c) => c.args)).toEqual([
      { callId: 2, target: "sip:park-703@pbx.test" },
      { callId: 2, target: "sip:park-703@pbx.test" },
    ]);
    expect(toasts.at(-1)).toMatchObject({ type: "success", title: "Call parked in slot 703" });
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(callStore.getState().sessions).toEqual([]);
  });

  it("blind transfer completes a bare number and refuses a forbidden target", async () => {
    activate(session(4));
    await render(<CallScreen />);
    await click(byLabel("Transfer"));
    const field = q<HTMLInputElement>('[aria-label="Transfer target"]')!;
    expect(document.activeElement).toBe(field);
    expect(byText("Blind")!.disabled).toBe(true);
    await click(Array.from(host.querySelectorAll("button")).find((b) => b.textContent?.startsWith("Support Queue")) ?? null);
    expect(field.value).toBe("sip:support@zuvo.local");
    type(field, "200 <sip:x>");
    await click(byText("Blind"));
    expect(calls("blind_transfer")).toEqual([]);
    expect(q("[data-testid=transfer-panel]")).not.toBeNull();
    type(field, " 200 ");
    await click(byText("Blind"));
    expect(calls("blind_transfer").map((c) => c.args)).toEqual([{ callId: 4, target: "sip:200@pbx.test" }]);
    expect(q("[data-testid=transfer-panel]")).toBeNull();
    expect(callStore.getState().sessions).toHaveLength(1);
  });

  it("attended transfer: hold, consult, switch between the two, then join them", async () => {
    const off = await subscribeSipEvents();
    activate(session(1));
    await render(<CallScreen />);
    await click(byLabel("Transfer"));
    type(q<HTMLInputElement>('[aria-label="Transfer target"]')!, "300");
    await click(byText("Attended"));
    expect(calls().map((c) => [c.cmd, c.args])).toEqual([
      ["hold_call", { callId: 1 }],
      ["make_call", { uri: "sip:300@pbx.test" }],
    ]);
    expect(q("[data-testid=call-status]")!.textContent).toBe("On Hold — Consulting...");
    expect(q("[data-testid=call-switcher]")).toBeNull(); // one call so far
    expect(byText("Complete Transfer")).toBeNull();

    const state = (s: string) =>
      mock.emit("sip://call-state", { type: "call_state", call_id: 3, state: s, direction: "outbound", remote_uri: "sip:300@pbx.test", remote_name: "" });
    act(() => state("dialing"));
    expect(callStore.getState().activeCallId).toBe(3);
    const chips = () => Array.from(host.querySelectorAll<HTMLElement>("[data-call-chip]"));
    expect(chips().map((c) => [c.textContent, c.getAttribute("aria-current")])).toEqual([
      ["Peer 1", null],
      ["300", "true"],
    ]);
    // Not connected yet: nothing to join, the consultation stays.
    await click(byText("Complete Transfer"));
    expect(calls("attended_transfer")).toEqual([]);

    // Back to the first call and again to the consultation: each switch holds the other.
    act(() => state("connected"));
    await click(chips()[0]);
    expect(callStore.getState().activeCallId).toBe(1);
    await click(chips()[1]);
    expect(calls().slice(2).map((c) => [c.cmd, c.args.callId])).toEqual([
      ["hold_call", 3],
      ["unhold_call", 1],
      ["hold_call", 1],
      ["unhold_call", 3],
    ]);
    await click(byText("Complete Transfer"));
    expect(calls("attended_transfer").map((c) => c.args)).toEqual([{ callId: 1, targetCallId: 3 }]);
    expect(byText("Complete Transfer")).toBeNull();
    off();
  });
});

describe("incoming call sheet", () => {
  const ring = (call_id: number, caller_name = "Ann") =>
    mock.emit("sip://incoming-call", { type: "incoming_call", call_id, account_id: 0, caller_name, caller_uri: "sip:ann@pbx.test" });

  it("shows the caller; Accept answers and makes it the one connected, active call", async () => {
    const off = await subscribeSipEvents();
    await render(<IncomingCallSheet />);
    expect(q("[data-testid=incoming-sheet]")).toBeNull();
    act(() => ring(5, ""));
    expect(q("[data-testid=incoming-name]")!.textContent).toBe("Unknown");
    expect(q("[data-testid=incoming-uri]")!.textContent).toBe("sip:ann@pbx.test");
    expect(host.querySelectorAll("[data-ring]")).toHaveLength(3);
    await click(byLabel("Accept call"));
    expect(calls()).toEqual([{ cmd: "answer_call", args: { callId: 5 } }]);
    const st = callStore.getState();
    expect(st.incomingCall).toBeNull();
    expect(st.activeCallId).toBe(5);
    expect(st.sessions).toHaveLength(1);
    expect(st.sessions[0]).toMatchObject({ id: 5, state: "connected", direction: "inbound" });
    expect(st.sessions[0].connectTime).not.toBeNull();
    off();
  });

  it("accepting a call the wiring already tracks updates that session instead of adding one", async () => {
    const off = await subscribeSipEvents();
    await render(<IncomingCallSheet />);
    act(() => {
      ring(6);
      mock.emit("sip://call-state", { type: "call_state", call_id: 6, state: "ringing", direction: "inbound", remote_uri: "sip:ann@pbx.test", remote_name: "Ann" });
    });
    const tracked = callStore.getState().sessions[0];
    await click(byLabel("Accept call"));
    const { sessions } = callStore.getState();
    expect(sessions).toHaveLength(1);
    expect(sessions[0]).toMatchObject({ id: 6, uid: tracked.uid, state: "connected" });
    off();
  });

  it("Reject hangs up and closes the sheet", async () => {
    const off = await subscribeSipEvents();
    await render(<IncomingCallSheet />);
    act(() => ring(7));
    await click(byLabel("Reject call"));
    expect(calls()).toEqual([{ cmd: "hangup_call", args: { callId: 7 } }]);
    expect(q("[data-testid=incoming-sheet]")).toBeNull();
    expect(callStore.getState().sessions).toEqual([]);
    off();
  });
});
