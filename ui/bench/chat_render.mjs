// Chat screens at size in Debian's Chromium: a room list of 500 rooms and a conversation of
// 2,000 messages. Prints the time to first render (the rows in view in the document and laid out) and
// to scroll to the end, each beside a reference measured in the same run (the same number of
// plain text rows put into the document directly), and how far the messages in view move when
// a page of older history is put ahead of them (goal: 0 px).
import { fileURLToPath } from "node:url";
import { launchChromium } from "../e2e/support/chromium.mjs";
import { startStaticServer } from "../e2e/support/static_server.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const ROOMS = 500;
const MESSAGES = 2000;
const HISTORY = 50;
const dist = process.env.ZUVO_UI_DIST
  ? `${process.env.ZUVO_UI_DIST.replace(/\/+$/, "")}/`
  : fileURLToPath(new URL("../dist/", import.meta.url));

// A core that signs in to a server (so history pages can be asked for) and lets the bench
// send page events. The server's history page holds fifty messages older than any held.
function bridge(historyCount) {
  const listeners = new Map();
  window.__emit = (event, payload) => (listeners.get(event) || []).forEach((h) => h(payload));
  const config = {
    account: null,
    matrix: { homeserver: "", username: "", user_id: null },
    server: { url: "http://127.0.0.1:9", username: "sip:me@bench.test", auto_connect: true },
    notifications: { enabled: false, sound_enabled: false, dnd_enabled: false, dnd_start: "22:00", dnd_end: "07:00", muted_rooms: [] },
    ui: { theme: "dark", window_width: 380, window_height: 640 },
  };
  const history = Array.from({ length: historyCount }, (_, i) => ({
    id: `old-${i}`,
    from_uri: "sip:bob@bench.test",
    body: `older message ${i}`,
    received_at: new Date(Date.UTC(2020, 0, 1, 0, 0, i)).toISOString(),
  }));
  const replies = {
    get_config: () => config,
    get_sip_password: () => "pw",
    zuvo_server_login: () => ({ token: "bench-token", expires_at: null, user: { display_name: "Me", sip_uri: "sip:me@bench.test" } }),
    zuvo_server_request: (args) => (String(args.input.path).startsWith("/v1/sip/messages") ? history : []),
  };
  window.__ZUVO_IPC__ = {
    invoke: (cmd, args) => Promise.resolve(replies[cmd] ? replies[cmd](args) : null),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    },
    window: () => Promise.resolve(null),
  };
}

const room = (i) => ({
  room_id: i === 0 ? "!big:bench.test" : `!room-${i}:bench.test`,
  name: i === 0 ? "Big room" : `Room number ${i}`,
  is_direct: i % 3 === 0,
  is_encrypted: i % 2 === 0,
  last_message: `The last thing said in room ${i}`,
  last_message_sender: null,
  last_message_ts: null,
  unread_count: i % 5,
  avatar_url: null,
});
const message = (i) => ({
  type: "message",
  event_id: `$m${i}`,
  room_id: "!big:bench.test",
  sender: i % 4 === 0 ? "@me:bench.test" : "@bob:bench.test",
  sender_name: null,
  body: `Message ${i}: ${"words in a line ".repeat(1 + (i % 6))}`,
  msg_type: "text",
  timestamp: 1_700_000_000 + i,
  is_encrypted: false,
  is_own: i % 4 === 0,
});

// In the page: waits until an element matches, then forces layout; returns the time taken.
async function settled(selector, t0) {
  while (!document.querySelector(selector)) await new Promise((r) => setTimeout(r, 0));
  void document.body.offsetHeight;
  return performance.now() - t0;
}

async function referenceRows(count) {
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:99";
  const t0 = performance.now();
  for (let i = 0; i < count; i++) {
    const row = document.createElement("div");
    row.style.cssText = "padding:8px 12px;font:14px sans-serif";
    row.textContent = `Row ${i}: ${"words in a line ".repeat(1 + (i % 6))}`;
    host.appendChild(row);
  }
  document.body.appendChild(host);
  void host.scrollHeight;
  const render = performance.now() - t0;
  const t1 = performance.now();
  host.scrollTop = host.scrollHeight;
  void host.scrollTop;
  await new Promise((r) => requestAnimationFrame(r));
  const scroll = performance.now() - t1;
  host.remove();
  return { render, scroll };
}

const site = await startStaticServer(dist);
const browser = await launchChromium();
const results = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const page = await browser.context.newPage();
    page.on("crash", () => console.error("page crashed"));
    page.on("pageerror", (e) => console.error("page error:", e.message));
    await page.addInitScript(`(${bridge.toString()})(${HISTORY});`);
    await page.goto(site.url);
    await page.waitForSelector("[data-testid=navbar]");
    await page.locator("[data-tab=chat]").click();
    await page.evaluate(() => window.__emit("matrix://auth-state", { type: "auth_state_changed", state: "logged_in", user_id: "@me:bench.test", display_name: null }));
    await page.waitForSelector("[data-screen=RoomList]");
    await page.evaluate(`window.__settled = ${settled.toString()}; window.__reference = ${referenceRows.toString()};`);

    const r = {};
    r.listRender = await page.evaluate(
      ([rooms]) => {
        const t0 = performance.now();
        window.__emit("matrix://rooms", { type: "room_list_updated", rooms });
        return window.__settled('[data-room-id="!room-5:bench.test"]', t0);
      },
      [Array.from({ length: ROOMS }, (_, i) => room(i))],
    );
    r.listScroll = await page.evaluate(async (n) => {
      const list = document.querySelector("[data-testid=room-list]");
      const t0 = performance.now();
      list.scrollTop = list.scrollHeight;
      await window.__settled(`[data-room-id="!room-${n - 1}:bench.test"]`, t0);
      await new Promise((res) => requestAnimationFrame(res));
      return performance.now() - t0;
    }, ROOMS);
    const listRef = await page.evaluate((n) => window.__reference(n), ROOMS);

    await page.evaluate((list) => list.forEach((m) => window.__emit("matrix://message", m)), Array.from({ length: MESSAGES }, (_, i) => message(i)));
    r.convRender = await page.evaluate(async (n) => {
      document.querySelector("[data-testid=room-list]").scrollTop = 0;
      await window.__settled('[data-room-id="!big:bench.test"]', 0);
      await new Promise((res) => requestAnimationFrame(res));
      const t0 = performance.now();
      document.querySelector('[data-room-id="!big:bench.test"]').click();
      return window.__settled(`[data-testid=message-list] [data-event-id="$m${n - 1}"]`, t0);
    }, MESSAGES);
    r.convScroll = await page.evaluate(async () => {
      const list = document.querySelector("[data-testid=message-list]");
      list.scrollTop = 100; // away from the end, but not near enough the top to page
      await new Promise((res) => requestAnimationFrame(res));
      const t0 = performance.now();
      list.scrollTop = list.scrollHeight;
      void list.scrollTop;
      await new Promise((res) => requestAnimationFrame(res));
      return performance.now() - t0;
    });
    const convRef = await page.evaluate((n) => window.__reference(n), MESSAGES);

    // Older messages put ahead (held ones first, then the server's page): the message at the
    // top of the view must stay where it is.
    r.shift = await page.evaluate(async () => {
      const list = document.querySelector("[data-testid=message-list]");
      let moved = 0;
      for (let step = 0; step < 40; step++) {
        list.scrollTop = 0;
        const first = list.querySelector("[data-testid=message]");
        const before = first.getBoundingClientRect().top;
        const deadline = performance.now() + 2000;
        while (list.querySelector("[data-testid=message]") === first && performance.now() < deadline)
          await new Promise((res) => setTimeout(res, 5));
        if (list.querySelector("[data-testid=message]") === first) break;
        await new Promise((res) => requestAnimationFrame(res));
        moved = Math.max(moved, Math.abs(first.getBoundingClientRect().top - before));
      }
      return moved;
    });
    results.push({ ...r, listRef, convRef });
    await page.close();
  }
} finally {
  await browser.close();
  await site.close();
}

const med = (f) => results.map(f).sort((a, b) => a - b)[Math.floor(results.length / 2)];
const line = (what, ours, ref) =>
  `${what.padEnd(40)} ${ours.toFixed(1).padStart(7)} ms   reference ${ref.toFixed(1).padStart(7)} ms   ratio ${(ours / ref).toFixed(1)}x   goal < 100 ms: ${ours < 100 ? "met" : "NOT met"}`;
console.log(`chat screens in Chromium, median of ${RUNS} runs`);
console.log(line(`room list of ${ROOMS}: first render`, med((r) => r.listRender), med((r) => r.listRef.render)));
console.log(line(`room list of ${ROOMS}: scroll to the end`, med((r) => r.listScroll), med((r) => r.listRef.scroll)));
console.log(line(`conversation of ${MESSAGES}: first render`, med((r) => r.convRender), med((r) => r.convRef.render)));
console.log(line(`conversation of ${MESSAGES}: scroll to the end`, med((r) => r.convScroll), med((r) => r.convRef.scroll)));
console.log(`older messages put ahead (held, then ${HISTORY} from the server): messages in view moved at most ${med((r) => r.shift).toFixed(1)} px (goal 0)`);
