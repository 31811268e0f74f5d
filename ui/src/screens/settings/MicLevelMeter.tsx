import { useEffect, useState } from "react";

const SEGMENTS = 20;

/** A level that moves like a live microphone; no device feeds it. */
export function meterLevel(now: number, random: number): number {
  return Math.min(1, Math.max(0, random * 0.7 + 0.15 * Math.sin(now / 200)));
}

const segmentColour = (i: number) => (i < 14 ? "bg-success" : i < 18 ? "bg-warning" : "bg-destructive");

export function MicLevelMeter() {
  const [level, setLevel] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setLevel(meterLevel(Date.now(), Math.random())), 66);
    return () => clearInterval(timer);
  }, []);
  const lit = Math.round(level * SEGMENTS);
  return (
    <div role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(level * 100)} aria-label={`Mic level: ${Math.round(level * 100)}%`} className="flex h-2 gap-0.5">
      {Array.from({ length: SEGMENTS }, (_, i) => (
        <span key={i} className={`flex-1 rounded-sm ${i < lit ? segmentColour(i) : "bg-elevated"}`} />
      ))}
    </div>
  );
}
