import { Delete, Phone, X, Zap } from "lucide-react";
import { useEffect, useState } from "react";
import { useServerLink } from "../../server/link";
import { zuvoServerGetSpeedDials } from "../../server/serverCalls";
import { uiStore, useUiStore } from "../../stores/uiStore";
import { dialSpeedDial, dialText, type SpeedDial } from "./callScreenActions";

export const DIAL_KEYS: { digit: string; letters: string }[] = [
  { digit: "1", letters: "" },
  { digit: "2", letters: "ABC" },
  { digit: "3", letters: "DEF" },
  { digit: "4", letters: "GHI" },
  { digit: "5", letters: "JKL" },
  { digit: "6", letters: "MNO" },
  { digit: "7", letters: "PQRS" },
  { digit: "8", letters: "TUV" },
  { digit: "9", letters: "WXYZ" },
  { digit: "*", letters: "" },
  { digit: "0", letters: "+" },
  { digit: "#", letters: "" },
];

function isSpeedDial(v: unknown): v is SpeedDial {
  if (!v || typeof v !== "object") return false;
  const o = v as Record<string, unknown>;
  return typeof o.destination === "string" && (typeof o.code === "string" || typeof o.code === "number");
}

/** The server's speed dials, fetched while connected; a failed fetch keeps what we had. */
function useSpeedDials(): SpeedDial[] {
  const link = useServerLink();
  const [list, setList] = useState<SpeedDial[]>([]);
  useEffect(() => {
    if (!link) return;
    let gone = false;
    zuvoServerGetSpeedDials(link).then(
      (reply) => {
        if (gone || !Array.isArray(reply)) return;
        setList(
          reply.filter(isSpeedDial).map((s) => ({
            code: String(s.code),
            label: typeof s.label === "string" ? s.label : "",
            destination: s.destination,
          })),
        );
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [link]);
  return list;
}

export function DialPad() {
  const text = useUiStore((s) => s.dialText);
  const setText = (next: string | ((t: string) => string)) =>
    uiStore.getState().setDialText(typeof next === "function" ? next(uiStore.getState().dialText) : next);
  const speedDials = useSpeedDials();
  const blank = text.trim() === "";
  // The hint gets its smaller size through the field itself: WebKitGTK ignores a font size given
  // to ::placeholder alone, and the hint then overflows the field.
  const fieldSize = text ? "text-2xl" : "text-base";

  return (
    <div data-screen="DialPad" className="flex h-full flex-col items-center px-6 pt-6 pb-4">
      <div className="relative w-full max-w-[264px]">
        <input
          aria-label="Number or SIP URI"
          data-testid="dial-input"
          value={text}
          placeholder="Enter number or SIP URI"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") e.preventDefault();
          }}
          className={`h-12 w-full bg-transparent py-2 text-center font-medium tabular-nums text-primary outline-none placeholder:text-tertiary ${fieldSize}`}
        />
        {text ? (
          <button
            type="button"
            aria-label="Clear input"
            onClick={() => setText("")}
            className="absolute top-1/2 right-0 -translate-y-1/2 rounded-full p-1 text-tertiary hover:text-primary"
          >
            <X size={16} />
          </button>
        ) : null}
      </div>

      {speedDials.length > 0 ? (
        <div data-testid="speed-dials" className="mt-3 flex w-full gap-2 overflow-x-auto pb-1">
          {speedDials.map((sd) => (
            <button
              key={sd.code}
              type="button"
              data-speed-dial={sd.code}
              onClick={() => {
                setText(sd.destination);
                void dialSpeedDial(sd);
              }}
              className="flex shrink-0 items-center gap-1 rounded-full bg-elevated px-3 py-1 text-xs text-primary hover:bg-overlay"
            >
              <Zap size={12} className="text-warning" />
              {sd.label || sd.code}
            </button>
          ))}
        </div>
      ) : null}

      <div className="mt-auto grid w-full max-w-[264px] grid-cols-3 gap-3">
        {DIAL_KEYS.map(({ digit, letters }) => (
          <button
            key={digit}
            type="button"
            data-key={digit}
            onClick={() => setText((t) => t + digit)}
            className="flex aspect-square max-h-16 flex-col items-center justify-center justify-self-center rounded-full bg-elevated text-primary transition-transform hover:bg-overlay active:scale-[0.93]"
            style={{ width: "100%", maxWidth: 64 }}
          >
            <span className="text-2xl leading-none font-medium">{digit}</span>
            {letters ? <span className="mt-0.5 text-[9px] tracking-widest text-tertiary">{letters}</span> : null}
          </button>
        ))}
      </div>

      <div className="mt-5 grid w-full max-w-[264px] grid-cols-3 items-center">
        <span />
        <button
          type="button"
          aria-label="Make call"
          data-testid="call-button"
          disabled={blank}
          onClick={() => void dialText(text)}
          className="justify-self-center rounded-full bg-success text-white transition-shadow disabled:opacity-40"
          style={{ width: 72, height: 56, boxShadow: blank ? undefined : "0 0 24px rgba(34,197,94,0.45)" }}
        >
          <Phone size={24} className="mx-auto" />
        </button>
        <button
          type="button"
          aria-label="Backspace"
          onClick={() => setText((t) => t.slice(0, -1))}
          className="justify-self-center p-2 text-tertiary hover:text-primary"
        >
          <Delete size={22} />
        </button>
      </div>
    </div>
  );
}
