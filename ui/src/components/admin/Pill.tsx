import type { ReactNode } from "react";

export type Tone = "success" | "warning" | "destructive" | "accent" | "neutral" | "red" | "yellow";

const TONES: Record<Tone, string> = {
  success: "bg-success-muted text-success",
  warning: "bg-warning-muted text-warning",
  destructive: "bg-destructive/15 text-destructive",
  accent: "bg-accent-muted text-accent",
  neutral: "bg-elevated text-secondary",
  red: "bg-red-500/15 text-red-500",
  yellow: "bg-yellow-400/15 text-yellow-500",
};

export function Pill({ tone = "neutral", children }: { tone?: Tone; children: ReactNode }) {
  return <span className={`inline-block rounded-full px-2 py-0.5 text-[11px] font-medium whitespace-nowrap ${TONES[tone]}`}>{children}</span>;
}

/** Text coloured like a pill, for lines that are not pills. */
export const TONE_TEXT: Record<"success" | "destructive", string> = {
  success: "text-success",
  destructive: "text-destructive",
};
