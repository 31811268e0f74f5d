import { useMemo } from "react";
import { serverStore, useServerStore } from "../stores/serverStore";

/**
 * Where a server call goes and as whom: every call the page makes to the Zuvo server takes
 * one of these, and only this file reads the connection out of `serverStore`.
 */
export interface ServerLink {
  readonly baseUrl: string;
  readonly token: string;
  /** Told when the server says the token is no longer good (401), so its holder can sign in again. */
  readonly expired?: () => void;
}

/** A server reached without a session yet (sign-in, health check): the token is optional. */
export type ServerAddress = Omit<ServerLink, "token"> & { readonly token?: string | null };

const linkOf = (connected: boolean, baseUrl: string | null, token: string | null): ServerLink | null =>
  connected && baseUrl && token ? { baseUrl, token } : null;

/** The signed-in connection as it is now; null while there is none. */
export function currentServerLink(): ServerLink | null {
  const s = serverStore.getState();
  return linkOf(s.connected, s.baseUrl, s.token);
}

/** The same, as a hook: a new value only when the connection, its base URL or its token changes. */
export function useServerLink(): ServerLink | null {
  const connected = useServerStore((s) => s.connected);
  const baseUrl = useServerStore((s) => s.baseUrl);
  const token = useServerStore((s) => s.token);
  return useMemo(() => linkOf(connected, baseUrl, token), [connected, baseUrl, token]);
}

/** Whether a reply read over `link` still belongs to the connection held now. */
export function isCurrentLink(link: ServerLink): boolean {
  const now = currentServerLink();
  return !!now && now.baseUrl === link.baseUrl && now.token === link.token;
}

/** A key that changes with the link, for reads that follow it; null without one. */
export const linkKey = (link: ServerLink | null, ...more: string[]): string | null =>
  link ? [link.baseUrl, link.token, ...more].join("|") : null;
