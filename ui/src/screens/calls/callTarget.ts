import type { CallState } from "../../native/types";
import { defaultSipDomain, localSipDomain } from "../../shared/sipDomain";

export const INVALID_TARGET_TITLE = "Cannot call this address";
export const INVALID_TARGET_TEXT = "A number or SIP URI may not contain spaces, line breaks, <, > or quotes.";

export type CallTarget = { ok: true; uri: string; name: string } | { ok: false; error: string };

// Anything here would let typed text break out of the request URI or a header of
// the INVITE, so it never goes to the SIP stack.
const FORBIDDEN = /[\s<>"]/;

/**
 * The SIP URI to call for what the user typed: trimmed; an address with "@" gets
 * "sip:" in front unless it has it; a bare number gets the default domain.
 */
export function callTarget(text: string, domain: string = defaultSipDomain()): CallTarget {
  const t = text.trim();
  if (t === "") return { ok: false, error: "Enter a number or SIP URI." };
  if (FORBIDDEN.test(t)) return { ok: false, error: INVALID_TARGET_TEXT };
  const at = t.indexOf("@");
  if (at < 0) return { ok: true, uri: `sip:${t}@${domain}`, name: t };
  const uri = t.startsWith("sip:") ? t : `sip:${t}`;
  const user = t.slice(0, at);
  return { ok: true, uri, name: user.startsWith("sip:") ? user.slice(4) : user };
}

/** Park slot of a call: 701 + id mod 99. */
export function parkSlot(callId: number): number {
  return 701 + (((callId % 99) + 99) % 99);
}

export function parkAddress(callId: number, domain: string = localSipDomain()): string {
  return `sip:park-${parkSlot(callId)}@${domain}`;
}

/** mm:ss below an hour, then h:mm:ss. */
export function formatCallTime(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${two(m)}:${two(s % 60)}`;
}

export type BadgeTone = "default" | "accent" | "success" | "destructive" | "warning";

export function statusBadge(state: CallState, consulting: boolean): { text: string; tone: BadgeTone } {
  switch (state) {
    case "dialing":
      return { text: "Dialing...", tone: "accent" };
    case "ringing":
      return { text: "Ringing...", tone: "accent" };
    case "on_hold":
      return { text: consulting ? "On Hold — Consulting..." : "On Hold", tone: "warning" };
    case "transferring":
      return { text: "Transferring...", tone: "accent" };
    case "connected":
      return { text: "Connected", tone: "success" };
    default:
      return { text: "Connected", tone: "accent" };
  }
}

/** The short label of a call: its name, else the user part of its URI. */
export function callLabel(remoteName: string, remoteUri: string): string {
  if (remoteName) return remoteName;
  const user = remoteUri.split("@")[0];
  return user.startsWith("sip:") ? user.slice(4) : user;
}
