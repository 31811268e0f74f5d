import { useEffect, useState } from "react";
import { useServerLink, type ServerLink } from "../../server/link";

/**
 * A list the page reads straight from the Zuvo server while it is connected, again whenever
 * the link (address or token) changes. `onFailure` says whether a failed read empties the
 * list or leaves it as it was.
 */
export function useServerList<T>(load: (link: ServerLink) => Promise<T[]>, onFailure: "empty" | "keep") {
  const link = useServerLink();
  const [items, setItems] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    if (!link) return;
    let gone = false;
    setLoading(true);
    load(link).then(
      (list) => !gone && setItems(list),
      () => !gone && onFailure === "empty" && setItems([]),
    ).finally(() => !gone && setLoading(false));
    return () => {
      gone = true;
    };
  }, [link, load, onFailure]);

  return { link, items, setItems, loading };
}
