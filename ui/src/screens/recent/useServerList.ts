import { useEffect, useState } from "react";
import { useServerStore } from "../../stores/serverStore";

/**
 * A list the page reads straight from the Zuvo server while it is connected, again
 * whenever the connection, address or token changes. `onFailure` says whether a failed
 * read empties the list or leaves it as it was.
 */
export function useServerList<T>(load: (baseUrl: string, token: string) => Promise<T[]>, onFailure: "empty" | "keep") {
  const connected = useServerStore((s) => s.connected);
  const baseUrl = useServerStore((s) => s.baseUrl);
  const token = useServerStore((s) => s.token);
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    if (!connected) return;
    if (!baseUrl || !token) {
      setItems([]);
      setLoading(false);
      return;
    }
    let gone = false;
    setLoading(true);
    load(baseUrl, token).then(
      (list) => !gone && setItems(list),
      () => !gone && onFailure === "empty" && setItems([]),
    ).finally(() => !gone && setLoading(false));
    return () => {
      gone = true;
    };
  }, [connected, baseUrl, token, load, onFailure]);

  return { connected, baseUrl, token, items, setItems, loading };
}
