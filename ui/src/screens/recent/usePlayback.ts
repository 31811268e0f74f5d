import { useCallback, useEffect, useRef, useState } from "react";
import type { RecordId } from "./serverRecords";

/**
 * Which records of one list are playing. Each playback has its own player; starting one
 * does not stop another. `onEnded` runs only when a file played to its end.
 */
export function usePlayback() {
  const [playing, setPlaying] = useState<ReadonlySet<RecordId>>(new Set());
  const players = useRef(new Map<RecordId, HTMLAudioElement>());

  const stopped = useCallback((id: RecordId) => {
    players.current.delete(id);
    setPlaying((s) => {
      const next = new Set(s);
      next.delete(id);
      return next;
    });
  }, []);

  const play = useCallback(
    (id: RecordId, url: string, onEnded?: () => void) => {
      if (players.current.has(id)) return;
      const audio = new Audio(url);
      players.current.set(id, audio);
      setPlaying((s) => new Set(s).add(id));
      audio.addEventListener("ended", () => {
        stopped(id);
        onEnded?.();
      });
      audio.addEventListener("error", () => stopped(id));
      audio.play().catch(() => stopped(id));
    },
    [stopped],
  );

  useEffect(() => {
    const all = players.current;
    return () => {
      for (const a of all.values()) a.pause();
      all.clear();
    };
  }, []);

  return { playing, play };
}
