import { callStore } from "../stores/callStore";

export const RING_REPEAT_MS = 3000;

type Ctx = Pick<
  AudioContext,
  "createOscillator" | "createGain" | "destination" | "currentTime" | "state" | "close" | "resume"
>;

/** WebKitGTK may create the context suspended (no user gesture yet): the ring would be silent. */
function wake(ctx: Ctx): void {
  if (ctx.state === "suspended") void ctx.resume().catch(() => {});
}

/** One 0.8 s burst of 440 Hz + 480 Hz with a 20 ms attack and release. */
export function playBurst(ctx: Ctx): void {
  if (ctx.state === "closed") return;
  const t = ctx.currentTime;
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(0, t);
  gain.gain.linearRampToValueAtTime(0.15, t + 0.02);
  gain.gain.setValueAtTime(0.15, t + 0.78);
  gain.gain.linearRampToValueAtTime(0, t + 0.8);
  gain.connect(ctx.destination);
  for (const f of [440, 480]) {
    const osc = ctx.createOscillator();
    osc.type = "sine";
    osc.frequency.value = f;
    osc.connect(gain);
    osc.start(t);
    osc.stop(t + 0.8);
  }
}

/** Starts ringing at once and every 3000 ms; returns the function that stops it and closes the context. */
export function startRingTone(makeContext: () => Ctx = () => new AudioContext()): () => void {
  let ctx: Ctx;
  try {
    ctx = makeContext();
  } catch {
    return () => {};
  }
  wake(ctx);
  playBurst(ctx);
  const timer = setInterval(() => {
    wake(ctx);
    playBurst(ctx);
  }, RING_REPEAT_MS);
  return () => {
    clearInterval(timer);
    if (ctx.state !== "closed") void ctx.close().catch(() => {});
  };
}

/** Rings while a call waits to be answered; returns the function that stops following. */
export function ringWhileIncoming(start: () => () => void = startRingTone): () => void {
  let stop: (() => void) | null = null;
  let ringing: unknown = null;
  const follow = () => {
    const incoming = callStore.getState().incomingCall;
    if (incoming === ringing) return;
    ringing = incoming;
    stop?.();
    stop = incoming ? start() : null;
  };
  follow();
  const unsub = callStore.subscribe(follow);
  return () => {
    unsub();
    stop?.();
  };
}
