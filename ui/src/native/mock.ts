// Test double of the shell's bridge. installMockBridge is self-contained (no imports,
// no outer references) so browser tests can inject its source text as an init script.

export interface MockCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type MockReply = { ok: unknown } | { err: string };

export interface MockBridgeOptions {
  /** Fixed replies by command name; a command without one resolves with null. */
  replies?: Record<string, MockReply>;
  /**
   * Serve zuvo_server_request from the page itself with fetch, as the core would, so
   * browser tests can run the page's server calls against a real (fake) server.
   */
  forwardServerRequests?: boolean;
}

export interface MockBridge {
  calls: MockCall[];
  windowOps: { op: string; args: Record<string, unknown> }[];
  reply(cmd: string, r: MockReply | ((args: Record<string, unknown>) => unknown)): void;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

export function installMockBridge(target: Window, options?: MockBridgeOptions): MockBridge {
  const replies = new Map<string, MockReply | ((args: Record<string, unknown>) => unknown)>(
    Object.entries((options && options.replies) || {}),
  );
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const control: MockBridge = {
    calls: [],
    windowOps: [],
    reply(cmd, r) {
      replies.set(cmd, r);
    },
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      // A JSON round trip gives every handler its own copy, as the real bridge does.
      const copy = payload === undefined ? null : JSON.parse(JSON.stringify(payload));
      for (const h of Array.from(set)) h(copy);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  async function forward(input: Record<string, unknown>): Promise<unknown> {
    const headers: Record<string, string> = {};
    if (input.token != null) headers.Authorization = "Bearer " + String(input.token);
    if (input.body != null) headers["Content-Type"] = "application/json";
    const url = String(input.base_url).replace(/\/+$/, "") + String(input.path);
    const res = await fetch(url, {
      method: String(input.method ?? "GET"),
      headers,
      body: input.body != null ? JSON.stringify(input.body) : undefined,
    });
    const text = await res.text();
    if (!res.ok) throw new Error("HTTP " + res.status + ": " + text);
    return text ? JSON.parse(text) : null;
  }
  const ipc = {
    __mock: true,
    invoke(cmd: string, args: Record<string, unknown>) {
      control.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const r = replies.get(cmd);
      if (r === undefined && cmd === "zuvo_server_request" && options && options.forwardServerRequests)
        return forward((args ?? {}).input as Record<string, unknown>);
      if (r === undefined) return Promise.resolve(null);
      if (typeof r === "function") {
        try {
          return Promise.resolve(r(args));
        } catch (e) {
          return Promise.reject(e);
        }
      }
      return "err" in r ? Promise.reject(new Error(r.err)) : Promise.resolve(r.ok);
    },
    listen(event: string, handler: (p: unknown) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => {
        set!.delete(handler);
      });
    },
    window(op: string, args?: Record<string, unknown>) {
      control.windowOps.push({ op, args: args ?? {} });
      return Promise.resolve(null);
    },
  };
  (target as unknown as Record<string, unknown>).__ZUVO_IPC__ = ipc;
  (target as unknown as Record<string, unknown>).__ZUVO_MOCK__ = control;
  return control;
}
