import { File as FileIcon, Film, Image, Music } from "lucide-react";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, RoomSummary } from "../../native/types";
import { subscribeChatEvents } from "../../services/chatEvents";
import { chatStore, fileStore, matrixAuthStore } from "../../stores";
import { click, connectServer, serveRequests, useScreenHarness } from "../../testing/screenHarness";
import { fileKindIcon, formatFileSize, senderLocalpart, transferPercent } from "../../shared/fileFormat";
import { FilesView } from "./FilesView";
import { normalizeLocalFiles } from "./localFiles";
import { normalizeServerFiles } from "./serverFiles";
import { closeTopOverlay } from "../../components/overlays";

const h = useScreenHarness({ fakeTimers: true });

const room = (room_id: string, name: string, is_encrypted = false): RoomSummary => ({
  room_id,
  name,
  is_direct: false,
  is_encrypted,
  last_message: null,
  last_message_sender: null,
  last_message_ts: null,
  unread_count: 0,
  avatar_url: null,
});
const local = (name: string) => ({ path: `/home/u/${name}`, name, size: 10 });
const sent = () => h.mock.calls.filter((c) => c.cmd === "matrix_send_file").map((c) => c.args);
const toasts = () => h.toasts.map((t) => [t.type, t.title, t.description]);
const drop = (files: unknown) => act(async () => h.mock.emit("window://files-dropped", { files }));

describe("file formats", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [1073741824, "1.0 GB"],
    [5 * 1073741824, "5.0 GB"],
  ])("%i bytes read %s", (n, text) => expect(formatFileSize(n)).toBe(text));

  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [512, 1024, 50],
    [1, 3, 33],
    [2, 3, 67],
    [1024, 1024, 100],
  ])("%i of %i bytes is %i%%", (done, total, p) => expect(transferPercent(done, total)).toBe(p));

  it("icons by MIME type, sender localparts", () => {
    expect([fileKindIcon("image/png"), fileKindIcon("VIDEO/mp4"), fileKindIcon("audio/ogg"), fileKindIcon("application/pdf"), fileKindIcon(undefined)]).toEqual([
      Image,
      Film,
      Music,
      FileIcon,
      FileIcon,
    ]);
    expect([senderLocalpart("@ann:m.test"), senderLocalpart("bob")]).toEqual(["ann", "bob"]);
  });

  it("only absolute paths from the shell count; server records without an id are left out", () => {
    expect(normalizeLocalFiles({ files: [{ path: "/a/b.txt", size: 3 }, { path: "b.txt", name: "b.txt" }, { name: "c" }, null] })).toEqual([
      { path: "/a/b.txt", name: "b.txt", size: 3 },
    ]);
    expect(normalizeLocalFiles(null)).toEqual([]);
    expect(normalizeServerFiles([{ id: "f1", filename: null, size: "9" }, { filename: "no-id" }])).toEqual([
      { id: "f1", filename: "", owner: "", size: 0, content_type: "", created_at: "" },
    ]);
    expect(normalizeServerFiles({ files: [] })).toEqual([]);
  });
});

describe("chat uploads by chooser and by drop", () => {
  beforeEach(() => {
    matrixAuthStore.getState().setAuthState("logged_in", "@me:m.test");
  });

  it("files go to the open conversation, one after another, each with its own toast", async () => {
    chatStore.getState().setRooms([room("!first", "First"), room("!open", "Open")]);
    chatStore.getState().setActiveRoomId("!open");
    let n = 0;
    h.mock.reply("matrix_send_file", () => (++n === 2 ? Promise.reject(new Error("Failed to read file: gone")) : `$e${n}`));
    await h.render(<FilesView />);
    await drop([local("a.txt"), local("b.txt"), local("c.txt")]);
    await h.settle();
    expect(sent()).toEqual([
      { roomId: "!open", filePath: "/home/u/a.txt" },
      { roomId: "!open", filePath: "/home/u/b.txt" },
      { roomId: "!open", filePath: "/home/u/c.txt" },
    ]);
    expect(toasts()).toEqual([
      ["success", "File sent", "a.txt"],
      ["error", "Upload failed", "Failed to read file: gone"],
      ["success", "File sent", "c.txt"],
    ]);
    expect(fileStore.getState().transfers).toEqual([]);

    h.mock.windowOps.length = 0;
    (window.__ZUVO_IPC__ as unknown as { window: () => Promise<unknown> }).window = () => Promise.resolve([local("d.pdf")]);
    await click(Array.from(h.host.querySelectorAll("button")).find((b) => b.textContent?.includes("Upload file")));
    await h.settle();
    expect(sent().at(-1)).toEqual({ roomId: "!open", filePath: "/home/u/d.pdf" });
    expect(toasts().at(-1)).toEqual(["success", "File sent", undefined]);
  });

  it("with no conversation open the user picks the room first; Escape cancels the pick", async () => {
    // A server room takes no files, so it is not offered.
    chatStore.getState().setRooms([room("server-room", "Server room"), room("!a", "Alpha"), room("!b", "Beta", true)]);
    await h.render(<FilesView />);
    await drop([local("a.txt")]);
    expect(sent()).toEqual([]);
    const picks = Array.from(h.host.querySelectorAll("[data-pick-room]")).map((b) => b.getAttribute("data-pick-room"));
    expect(picks).toEqual(["!a", "!b"]);
    await click(h.host.querySelector('[data-pick-room="!b"]'));
    expect(sent()).toEqual([{ roomId: "!b", filePath: "/home/u/a.txt" }]);
    expect(h.host.querySelector("[data-pick-room]")).toBeNull();

    await drop([local("b.txt")]);
    // What the window's Escape does: the topmost overlay closes.
    await act(async () => closeTopOverlay());
    expect(h.host.querySelector("[data-pick-room]")).toBeNull();
    expect(sent()).toHaveLength(1);
  });

  it("without any chat room nothing is sent and nothing is shown; the drop overlay mentions encryption only for an encrypted target", async () => {
    await h.render(<FilesView />);
    await drop([local("a.txt"), local("b.txt"), local("c.txt")]);
    expect([sent(), h.toasts, h.host.querySelector("[data-pick-room]")]).toEqual([[], [], null]);

    const view = h.host.querySelector("[data-screen=FilesView]")!;
    const dragEnter = () =>
      act(async () => {
        const e = new Event("dragenter", { bubbles: true, cancelable: true });
        Object.defineProperty(e, "dataTransfer", { value: { types: ["Files"] } });
        view.dispatchEvent(e);
      });
    chatStore.getState().setRooms([room("!plain", "Plain"), room("!secret", "Secret", true)]);
    chatStore.getState().setActiveRoomId("!plain");
    await dragEnter();
    expect(h.host.querySelector("[data-testid=drop-overlay]")?.textContent).toBe("Drop files to upload");
    await act(async () => chatStore.getState().setActiveRoomId("!secret"));
    expect(h.host.querySelector("[data-testid=drop-overlay]")?.textContent).toContain("Files will be encrypted end-to-end");
    await act(async () => view.dispatchEvent(new Event("drop", { bubbles: true, cancelable: true })));
    expect(h.host.querySelector("[data-testid=drop-overlay]")).toBeNull();
  });
});

describe("received chat files", () => {
  const media = (event_id: string, room_id: string, msg_type: ChatMessage["msg_type"], body = event_id): ChatMessage => ({
    event_id,
    room_id,
    sender: "@bob:m.test",
    sender_name: null,
    body,
    msg_type,
    timestamp: 1_700_000_000,
    is_encrypted: false,
    is_own: false,
  });
  const rowText = (id: string) => h.host.querySelector(`[data-chat-file="${id}"]`)?.textContent ?? "";
  const transferRows = () =>
    Array.from(h.host.querySelectorAll("[data-transfer]")).map((r) => [r.getAttribute("data-transfer"), r.textContent]);
  let unsubscribe: (() => void) | null = null;

  beforeEach(async () => {
    matrixAuthStore.getState().setAuthState("logged_in", "@me:m.test");
    chatStore.getState().setRooms([room("!r", "Team")]);
    chatStore.getState().addMessage(
      media("$pdf", "!r", { file: { url: "mxc://m.test/Pdf1", filename: "report.pdf", size: 150000, mimetype: "application/pdf" } }),
    );
    chatStore.getState().addMessage(
      media("$pic", "!r", { image: { url: "mxc://m.test/Pic1", thumbnail_url: null, width: 64, height: 48 } }, "photo.png"),
    );
    chatStore.getState().addMessage(media("$bad", "!r", { file: { url: "", filename: "lost.bin", size: null, mimetype: null } }));
    unsubscribe = await subscribeChatEvents();
  });
  afterEach(() => {
    unsubscribe?.();
    vi.unstubAllGlobals();
  });

  it("every shared file shows its size: a file's from its message, a picture's as the core remembers it", async () => {
    const asked: string[] = [];
    vi.stubGlobal("fetch", (url: string) => {
      asked.push(url);
      return Promise.resolve(new Response(JSON.stringify({ size: 2048 }), { status: 200 }));
    });
    await h.render(<FilesView />);
    await h.settle();
    expect(rowText("$pdf")).toContain("146.5 KB");
    expect(rowText("$pic")).toContain("2.0 KB");
    expect(rowText("$bad")).toContain("Unknown size");
    expect(asked).toEqual(["zuvo://localhost/media/info/m.test/Pic1"]);
    expect(h.host.querySelector<HTMLButtonElement>('[data-chat-file="$bad"] button[aria-label="Download"]')!.disabled).toBe(true);
  });

  it("a download shows among the active transfers with its progress, then the saved name and its folder", async () => {
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("no network here")));
    let finish: (path: string) => void = () => {};
    h.mock.reply("matrix_download_file", () => new Promise((resolve) => (finish = resolve)));
    await h.render(<FilesView />);
    await click(h.host.querySelector('[data-chat-file="$pdf"] button[aria-label="Download"]'));
    await click(h.host.querySelector('[data-chat-file="$pdf"] button[aria-label="Download"]'));  // a second press while it runs
    expect(h.mock.calls.filter((c) => c.cmd === "matrix_download_file").map((c) => c.args)).toEqual([{ roomId: "!r", eventId: "$pdf" }]);
    expect(h.host.textContent).toContain("Active Transfers");
    expect(transferRows()).toEqual([["$pdf", "report.pdf0%"]]);

    const progress = { type: "transfer_progress", transfer_id: "$pdf", filename: "report.pdf", total_bytes: 150000, direction: "download" };
    await act(async () => h.mock.emit("matrix://transfer-progress", { ...progress, transferred_bytes: 75000, status: "in_progress" }));
    expect(transferRows()).toEqual([["$pdf", "report.pdf50%"]]);
    await act(async () => finish("/home/u/Downloads/report (1).pdf"));
    await h.settle();
    expect(transferRows()).toEqual([]);
    // A progress event that comes late brings nothing back.
    await act(async () => h.mock.emit("matrix://transfer-progress", { ...progress, transferred_bytes: 100000, status: "in_progress" }));
    expect(transferRows()).toEqual([]);
    expect(toasts()).toEqual([["success", "Download complete", "report (1).pdf"]]);
    h.toasts[0].action!.run();
    expect(h.mock.windowOps.map((w) => w.op)).toEqual(["open_download_folder"]);
  });

  it("a failed or refused download says why, and leaves no transfer behind", async () => {
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("no network here")));
    h.mock.reply("matrix_download_file", { err: "File check failed: the downloaded file does not match the one that was sent, so it was not saved" });
    await h.render(<FilesView />);
    await click(h.host.querySelector('[data-chat-file="$pic"] button[aria-label="Download"]'));
    await h.settle();
    expect(toasts()).toEqual([
      ["error", "Download failed", "File check failed: the downloaded file does not match the one that was sent, so it was not saved"],
    ]);
    expect(fileStore.getState().transfers).toEqual([]);
    expect(rowText("$pic")).toContain("Unknown size");
  });
});

describe("server files", () => {
  it("the server list shows first when connected, deletes with the id encoded in the path, and says so", async () => {
    connectServer();
    const deleted: string[] = [];
    serveRequests(h.mock, {
      "GET /v1/files": [
        { id: "f/1", filename: "report.pdf", owner: "sip:a@zuvo.test", size: 2048, content_type: "application/pdf", created_at: "2026-03-05T14:07:00Z" },
        { id: "f2", filename: "photo.png", owner: "sip:b@zuvo.test", size: 10, content_type: "image/png", created_at: "" },
      ],
      "DELETE /v1/files/f%2F1": (i: Record<string, unknown>) => deleted.push(String(i.path)) && { ok: true },
    });
    await h.render(<FilesView />);
    const names = () => Array.from(h.host.querySelectorAll("[data-server-file] .text-primary")).map((e) => e.textContent);
    expect(names()).toEqual(["report.pdf", "photo.png"]);
    expect(h.host.textContent).toContain("2.0 KB");
    const link = h.host.querySelector<HTMLAnchorElement>('[data-server-file="f/1"] a[aria-label="Download"]')!;
    expect([link.getAttribute("href"), link.target, link.rel]).toEqual(["http://zuvo.test/v1/files/f%2F1", "_blank", "noopener noreferrer"]);

    await click(h.host.querySelector('[data-server-file="f/1"] [aria-label="Delete"]'));
    expect(deleted).toEqual(["/v1/files/f%2F1"]);
    expect(names()).toEqual(["photo.png"]);
    await click(h.host.querySelector('[data-server-file="f2"] [aria-label="Delete"]'));
    expect(names()).toEqual(["photo.png"]);
    expect(toasts()).toEqual([
      ["success", "File deleted", undefined],
      ["error", "Delete failed", "404: no route DELETE /v1/files/f2"],
    ]);
  });

  it("signed out of chat and server: the chat sign-in form; signed in without a server: the chat list and no list buttons", async () => {
    await h.render(<FilesView />);
    expect(h.host.textContent).toContain("Connect to Matrix");
    await act(async () => matrixAuthStore.getState().setAuthState("logged_in", "@me:m.test"));
    expect(h.host.textContent).toContain("No files shared yet");
    expect(h.host.textContent).not.toContain("Server Files");
  });
});
