/**
 * A homeserver typed as plain http:// on another machine: the password, the access token and
 * every message would cross the network readable by anyone on the way. This machine's own
 * names (localhost, 127.0.0.0/8, ::1) are not the network.
 */
export function isCleartextRemoteHomeserver(text: string): boolean {
  const value = text.trim();
  if (!/^http:\/\//i.test(value)) return false;
  let authority = value.slice(7).split(/[/?#]/)[0];
  const at = authority.lastIndexOf("@");
  if (at >= 0) authority = authority.slice(at + 1);
  let host: string;
  if (authority.startsWith("[")) {
    const end = authority.indexOf("]");
    host = authority.slice(1, end < 0 ? undefined : end);
  } else {
    host = authority.split(":")[0];
  }
  host = host.toLowerCase();
  if (host === "localhost" || host.endsWith(".localhost") || host === "::1") return false;
  if (/^127\.[0-9.]+$/.test(host)) return false;
  return true;
}

export const CLEARTEXT_HOMESERVER_WARNING =
  "This homeserver address is not encrypted (http://): your password and messages can be read on the network. Use https:// unless the server is on this computer.";
