// The launcher and message search as the window holds them: opened, closed and driven from the
// keyboard through the window's key handler.
import { useEffect, useState } from "react";
import { describe, expect, it } from "vitest";
import { CommandLauncher } from "../screens/launcher/CommandLauncher";
import { NAVIGATION_ENTRIES } from "../screens/launcher/launcherEntries";
import { MessageSearch } from "../screens/launcher/MessageSearch";
import type { DirectoryUser } from "../shared/directory";
import { callStore, chatStore, presenceStore, uiStore } from "../stores";
import { click, connectServer, press, serveRequests, typeInto, useScreenHarness } from "../testing/screenHarness";
import { handleShortcut } from "./shortcuts";

const h = useScreenHarness({ fakeTimers: true });

const user = (id: string, name: string, sip = `sip:${id}@zuvo.test`): DirectoryUser => ({ id, display_name: name, sip_uri: sip, matrix_user_id: null });
const labels = () => Array.from(h.host.querySelectorAll("[data-entry]")).map((e) => e.textContent?.replace(/(Contacts|Navigation)$/, ""));
const selected = () => h.host.querySelector('[aria-selected="true"]')?.getAttribute("data-entry");

/** The two overlays as the main layout holds them, with the window's key handler. */
function Shell() {
  const [launcher, setLauncher] = useState(false);
  const [search, setSearch] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleShortcut(e, { openLauncher: () => setLauncher(true), openSearch: () => setSearch(true) });
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <>
      <CommandLauncher open={launcher} onClose={() => setLauncher(false)} />
      <MessageSearch open={search} onClose={() => setSearch(false)} />
    </>
  );
}

describe("the launcher and search from the keyboard", () => {
  it("fetches contacts when opened, moves the selection, narrows it, calls and navigates", async () => {
    connectServer();
    presenceStore.getState().setPresence("sip:b@zuvo.test", { sip_uri: "sip:b@zuvo.test", status: "away" });
    serveRequests(h.mock, { "GET /v1/users": [user("a", "Ann"), user("b", "Bea"), user("x", "No Uri", "")] });
    await h.render(<Shell />);
    await press(window, "k", { ctrlKey: true });
    await h.settle(60);
    const field = h.host.querySelector<HTMLInputElement>('input[aria-label="Type a command or contact..."]')!;
    expect(document.activeElement).toBe(field);
    expect(labels().slice(0, 3)).toEqual(["Call Ann", "Call Bea (away)", "Open Dialpad"]);
    for (let i = 0; i < 4; i++) await press(field, "ArrowDown");
    expect(selected()).toBe("open-people"); // the fifth entry
    // Assistive technology follows the selection from the field, which keeps the focus.
    const active = h.host.querySelector(`#${field.getAttribute("aria-activedescendant")}`);
    expect(active?.getAttribute("data-entry")).toBe("open-people");
    await press(h.host.querySelector('[role="listbox"]')!, "ArrowUp");
    expect(selected()).toBe("open-chat");
    typeInto(field, "set");
    await h.settle();
    expect(selected()).toBe("open-server");
    await press(field, "ArrowDown");
    expect(selected()).toBe("open-server");
    await press(field, "Enter");
    expect(uiStore.getState().activeTab).toBe("settings");
    expect(h.host.querySelector('[role="dialog"]')).toBeNull();

    await press(window, "k", { ctrlKey: true });
    h.mock.reply("make_call", { err: "No account" });
    await click(h.host.querySelector('[data-entry="call-a"]'));
    expect(h.mock.calls.filter((c) => c.cmd === "make_call").map((c) => c.args)).toEqual([{ uri: "sip:a@zuvo.test" }]);
    expect(h.host.querySelector('[role="dialog"]')).toBeNull();
    expect(h.toasts.map((t) => [t.title, t.description])).toEqual([["Call failed", "No account"]]);
  });

  it("Enter on an empty list does nothing; without a server only the places are listed", async () => {
    await h.render(<Shell />);
    await press(window, "k", { ctrlKey: true });
    expect(labels()).toEqual(NAVIGATION_ENTRIES.map((e) => e.label));
    const field = h.host.querySelector<HTMLInputElement>('input[aria-label="Type a command or contact..."]')!;
    typeInto(field, "nothing like this");
    await h.settle();
    expect(h.host.textContent).toContain("No results found");
    await press(field, "Enter");
    expect([uiStore.getState().activeTab, h.mock.calls.filter((c) => c.cmd === "make_call")]).toEqual(["dialpad", []]);
    expect(h.host.querySelector('[role="dialog"]')).not.toBeNull();
  });

  it("Escape during a call closes the topmost overlay only; with none open it ends the call", async () => {
    callStore.getState().addSession({
      id: 3, direction: "outbound", state: "connected", remoteUri: "sip:p@x", remoteName: "P",
      startTime: 0, connectTime: 0, isMuted: false, isHeld: false, isRecording: false,
    } as never);
    callStore.getState().setActiveCallId(3);
    await h.render(<Shell />);
    await press(window, "k", { ctrlKey: true });
    await press(window, "f", { ctrlKey: true });
    expect(h.host.querySelectorAll('[role="dialog"]')).toHaveLength(2);
    await press(document.body, "Escape"); // before the field has the focus
    expect(Array.from(h.host.querySelectorAll('[role="dialog"]'), (d) => d.getAttribute("aria-label"))).toEqual(["Command launcher"]);
    await h.settle(60);
    await press(document.activeElement!, "Escape");
    expect(h.host.querySelectorAll('[role="dialog"]')).toHaveLength(0);
    expect(h.mock.calls.filter((c) => c.cmd === "hangup_call")).toEqual([]);
    await press(document.body, "Escape");
    expect(h.mock.calls.filter((c) => c.cmd === "hangup_call").map((c) => c.args)).toEqual([{ callId: 3 }]);
  });

  it("lists results and opens the chosen one's room, or just the Chat tab without one", async () => {
    connectServer();
    serveRequests(h.mock, {
      "GET /v1/search/messages": (i: Record<string, unknown>) => {
        expect(i.path).toBe("/v1/search/messages?q=lunch&limit=30");
        return [
          { id: 1, source: "room", from_uri: "sip:a@zuvo.test", body: "<b>lunch</b>?", timestamp: "2026-03-05T12:00:00Z", room_id: "room-1" },
          { id: 2, source: "dm", from_uri: null, body: "lunch at 1", timestamp: 1772712000 },
        ];
      },
    });
    await h.render(<Shell />);
    await press(window, "f", { ctrlKey: true });
    expect(h.host.textContent).toContain("Type to search across all messages");
    typeInto(h.host.querySelector('input[aria-label="Search messages..."]'), "lunch");
    await h.settle(299);
    expect(h.mock.calls.filter((c) => c.cmd === "zuvo_server_request")).toHaveLength(0);
    await h.settle(1);
    expect(h.host.querySelector('[data-hit="1"]')?.textContent).toContain("<b>lunch</b>?");
    await click(h.host.querySelector('[data-hit="2"]'));
    expect([chatStore.getState().activeRoomId, uiStore.getState().activeTab]).toEqual([null, "chat"]);
    await press(window, "f", { ctrlKey: true });
    expect(h.host.querySelector("[data-hit]")).toBeNull();
    typeInto(h.host.querySelector('input[aria-label="Search messages..."]'), "lunch");
    await h.settle(300);
    await click(h.host.querySelector('[data-hit="1"]'));
    expect(chatStore.getState().activeRoomId).toBe("room-1");
  });
});
