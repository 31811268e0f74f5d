import { describe, expect, it, vi } from "vitest";

// Each person row draws one avatar: counting avatars counts row renders.
const avatarRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../components/Avatar", async (original) => {
  const real = await original<typeof import("../../components/Avatar")>();
  return {
    ...real,
    Avatar: (props: Parameters<typeof real.Avatar>[0]) => {
      avatarRenders.count++;
      return real.Avatar(props);
    },
  };
});
import type { RoomSummary } from "../../native/types";
import { chatStore, presenceStore, serverStore, uiStore } from "../../stores";
import { click, connectServer, press, serveRequests, useScreenHarness, typeInto } from "../../testing/screenHarness";
import { filterPeople, normalizeUsers, presenceCounts, sortPeople, type DirectoryUser } from "../../shared/directory";
import { PeopleView } from "./PeopleView";
import { findDirectRoom } from "../../shared/personActions";

const h = useScreenHarness({ fakeTimers: true });

const user = (id: string, name: string, over: Partial<DirectoryUser> = {}): DirectoryUser => ({
  id,
  display_name: name,
  sip_uri: `sip:${id}@zuvo.test`,
  matrix_user_id: null,
  ...over,
});
const room = (room_id: string, name: string, is_direct = true): RoomSummary => ({
  room_id,
  name,
  is_direct,
  is_encrypted: false,
  last_message: null,
  last_message_sender: null,
  last_message_ts: null,
  unread_count: 0,
  avatar_url: null,
});
const rows = () => Array.from(h.host.querySelectorAll("[data-person]")).map((r) => r.querySelector(".font-medium")?.textContent);

describe("directory order, counts and search", () => {
  const presence = {
    "sip:a@zuvo.test": { sip_uri: "sip:a@zuvo.test", status: "offline" },
    "sip:b@zuvo.test": { sip_uri: "sip:b@zuvo.test", status: "busy" },
    "sip:c@zuvo.test": { sip_uri: "sip:c@zuvo.test", status: "online" },
  };
  const users = [user("b", "B"), user("a", "A"), user("c", "C"), user("d", "D")];

  it("online first, then the rest by name; counts everyone not offline and ignore the search", () => {
    expect(sortPeople(users, presence).map((u) => u.display_name)).toEqual(["C", "A", "B", "D"]);
    expect(presenceCounts(users.slice(0, 3), presence)).toEqual({ online: 2, total: 3 });
  });

  it.each([
    ["P:A@ZUVO", ["A"]],
    ["  b ", ["B"]],
    ["", ["B", "A", "C", "D"]],
    ["nobody", []],
  ])("search %j keeps %j", (q, names) => {
    expect(filterPeople(users, q).map((u) => u.display_name)).toEqual(names);
  });

  it("a reply with nulls, missing fields or no list at all reads as empty text and empty lists", () => {
    expect(normalizeUsers({ users: [] })).toEqual([]);
    expect(normalizeUsers(null)).toEqual([]);
    const odd = normalizeUsers([{ id: 7, display_name: null }, null, { sip_uri: "sip:x@y", matrix_user_id: "" }]);
    expect(odd).toEqual([
      { id: "7", display_name: "", sip_uri: "", matrix_user_id: null },
      { id: "", display_name: "", sip_uri: "sip:x@y", matrix_user_id: null },
    ]);
    expect(() => sortPeople(odd, {})).not.toThrow();
    expect(filterPeople(odd, "x@").length).toBe(1);
  });

  it("the screen reads the directory when shown, sorts it by live presence and searches it", async () => {
    connectServer();
    presenceStore.getState().setBulkPresence(Object.values(presence));
    serveRequests(h.mock, {
      "GET /v1/users": [...users.slice(0, 3), { id: "n", display_name: null, sip_uri: null }],
    });
    await h.render(<PeopleView />);
    expect(h.host.querySelector("[data-testid=people-counts]")?.textContent).toBe("2 online · 4 total");
    expect(rows()).toEqual(["C", "", "A", "B"]);
    presenceStore.getState().setPresence("sip:b@zuvo.test", { sip_uri: "sip:b@zuvo.test", status: "online" });
    await h.settle();
    expect(rows()).toEqual(["B", "C", "", "A"]);
    typeInto(h.host.querySelector('input[type="search"]'), "sip:A@");
    expect(rows()).toEqual(["A"]);
    expect(h.host.querySelector("[data-testid=people-counts]")?.textContent).toBe("2 online · 4 total");
    typeInto(h.host.querySelector('input[type="search"]'), "zz");
    expect(h.host.textContent).toContain("No matches found");
  });

  it("without a server it asks for one; a failed read keeps the list", async () => {
    await h.render(<PeopleView />);
    expect(h.host.textContent).toContain("Connect to a Zuvo server to see your organization's directory");
    serveRequests(h.mock, { "GET /v1/users": [user("a", "A")] });
    connectServer();
    await h.settle();
    expect(rows()).toEqual(["A"]);
    h.mock.reply("zuvo_server_request", { err: "500" });
    serverStore.getState().updateToken("tok2", null);
    await h.settle();
    expect(rows()).toEqual(["A"]);
  });
});

describe("a directory at an organisation's size", () => {
  const N = 3000;
  const name = (i: number) => `Person ${String(i).padStart(4, "0")}`;
  const many = Array.from({ length: N }, (_, i) => user(`p${i}`, name(i)));
  const drawn = () => Array.from(h.host.querySelectorAll<HTMLElement>('[role="listitem"]'));

  it("draws a window of rows that tells its place; a push redraws only its row; search and End reach the last", async () => {
    connectServer();
    // Every other person online: they come first, in name order.
    presenceStore.getState().setBulkPresence(many.filter((_, i) => i % 2 === 0).map((u) => ({ sip_uri: u.sip_uri, status: "online" })));
    serveRequests(h.mock, { "GET /v1/users": many });
    await h.render(<PeopleView />);
    expect(h.host.querySelector("[data-testid=people-counts]")?.textContent).toBe(`1500 online · ${N} total`);
    const rows0 = drawn();
    expect(rows0.length).toBeGreaterThan(10);
    expect(rows0.length).toBeLessThan(60);
    expect(rows0[0].getAttribute("aria-posinset")).toBe("1");
    expect(rows0.every((r) => r.getAttribute("aria-setsize") === String(N))).toBe(true);
    expect(h.host.querySelector('[role="list"]')?.getAttribute("aria-label")).toBe("People");
    expect(rows().slice(0, 2)).toEqual([name(0), name(2)]);

    // A person shown sets a note: that row alone is drawn again, in place.
    avatarRenders.count = 0;
    presenceStore.getState().setPresence("sip:p4@zuvo.test", { sip_uri: "sip:p4@zuvo.test", status: "online", note: "In a meeting" });
    await h.settle();
    expect(avatarRenders.count).toBe(1);
    expect(h.host.querySelector('[data-person="p4"]')?.textContent).toContain("In a meeting");
    expect(rows().slice(0, 3)).toEqual([name(0), name(2), name(4)]);
    // Going away moves them among the offline, in name order; the rows in view keep their nodes.
    const first = h.host.querySelector('[data-person="p0"]');
    presenceStore.getState().setPresence("sip:p4@zuvo.test", { sip_uri: "sip:p4@zuvo.test", status: "away" });
    await h.settle();
    expect(rows().slice(0, 3)).toEqual([name(0), name(2), name(6)]);
    expect(h.host.querySelector('[data-person="p0"]')).toBe(first);

    // End moves focus to the last person, who is drawn for it.
    (rows0[0] as HTMLElement).focus();
    await press(rows0[0], "End");
    const focused = (document.activeElement as HTMLElement | null)?.closest("[role=listitem]");
    expect(focused?.getAttribute("aria-posinset")).toBe(String(N));
    expect(focused?.textContent).toContain(name(N - 1));
    await press(focused!, "ArrowUp");
    expect((document.activeElement as HTMLElement).closest("[role=listitem]")?.getAttribute("aria-posinset")).toBe(String(N - 1));

    typeInto(h.host.querySelector('input[type="search"]'), name(N - 1).toLowerCase());
    await h.settle();
    expect(rows()).toEqual([name(N - 1)]);
    expect(drawn()[0].getAttribute("aria-setsize")).toBe("1");
  });
});

describe("Call and Chat from a row", () => {
  it.each([
    ["exact name, any case", [room("!dm", " ann lee ")], "!dm"],
    ["the person's chat id as the room name", [room("!dm", "@ann:m.test")], "!dm"],
    ["a name that only contains theirs", [room("!dm", "Joann Lee")], undefined],
    ["a group room of the same name", [room("!g", "Ann Lee", false)], undefined],
  ])("a direct room matches on %s", (_, rooms, expected) => {
    expect(findDirectRoom(rooms, user("ann", "Ann Lee", { matrix_user_id: "@ann:m.test" }))?.room_id).toBe(expected);
  });

  it("an empty name matches no room, not even an unnamed one", () => {
    expect(findDirectRoom([room("!x", ""), room("!y", "Bob")], user("n", "  "))).toBeUndefined();
  });

  it("Chat opens the existing room, else creates one, else says why not; Call reports failures", async () => {
    connectServer();
    serveRequests(h.mock, {
      "GET /v1/users": [
        user("ann", "Ann"),
        user("bob", "Bob", { matrix_user_id: "@bob:m.test" }),
        user("cy", "Cy", { matrix_user_id: "@cy:m.test" }),
      ],
    });
    chatStore.getState().setRooms([room("!ann", "Ann"), room("!joann", "Joann")]);
    await h.render(<PeopleView />);
    const button = (id: string, label: string) => h.host.querySelector(`[data-person="${id}"] [aria-label="${label}"]`);

    await click(button("ann", "Chat"));
    expect([chatStore.getState().activeRoomId, uiStore.getState().activeTab]).toEqual(["!ann", "chat"]);
    expect(h.mock.calls.filter((c) => c.cmd === "matrix_create_dm")).toEqual([]);

    h.mock.reply("matrix_create_dm", { ok: "!new" });
    await click(button("bob", "Chat"));
    expect(h.mock.calls.filter((c) => c.cmd === "matrix_create_dm").map((c) => c.args)).toEqual([{ userId: "@bob:m.test" }]);
    expect(chatStore.getState().activeRoomId).toBe("!new");

    h.mock.reply("matrix_create_dm", { err: "M_FORBIDDEN" });
    await click(button("cy", "Chat"));
    chatStore.getState().setRooms([]);
    await click(button("ann", "Chat"));
    h.mock.reply("make_call", { err: "No account registered" });
    await click(button("bob", "Call"));
    expect(h.mock.calls.filter((c) => c.cmd === "make_call").map((c) => c.args)).toEqual([{ uri: "sip:bob@zuvo.test" }]);
    expect(h.toasts.map((t) => [t.type, t.title, t.description])).toEqual([
      ["error", "Could not start chat", "M_FORBIDDEN"],
      ["info", "No Matrix ID", "This user doesn't have a chat account configured"],
      ["error", "Call failed", "No account registered"],
    ]);
  });
});
