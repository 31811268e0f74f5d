import { commands, type ServerRequestOptions } from "../native/api";
import { errorText } from "../native/bridge";
import type { ServerLink } from "./link";

const unauthorised = (e: unknown) => /^(HTTP )?401\b/.test(errorText(e));

/**
 * A request through the core's server client (the other road is directRequest, straight from
 * the web view); a 401 tells the link's holder. Rejects with the core's plain text.
 */
export async function coreRequest<T = unknown>(link: ServerLink, path: string, options: ServerRequestOptions = {}): Promise<T> {
  try {
    return await commands.zuvoServerApi<T>(link.baseUrl, link.token, path, options);
  } catch (e) {
    if (unauthorised(e)) link.expired?.();
    throw e;
  }
}
