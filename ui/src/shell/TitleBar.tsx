import { useRef } from "react";
import { Minus, Square, X } from "lucide-react";
import { windowOp } from "../native/bridge";

const DRAG_THRESHOLD_PX = 4;
const ignore = () => {};

export function TitleBar() {
  const press = useRef<{ x: number; y: number } | null>(null);
  const fromButton = (t: EventTarget) => (t as HTMLElement).closest?.("button") != null;
  return (
    <div
      data-testid="titlebar"
      data-drag-region
      className="flex h-7 shrink-0 items-center justify-between bg-surface pl-[68px] select-none"
      // Dragging starts only after a few pixels, so a double click still reaches us.
      onMouseDown={(e) => {
        if (e.button === 0 && !fromButton(e.target)) press.current = { x: e.clientX, y: e.clientY };
      }}
      onMouseMove={(e) => {
        const p = press.current;
        if (p && Math.hypot(e.clientX - p.x, e.clientY - p.y) >= DRAG_THRESHOLD_PX) {
          press.current = null;
          windowOp("start_dragging").catch(ignore);
        }
      }}
      onMouseUp={() => (press.current = null)}
      onDoubleClick={(e) => {
        if (!fromButton(e.target)) windowOp("toggle_maximize").catch(ignore);
      }}
    >
      <span className="text-[11px] font-semibold tracking-widest text-tertiary">ZUVO</span>
      <div className="flex h-full">
        <button type="button" aria-label="Minimize" onClick={() => windowOp("minimize").catch(ignore)} className="flex h-full w-10 items-center justify-center text-tertiary hover:bg-elevated hover:text-primary">
          <Minus size={12} />
        </button>
        <button type="button" aria-label="Maximize" onClick={() => windowOp("toggle_maximize").catch(ignore)} className="flex h-full w-10 items-center justify-center text-tertiary hover:bg-elevated hover:text-primary">
          <Square size={10} />
        </button>
        <button type="button" aria-label="Close" onClick={() => windowOp("close").catch(ignore)} className="flex h-full w-10 items-center justify-center text-tertiary hover:bg-destructive hover:text-white">
          <X size={12} />
        </button>
      </div>
    </div>
  );
}
