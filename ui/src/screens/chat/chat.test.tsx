import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ToastItem } from "../../components/toast";
import type { MockBridge } from "../../native/mock";
import type { ChatMessage, RoomSummary } from "../../native/types";
import { chatStore } from "../../stores/chatStore";
import { matrixAuthStore } from "../../stores/matrixAuthStore";
import { serverStore } from "../../stores/serverStore";
import { typeInto as type, useScreenHarness } from "../../testing/screenHarness";
import { roomSummary } from "./chatRules";
import { ChatView } from "./ChatView";
import { TYPING_IDLE_MS } from "./ConversationView";
import { runChatAutoSignIn, useChatSignInStore } from "../../services/chatSignIn";
import { MatrixLoginView } from "../../shared/MatrixLoginView";
import { forgetReadReceipts, RECEIPT_SPACING_MS } from "./readReceipts";
import { useServerRooms } from "./serverRooms";

const h = useScreenHarness({ stores: [useServerRooms, useChatSignInStore] });
let mock: MockBridge;
let toasts: ToastItem[];
let host: HTMLDivElement;

const SETTINGS = {
  account: null,
  matrix: { homeserver: "http://hs.test", username: "ann", user_id: "@ann:hs.test" },
  server: { url: "", username: "", auto_connect: false },
  ui: { theme: "dark" },
};

beforeEach(() => {
  ({ mock, toasts, host } = h);
  forgetReadReceipts();
});

const render = (node: React.ReactNode) => h.render(node);
const settle = () => h.settle();
const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector<T>(sel);
const args = (cmd: string) => mock.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

const chatRoom = (id: string, over: Partial<RoomSummary> = {}) => roomSummary(id, id, over);
const message = (room_id: string, event_id: string, body = event_id): ChatMessage => ({
  event_id,
  room_id,
  sender: "@bob:hs.test",
  sender_name: null,
  body,
  msg_type: "text",
  timestamp: 1_700_000_000,
  is_encrypted: false,
  is_own: false,
});

describe("chat sign-in", () => {
  it("prefills from the settings, signs in, keeps the settings and the password, and says so", async () => {
    let saved: Record<string, unknown> = { ...SETTINGS, matrix: { homeserver: "http://hs.test", username: "ann", user_id: null } };
    mock.reply("get_config", () => saved);
    mock.reply("save_settings", (a) => {
      saved = a.config as Record<string, unknown>;
      return null;
    });
    mock.reply("matrix_login", { ok: "@ann:hs.test" });
    await render(<MatrixLoginView />);
    expect(host.textContent).toContain("Connect to Matrix");
    const field = (name: string) => q<HTMLInputElement>(`input[name=${name}]`)!;
    expect([field("homeserver").value, field("username").value, field("password").value]).toEqual(["http://hs.test", "ann", ""]);
    // Plain http to another machine: the form warns before the password goes out.
    expect(q("[data-testid=chat-cleartext-warning]")?.textContent).toContain("not encrypted (http://)");
    const submit = q<HTMLButtonElement>("button[type=submit]")!;
    expect(submit.disabled).toBe(true);
    type(field("password"), "pw");
    expect(submit.disabled).toBe(false);
    await act(async () => submit.click());
    await settle();

    expect(args("matrix_login")).toEqual([{ homeserver: "http://hs.test", username: "ann", password: "pw" }]);
    expect(saved.matrix).toEqual({ homeserver: "http://hs.test", username: "ann", user_id: "@ann:hs.test" });
    expect(saved.ui).toEqual(SETTINGS.ui);
    expect(args("store_sip_password")).toEqual([{ accountId: "matrix:ann", password: "pw" }]);
    expect(toasts.map((t) => [t.type, t.title, t.description])).toEqual([["success", "Connected", "@ann:hs.test"]]);
  });

  it("a refused sign-in says why and stores nothing", async () => {
    mock.reply("matrix_login", { err: "Matrix login failed: [403 / M_FORBIDDEN] Invalid password" });
    await render(<MatrixLoginView />);
    for (const [name, value] of [["homeserver", "hs"], ["username", "ann"], ["password", "x"]])
      type(q<HTMLInputElement>(`input[name=${name}]`)!, value);
    expect(q("[data-testid=chat-cleartext-warning]")).toBeNull();
    await act(async () => q<HTMLButtonElement>("button[type=submit]")!.click());
    await settle();
    expect(toasts.map((t) => [t.title, t.description])).toEqual([["Login failed", "Matrix login failed: [403 / M_FORBIDDEN] Invalid password"]]);
    expect(args("store_sip_password")).toEqual([]);
    expect(args("save_settings")).toEqual([]);
  });

  it("at start signs in with the keychain password; a refusal leaves the form prefilled with the error", async () => {
    mock.reply("get_config", { ok: SETTINGS });
    mock.reply("get_sip_password", (a) => (a.accountId === "matrix:ann" ? "stored-pw" : null));
    mock.reply("matrix_is_logged_in", { ok: false });
    mock.reply("matrix_login", { err: "Matrix login failed: unreachable" });
    await act(async () => {
      expect(await runChatAutoSignIn()).toBe(false);
    });
    expect(args("matrix_login")).toEqual([{ homeserver: "http://hs.test", username: "ann", password: "stored-pw" }]);
    await render(<ChatView />);
    expect(q("[data-screen=MatrixLoginView]")).not.toBeNull();
    expect(q("[data-testid=chat-signin-error]")!.textContent).toBe("Matrix login failed: unreachable");
    expect(q<HTMLInputElement>("input[name=username]")!.value).toBe("ann");
    expect(q<HTMLInputElement>("input[name=password]")!.value).toBe("");

    mock.reply("matrix_login", { ok: "@ann:hs.test" });
    await act(async () => {
      expect(await runChatAutoSignIn()).toBe(true);
    });
    expect(q("[data-testid=chat-signin-error]")).toBeNull();
  });

  it.each([
    ["no chat settings", { ...SETTINGS, matrix: { homeserver: "", username: "", user_id: null } }, "pw"],
    ["no stored password", SETTINGS, null],
  ])("at start with %s nothing signs in", async (_n, settings, password) => {
    mock.reply("get_config", { ok: settings });
    mock.reply("get_sip_password", { ok: password });
    expect(await runChatAutoSignIn()).toBe(false);
    expect(args("matrix_login")).toEqual([]);
  });
});

describe("chat screen", () => {
  it("shows the form only while neither chat nor the server is signed in, whatever rooms are held", async () => {
    chatStore.getState().setRooms([chatRoom("!a:hs")]);
    await render(<ChatView />);
    expect(q("[data-screen=MatrixLoginView]")).not.toBeNull();
    mock.reply("zuvo_server_request", { ok: [{ id: "r-1", name: "Ops" }] });
    await act(async () => serverStore.getState().setConnection("http://srv", "tok"));
    await settle();
    expect(q("[data-screen=MatrixLoginView]")).toBeNull();
    expect([...host.querySelectorAll("[data-testid=room-row]")].map((r) => r.getAttribute("data-room-id"))).toEqual(["!a:hs", "r-1"]);

    // The server goes away: its rooms leave the list and an open server room closes.
    await act(async () => chatStore.getState().setActiveRoomId("r-1"));
    expect(q("[data-screen=ConversationView]")?.getAttribute("data-room-id")).toBe("r-1");
    await act(async () => {
      matrixAuthStore.getState().setAuthState("logged_in", "@ann:hs");
      serverStore.getState().disconnect();
    });
    expect(q("[data-screen=ConversationView]")).toBeNull();
    expect([...host.querySelectorAll("[data-testid=room-row]")].map((r) => r.getAttribute("data-room-id"))).toEqual(["!a:hs"]);
  });

  it("a new direct chat opens at once; a refused one says why", async () => {
    matrixAuthStore.getState().setAuthState("logged_in", "@ann:hs");
    chatStore.getState().setRooms([chatRoom("!a:hs")]);
    mock.reply("matrix_create_dm", { ok: "!dm:hs" });
    mock.reply("matrix_get_rooms", { ok: [chatRoom("!a:hs"), chatRoom("!dm:hs", { name: "Bob", is_direct: true })] });
    await render(<ChatView />);
    await act(async () => q<HTMLButtonElement>("button[aria-label='New conversation']")!.click());
    type(q<HTMLInputElement>("input[name=dm-user]")!, "  @bob:hs  ");
    await act(async () => q<HTMLFormElement>("[data-testid=new-conversation] form")!.requestSubmit());
    await settle();
    expect(args("matrix_create_dm")).toEqual([{ userId: "@bob:hs" }]);
    expect(q("[data-screen=ConversationView]")?.getAttribute("data-room-id")).toBe("!dm:hs");
    expect(q("[data-screen=ConversationView] h2")!.textContent).toBe("Bob");

    await act(async () => q<HTMLButtonElement>("button[aria-label=Back]")!.click());
    mock.reply("matrix_create_dm", { err: "Invalid user ID: leading sigil is incorrect or missing" });
    await act(async () => q<HTMLButtonElement>("button[aria-label='New conversation']")!.click());
    type(q<HTMLInputElement>("input[name=dm-user]")!, "bob");
    await act(async () => q<HTMLFormElement>("[data-testid=new-conversation] form")!.requestSubmit());
    await settle();
    expect(toasts.map((t) => [t.title, t.description])).toEqual([["Could not create chat", "Invalid user ID: leading sigil is incorrect or missing"]]);
    expect(q("[data-testid=new-conversation]")).not.toBeNull();
  });

  it("lists active conferences, a missing participant list counting as none, and joins by SIP address", async () => {
    mock.reply("zuvo_server_request", (a) => {
      const path = (a.input as { path: string }).path;
      if (path === "/v1/conferences")
        return [
          { id: "7", title: "Standup", mode: "audio", active: true },
          { id: "8", title: "Ended", mode: "video", participants: ["a"], active: false },
          { id: "9", title: "Review", mode: "video", participants: ["a", "b"], active: true },
        ];
      return [];
    });
    serverStore.getState().setConnection("http://srv", "tok");
    await render(<ChatView />);
    const header = [...host.querySelectorAll("button")].find((b) => b.textContent?.includes("Active Conferences"))!;
    expect(header.textContent).toBe("Active Conferences (2)");
    expect(host.textContent).not.toContain("Standup");
    await act(async () => header.click());
    expect(host.textContent).toContain("audio · 0 participants");
    expect(host.textContent).toContain("video · 2 participants");
    mock.reply("make_call", { err: "no account" });
    const join = [...host.querySelectorAll("button")].filter((b) => b.textContent?.trim() === "Join")[0];
    await act(async () => join.click());
    await settle();
    expect(args("make_call")).toEqual([{ uri: "sip:conf-7@localhost" }]);
    expect(toasts.map((t) => [t.type, t.title])).toEqual([["info", "Joining Standup..."], ["error", "Failed to join conference"]]);
  });

  it("typing notices go to chat rooms only, once per burst, and end after a pause, on send and on leaving", async () => {
    vi.useFakeTimers();
    matrixAuthStore.getState().setAuthState("logged_in", "@ann:hs");
    chatStore.getState().setRooms([chatRoom("!a:hs")]);
    chatStore.getState().setActiveRoomId("!a:hs");
    mock.reply("matrix_send_message", { ok: "$sent" });
    await render(<ChatView />);
    const composer = () => q<HTMLTextAreaElement>("textarea")!;
    type(composer(), "   ");
    expect(args("matrix_set_typing")).toEqual([]);
    type(composer(), "h");
    type(composer(), "hi");
    expect(args("matrix_set_typing")).toEqual([{ roomId: "!a:hs", typing: true }]);
    await act(async () => vi.advanceTimersByTime(TYPING_IDLE_MS));
    expect(args("matrix_set_typing").at(-1)).toEqual({ roomId: "!a:hs", typing: false });

    type(composer(), "hello");
    await act(async () => q<HTMLFormElement>("form")!.requestSubmit());
    expect(args("matrix_set_typing").map((a) => a.typing)).toEqual([true, false, true, false]);
    expect(args("matrix_send_message")).toEqual([{ roomId: "!a:hs", body: "hello" }]);
    expect(composer().value).toBe("");

    type(composer(), "again");
    await act(async () => q<HTMLButtonElement>("button[aria-label=Back]")!.click());
    expect(args("matrix_set_typing").map((a) => a.typing)).toEqual([true, false, true, false, true, false]);

    // A server room: no typing notice, and a send without the server never reaches the chat client.
    useServerRooms.getState().set([chatRoom("r-1")]);
    chatStore.getState().setActiveRoomId("r-1");
    await render(<ChatView />);
    const before = mock.calls.length;
    type(composer(), "x");
    await act(async () => q<HTMLFormElement>("form")!.requestSubmit());
    expect(mock.calls.slice(before).map((c) => c.cmd)).toEqual([]);
    expect(toasts.map((t) => [t.title, t.description])).toEqual([["Send failed", "Not connected to server"]]);
  });

  it("marks a chat room read at the newest message on opening, when one arrives with focus, and once a spacing in a burst", async () => {
    vi.useFakeTimers();
    const spaced = () => act(async () => void vi.advanceTimersByTime(RECEIPT_SPACING_MS));
    const receipts = () => args("matrix_send_read_receipt").map((a) => a.eventId);
    matrixAuthStore.getState().setAuthState("logged_in", "@ann:hs");
    chatStore.getState().setRooms([chatRoom("!a:hs", { unread_count: 3 }), chatRoom("!b:hs")]);
    chatStore.getState().addMessage(message("!a:hs", "$1"));
    chatStore.getState().addMessage(message("!a:hs", "$2"));
    await render(<ChatView />);
    expect(args("matrix_send_read_receipt")).toEqual([]);
    await act(async () => chatStore.getState().setActiveRoomId("!a:hs"));
    await settle();
    expect(args("matrix_send_read_receipt")).toEqual([{ roomId: "!a:hs", eventId: "$2" }]);

    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    await act(async () => chatStore.getState().addMessage(message("!a:hs", "$3")));
    await spaced();
    expect(receipts()).toEqual(["$2"]);
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(receipts()).toEqual(["$2", "$3"]);

    // A burst while the spacing runs: only its newest message is marked, once the spacing ends.
    for (let i = 4; i < 54; i++) await act(async () => chatStore.getState().addMessage(message("!a:hs", `$${i}`)));
    expect(receipts()).toEqual(["$2", "$3"]);
    await spaced();
    await spaced();
    expect(receipts()).toEqual(["$2", "$3", "$53"]);
    // The unread badge follows the homeserver's count, not a guess of the page's.
    vi.restoreAllMocks();
  });

  it("received media show through the core and download from the bubble; no other address becomes a picture or player", async () => {
    vi.useFakeTimers();
    matrixAuthStore.getState().setAuthState("logged_in", "@ann:hs");
    chatStore.getState().setRooms([chatRoom("!a:hs")]);
    const media = (id: string, msg_type: ChatMessage["msg_type"]) => ({ ...message("!a:hs", id), msg_type });
    for (const m of [
      media("$pic", { image: { url: "mxc://hs/Pic1", thumbnail_url: null, width: 64, height: 48 } }),
      media("$thumb", { image: { url: "mxc://hs/Big1", thumbnail_url: "mxc://hs/Small1", width: null, height: null } }),
      media("$huge", { image: { url: "mxc://hs/Huge1", thumbnail_url: null, width: null, height: null } }),
      media("$pdf", { file: { url: "mxc://hs/Pdf1", filename: "report.pdf", size: 1536, mimetype: "application/pdf" } }),
      media("$song", { audio: { url: "mxc://hs/Song1", duration_ms: 3000 } }),
      media("$clip", { video: { url: "mxc://hs/Clip1", duration_ms: null, width: null, height: null } }),
      media("$evil", { image: { url: "javascript:alert(1)", thumbnail_url: null, width: null, height: null } }),
    ])
      chatStore.getState().addMessage(m);
    chatStore.getState().setActiveRoomId("!a:hs");
    let finish: (path: string) => void = () => {};
    mock.reply("matrix_download_file", () => new Promise((resolve) => (finish = resolve)));
    // The players get the bytes as object URLs; the video's first fetch fails and is asked again.
    const fetched: string[] = [];
    vi.stubGlobal("fetch", (url: string) => {
      // The core will not show Huge1 inline (an encrypted picture over the cap).
      if (url.includes("/media/info/"))
        return Promise.resolve(new Response(JSON.stringify({ size: 9, inline: !url.endsWith("Huge1") })));
      fetched.push(url);
      const fail = url.endsWith("Clip1") && fetched.filter((u) => u === url).length === 1;
      return Promise.resolve(new Response(fail ? "gone" : "bytes", { status: fail ? 502 : 200 }));
    });
    let objects = 0;
    const made = vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:zuvo://localhost/${++objects}`);
    const revoked = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    await render(<ChatView />);
    const bubble = (id: string) => q(`[data-event-id="${id}"]`)!;
    const src = (id: string, tag: string) => bubble(id).querySelector(tag)?.getAttribute("src");
    expect([src("$pic", "img"), src("$thumb", "img"), src("$song", "audio"), src("$clip", "video")]).toEqual([
      "zuvo://localhost/media/thumbnail/hs/Pic1",
      "zuvo://localhost/media/thumbnail/hs/Small1",
      "blob:zuvo://localhost/1",
      undefined,
    ]);
    expect(bubble("$clip").textContent).toContain("Loading...");
    await act(async () => vi.advanceTimersByTime(2000));
    expect(src("$clip", "video")).toBe("blob:zuvo://localhost/2");
    expect(fetched).toEqual([
      "zuvo://localhost/media/download/hs/Song1",
      "zuvo://localhost/media/download/hs/Clip1",
      "zuvo://localhost/media/download/hs/Clip1",
    ]);
    expect(bubble("$pdf").textContent).toContain("report.pdf1.5 KB");
    expect(bubble("$evil").querySelector("img, a")).toBeNull();
    expect(bubble("$evil").textContent).toContain("javascript:alert(1)");

    // A picture that does not load is asked for again after a pause, then gives way to the icon.
    const picture = () => bubble("$pic").querySelector("img");
    await act(async () => picture()!.dispatchEvent(new Event("error")));
    await act(async () => vi.advanceTimersByTime(2000));
    expect(picture()!.getAttribute("src")).toBe("zuvo://localhost/media/thumbnail/hs/Pic1?attempt=1");
    for (const pause of [4000, 8000, 16000]) {
      await act(async () => picture()!.dispatchEvent(new Event("error")));
      await act(async () => vi.advanceTimersByTime(pause));
    }
    await act(async () => picture()!.dispatchEvent(new Event("error")));
    expect(picture()).toBeNull();
    expect(bubble("$pic").textContent).toContain("Image");

    // A picture the core will not show inline gives way at once; its download stays offered.
    const huge = () => bubble("$huge").querySelector("img");
    expect(huge()!.getAttribute("src")).toBe("zuvo://localhost/media/thumbnail/hs/Huge1");
    await act(async () => huge()!.dispatchEvent(new Event("error")));
    await act(async () => {});
    expect(huge()).toBeNull();
    expect(bubble("$huge").textContent).toContain("Image");
    expect(bubble("$huge").querySelector('[data-testid="download"]')).not.toBeNull();

    const download = () => Array.from(bubble("$pdf").querySelectorAll("button")).find((b) => /Download/.test(b.textContent ?? ""))!;
    await act(async () => download().click());
    expect(args("matrix_download_file")).toEqual([{ roomId: "!a:hs", eventId: "$pdf" }]);
    expect(download().textContent).toContain("Downloading...");
    expect(download().disabled).toBe(true);
    await act(async () => finish("/home/ann/Downloads/report.pdf"));
    expect(toasts.map((t) => [t.type, t.title, t.description, t.action?.label])).toEqual([
      ["success", "Download complete", "report.pdf", "Show in folder"],
    ]);
    expect(download().disabled).toBe(false);

    await render(<div />);
    expect(revoked.mock.calls.map((c) => c[0]).sort()).toEqual(["blob:zuvo://localhost/1", "blob:zuvo://localhost/2"]);
    made.mockRestore();
    revoked.mockRestore();
    vi.unstubAllGlobals();
  });
});
