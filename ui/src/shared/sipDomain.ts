import { accountStore } from "../stores/accountStore";

/**
 * Domain given to a bare number when no account tells us better. A signed-in user's
 * numbers live on the domain of their own SIP address, so that one wins.
 */
export const FALLBACK_SIP_DOMAIN = "localhost";

function accountDomain(): string | null {
  const uri = accountStore.getState().account?.sipUri ?? "";
  const at = uri.lastIndexOf("@");
  if (at < 0) return null;
  const host = uri.slice(at + 1).split(/[;?>]/)[0].trim();
  return host === "" ? null : host;
}

/** The domain a bare number dialled on the pad is sent to. */
export function defaultSipDomain(): string {
  return accountDomain() ?? FALLBACK_SIP_DOMAIN;
}

/** The SIP domain of the park slots (the PBX the account is on). */
export function localSipDomain(): string {
  return accountDomain() ?? FALLBACK_SIP_DOMAIN;
}
