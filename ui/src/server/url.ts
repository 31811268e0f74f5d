/** The base URL as entered, with every trailing "/" removed, followed by the path. */
export function joinUrl(baseUrl: string, path: string): string {
  return baseUrl.replace(/\/+$/, "") + path;
}
