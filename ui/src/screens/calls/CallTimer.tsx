import { useEffect, useState, type CSSProperties } from "react";
import { formatCallTime } from "./callTarget";

export function CallTimer({ connectTime, style }: { connectTime: number | null; style?: CSSProperties }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (connectTime == null) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [connectTime]);
  const secs = connectTime == null ? 0 : Math.floor((now - connectTime) / 1000);
  return (
    <div data-testid="call-timer" className="text-sm tabular-nums text-secondary" style={style}>
      {formatCallTime(secs)}
    </div>
  );
}
