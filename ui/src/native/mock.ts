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
  const ipc = {
    __mock: true,
    invoke(cmd: string, args: Record<string, unknown>) {
      control.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const r = replies.get(cmd);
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
