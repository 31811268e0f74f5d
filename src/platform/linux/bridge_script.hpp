#pragma once
// Injected at document start of the page: window.__ZUVO_IPC__ over the "zuvo" message handler.
// Answers arrive as JSON text and are parsed here; failures reject with the plain error text.
// Events arrive through __dispatch with their payload as a JSON string, so a payload is only
// ever data. Every message carries the run's bridge key (kBridgeKeyMark is replaced by it): the
// script is injected only into the application's own documents and keeps the key in its
// closure, so a frame of any other origin that reaches the message handler cannot forge a call.
// Once the page has begun to talk (its first call comes while it first renders), the script tells
// the program after two more frames that the page has drawn: work that must not compete with the
// first frame waits for that notice.

#include <string_view>

namespace zuvo::app::gtk {

inline constexpr std::string_view kBridgeKeyMark = "@BRIDGE_KEY@";

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__ZUVO_IPC__) return;
  const key = "@BRIDGE_KEY@";
  const handler = window.webkit.messageHandlers.zuvo;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  let nextId = 1;
  let shown = false;
  const plain = (e) => (typeof e === "string" ? e : e && typeof e.message === "string" ? e.message : String(e));
  const send = (message) => {
    if (!shown) {
      shown = true;
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => post({ shown: true, key }).catch(() => {}))));
    }
    return post({ ...message, key }).then(
      (text) => (typeof text === "string" ? JSON.parse(text) : null),
      (e) => Promise.reject(plain(e)));
  };
  const ipc = {
    invoke(cmd, args) {
      return send({ cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen(event, fn) {
      let forEvent = listeners.get(event);
      if (!forEvent) listeners.set(event, (forEvent = new Map()));
      const id = nextId++;
      forEvent.set(id, fn);
      return Promise.resolve(() => { forEvent.delete(id); });
    },
    window(op, args) {
      return send({ win: String(op), args: args === undefined ? {} : args });
    },
  };
  Object.defineProperty(ipc, "__dispatch", {
    value: (event, text) => {
      const forEvent = listeners.get(event);
      if (!forEvent || forEvent.size === 0) return;
      const payload = JSON.parse(text);
      for (const fn of [...forEvent.values()]) {
        try { fn(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, "__ZUVO_IPC__", { value: Object.freeze(ipc) });
})();)JS";

}  // namespace zuvo::app::gtk
