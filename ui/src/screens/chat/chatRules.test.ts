import { describe, expect, it } from "vitest";
import { mediaUrl } from "../../native/media";
import {
  bubbleKind,
  conferenceLine,
  fromHistoryMessage,
  fromRoomMessage,
  historyBefore,
  isOwnMessage,
  memberList,
  mergeMessages,
  mergeRooms,
  presenceFor,
  roomSummary,
  senderLabel,
  serverRoomList,
  typingText,
  unreadLabel,
  type HeldMessage,
} from "./chatRules";

const room = (id: string, name = id) => roomSummary(id, name, { is_encrypted: true });

describe("room list", () => {
  it("lists chat rooms first and a server room with the same id once, as the chat room", () => {
    const server = serverRoomList([
      { id: "!dup:hs", name: "Server copy", is_direct: true },
      { id: "r-1", name: "Ops" },
      { name: "no id" },
      null,
    ]);
    expect(server.map((r) => [r.room_id, r.is_encrypted, r.unread_count, r.last_message])).toEqual([
      ["!dup:hs", false, 0, null],
      ["r-1", false, 0, null],
    ]);
    const merged = mergeRooms([room("!dup:hs", "Chat copy"), room("!b:hs")], server);
    expect(merged.map((r) => [r.room_id, r.name])).toEqual([
      ["!dup:hs", "Chat copy"],
      ["!b:hs", "!b:hs"],
      ["r-1", "Ops"],
    ]);
  });

  it.each([
    [undefined, []],
    [null, []],
    [{ rooms: [] }, []],
    ["x", []],
  ])("a reply that is no list (%j) reads as no rooms", (reply, expected) => {
    expect(serverRoomList(reply)).toEqual(expected);
  });

  it.each([
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [5000, "99+"],
  ])("unread %i reads %s", (n, text) => expect(unreadLabel(n)).toBe(text));
});

describe("message bubbles", () => {
  it.each([
    ["text", "text"],
    ["notice", "notice"],
    [{ image: { url: "" } }, "image"],
    [{ file: { url: "", filename: "a" } }, "file"],
    [{ audio: { url: "" } }, "audio"],
    [{ video: { url: "" } }, "video"],
    [{ sticker: {} }, "text"],
    [{ image: {}, file: {} }, "text"],
    [null, "text"],
    [42, "text"],
  ])("kind of %j is %s", (type, kind) => expect(bubbleKind(type)).toBe(kind));

  it.each([
    [{ sender: "@bob:hs", sender_name: "Bob B" }, "Bob B"],
    [{ sender: "@bob:hs", sender_name: null }, "bob"],
    [{ sender: "sip:alice@zuvo.test", sender_name: null }, "alice"],
    [{ sender: "sips:carol@zuvo.test;transport=tls", sender_name: null }, "carol"],
    [{ sender: "SIP:dave@x", sender_name: "" }, "dave"],
    [{ sender: "plain", sender_name: null }, "plain"],
  ])("sender label of %j is %s", (m, label) => expect(senderLabel(m)).toBe(label));

  it.each([
    [{ is_own: true, sender: "@me:hs" }, null, true],
    [{ is_own: false, sender: "sip:alice@zuvo.test" }, "sip:alice@zuvo.test", true],
    [{ is_own: false, sender: "sip:ALICE@zuvo.test" }, "alice@zuvo.test", true],
    [{ is_own: false, sender: "sip:alice@zuvo.test" }, "sip:alice@other.test", false],
    [{ is_own: false, sender: "sip:alice@zuvo.test" }, null, false],
    [{ is_own: false, sender: "" }, "", false],
  ])("%j with own URI %s is own: %s", (m, uri, own) => expect(isOwnMessage(m, uri)).toBe(own));

  // Only a well-formed content URI becomes an address under the app's own scheme; nothing a
  // sender writes can reach another scheme, another host or another path.
  it.each([
    ["mxc://hs.example/AbC_12-x", "download", "zuvo://localhost/media/download/hs.example/AbC_12-x"],
    ["mxc://hs.example:8448/abc", "thumbnail", "zuvo://localhost/media/thumbnail/hs.example%3A8448/abc"],
    ["mxc://[::1]/abc", "info", "zuvo://localhost/media/info/%5B%3A%3A1%5D/abc"],
    ["mxc://hs/../../etc", "download", null],
    ["mxc://../config", "download", null],
    ["mxc://a..b/x", "thumbnail", null],
    ["mxc://.hs/x", "download", null],
    ["mxc://hs./x", "download", null],
    ["mxc://hs/a/b", "download", null],
    ["mxc://hs/a?x=1", "download", null],
    ["mxc://evil.test/abc#frag", "download", null],
    ["https://hs.example/_matrix/media/v3/download/hs/abc", "download", null],
    ["javascript:alert(1)", "download", null],
    ["data:image/png;base64,AAAA", "download", null],
    ["", "download", null],
  ] as const)("%s as %s is %s", (uri, kind, expected) => expect(mediaUrl(uri, kind)).toBe(expected));
});

describe("typing, presence and conferences", () => {
  it.each([
    [[], ""],
    [["@a:hs"], "a is typing"],
    [["@a:hs", "@b:hs"], "a and b are typing"],
    [["@a:hs", "@b:hs", "@c:hs"], "a and 2 others are typing"],
    [[":odd"], ":odd is typing"],
  ])("%j reads %j", (ids, text) => expect(typingText(ids)).toBe(text));

  const presence = {
    "sip:1@pbx": { sip_uri: "sip:1@pbx", status: "busy" },
    "sip:bob@zuvo.test": { sip_uri: "sip:bob@zuvo.test", status: "away", note: "lunch" },
    "sip:robert@zuvo.test": { sip_uri: "sip:robert@zuvo.test", status: "online" },
  };
  it.each([
    ["Bob", "sip:bob@zuvo.test"],
    ["bob@zuvo.test", "sip:bob@zuvo.test"],
    ["sip:robert@zuvo.test", "sip:robert@zuvo.test"],
    ["1", "sip:1@pbx"],
    ["Room 101", null],
    ["bo", null],
    ["Team 1", null],
    ["", null],
  ])("room %j matches %s", (name, uri) => expect(presenceFor(name, presence)?.sip_uri ?? null).toBe(uri));

  it.each([
    ["audio", 1, "audio · 1 participant"],
    ["audio", 0, "audio · 0 participants"],
    ["video", 3, "video · 3 participants"],
  ])("%s with %i reads %s", (mode, n, text) => expect(conferenceLine(mode, n)).toBe(text));

  it("members are split at commas, trimmed, empty ones dropped", () => {
    expect(memberList(" sip:a@x, ,sip:b@x,,")).toEqual(["sip:a@x", "sip:b@x"]);
  });
});

describe("server messages and history pages", () => {
  const me = "sip:alice@zuvo.test";
  it("converts room messages and history entries, recognising the user's own", () => {
    expect(
      fromRoomMessage({ id: 7, sender_uri: me, body: "hi", created_at: "2026-01-02T03:04:05.678Z" }, "r-1", me),
    ).toEqual({
      event_id: "7",
      room_id: "r-1",
      sender: me,
      sender_name: null,
      body: "hi",
      msg_type: "text",
      timestamp: Date.UTC(2026, 0, 2, 3, 4, 5) / 1000,
      is_encrypted: false,
      is_own: true,
      time_text: "2026-01-02T03:04:05.678Z",
    });
    const other = fromHistoryMessage({ id: "m", from_uri: "sip:bob@zuvo.test", body: "yo", received_at: "bad" }, "r-1", me);
    expect([other?.is_own, other?.timestamp, other?.sender]).toEqual([false, 0, "sip:bob@zuvo.test"]);
    expect(fromRoomMessage({ body: "no id" }, "r-1", me)).toBeNull();
    expect(fromRoomMessage("x", "r-1", me)).toBeNull();
  });

  const msg = (id: string, timestamp: number, time_text?: string): HeldMessage => ({
    event_id: id,
    room_id: "r",
    sender: "sip:b@x",
    sender_name: null,
    body: id,
    msg_type: "text",
    timestamp,
    is_encrypted: false,
    is_own: false,
    ...(time_text ? { time_text } : {}),
  });

  it("asks for what came before the oldest message by its own time text, else the end of its second", () => {
    expect(historyBefore(undefined)).toBeUndefined();
    expect(historyBefore(msg("a", 1_700_000_000, "2023-11-14T22:13:20.250Z"))).toBe("2023-11-14T22:13:20.250Z");
    expect(historyBefore(msg("a", 1_700_000_000))).toBe("2023-11-14T22:13:21.000Z");
  });

  it("puts a page's new messages ahead in time order and drops the ones held", () => {
    const held = [msg("c", 30), msg("d", 40)];
    const merged = mergeMessages(held, [msg("b", 20), msg("d", 40), msg("a", 10), msg("a2", 10)]);
    expect(merged.map((m) => m.event_id)).toEqual(["a", "a2", "b", "c", "d"]);
    expect(mergeMessages(held, [msg("c", 30)])).toBe(held);
  });
});
