import { commands } from "../native/api";
import type { AccountConfig } from "../native/types";
import { accountStore, type Account } from "../stores/accountStore";

/**
 * The page's one road to the SIP account. The core's `register_account` registers it and is the
 * only writer of the settings' account section; an empty password asks the core to keep the one
 * the keychain holds for that address, so a stored password never has to come into the page.
 */
export function accountConfig(account: Account, password: string): AccountConfig {
  return {
    display_name: account.displayName,
    sip_uri: account.sipUri,
    registrar_uri: account.registrarUri,
    auth_username: account.authUsername,
    auth_password: password,
    transport: account.transport,
  };
}

/**
 * Shows the account as registering and has the core register it. Resolves with the failure's
 * text (the account then shows unregistered with it as reason), or null once it is queued;
 * the outcome itself arrives later as a registration event.
 */
export async function registerSipAccount(account: Account, password = ""): Promise<string | null> {
  const { setAccount, setRegState } = accountStore.getState();
  setAccount(account);
  setRegState("registering");
  try {
    await commands.registerAccount(accountConfig(account, password));
    return null;
  } catch (e) {
    setRegState("unregistered", String(e));
    return String(e);
  }
}

/** A password the user typed goes to the keychain first (a failure there is not fatal); empty keeps the stored one. */
export async function saveSipAccount(account: Account, password: string): Promise<string | null> {
  if (password !== "") await commands.storeSipPassword(account.sipUri, password).catch(() => {});
  return registerSipAccount(account, password);
}
