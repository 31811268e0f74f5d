import type { AppConfig } from "../../native/types";

/** A number field's value: a number once the text reads as one, else the text as typed. */
export type NumberText = number | string;

/**
 * Reads a number field at every change: a text that gives no number, or 0, becomes the
 * field's default at once; a whole number within [min, max] is taken; anything else is
 * kept as typed so the form can say what is wrong with it.
 */
export function readNumberField(text: string, fallback: number, min: number, max: number): NumberText {
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n) || n === 0) return fallback;
  const t = text.trim();
  return /^\d+$/.test(t) && n >= min && n <= max ? n : text;
}

export const PORT_ERROR = "Enter a whole number from 1 to 65535";
export const RTP_ORDER_ERROR = "RTP Port Min must not be above RTP Port Max";
export const TIME_ERROR = "Enter a time as HH:MM, from 00:00 to 23:59";
export const RING_ERROR = "Enter a whole number of seconds, at least 1";

export const readPort = (text: string, fallback: number) => readNumberField(text, fallback, 1, 65535);
export const readSeconds = (text: string, fallback: number) => readNumberField(text, fallback, 1, 86400);

export const isValidTime = (text: string) => /^([01]\d|2[0-3]):[0-5]\d$/.test(text);

export interface NetworkForm {
  stun_server: string;
  turn_server: string;
  turn_username: string;
  turn_password: string;
  enable_ice: boolean;
  sip_port: NumberText;
  rtp_port_min: NumberText;
  rtp_port_max: NumberText;
}

export const DEFAULT_STUN_SERVER = "stun:stun.l.google.com:19302";
export const PORT_DEFAULTS = { sip_port: 5060, rtp_port_min: 10000, rtp_port_max: 20000 } as const;

export const NETWORK_DEFAULTS: NetworkForm = {
  stun_server: DEFAULT_STUN_SERVER,
  turn_server: "",
  turn_username: "",
  turn_password: "",
  enable_ice: true,
  ...PORT_DEFAULTS,
};

/** The form from the stored section: an empty text or a port of 0 keeps the default. */
export function networkFormFrom(section: Partial<AppConfig["network"]> | undefined): NetworkForm {
  const d = { ...NETWORK_DEFAULTS, ...PORT_DEFAULTS };
  const text = (v: unknown, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);
  const port = (v: unknown, fallback: number) => (typeof v === "number" && v > 0 ? v : fallback);
  if (!section) return { ...d };
  return {
    stun_server: text(section.stun_server, d.stun_server),
    turn_server: text(section.turn_server, d.turn_server),
    turn_username: text(section.turn_username, d.turn_username),
    turn_password: "",
    enable_ice: typeof section.enable_ice === "boolean" ? section.enable_ice : d.enable_ice,
    sip_port: port(section.sip_port, d.sip_port),
    rtp_port_min: port(section.rtp_port_min, d.rtp_port_min),
    rtp_port_max: port(section.rtp_port_max, d.rtp_port_max),
  };
}

export type FieldErrors<K extends string> = Partial<Record<K, string>>;

export function networkErrors(f: NetworkForm): FieldErrors<"sip_port" | "rtp_port_min" | "rtp_port_max"> {
  const errors: FieldErrors<"sip_port" | "rtp_port_min" | "rtp_port_max"> = {};
  for (const k of ["sip_port", "rtp_port_min", "rtp_port_max"] as const) if (typeof f[k] !== "number") errors[k] = PORT_ERROR;
  if (!errors.rtp_port_min && !errors.rtp_port_max && (f.rtp_port_min as number) > (f.rtp_port_max as number))
    errors.rtp_port_max = RTP_ORDER_ERROR;
  return errors;
}

/** The section as stored; only call with a form that has no errors. The TURN password is never stored. */
export function networkSection(f: NetworkForm): AppConfig["network"] {
  return {
    stun_server: f.stun_server,
    turn_server: f.turn_server,
    turn_username: f.turn_username,
    enable_ice: f.enable_ice,
    sip_port: f.sip_port as number,
    rtp_port_min: f.rtp_port_min as number,
    rtp_port_max: f.rtp_port_max as number,
  };
}

export const hasErrors = (e: object) => Object.values(e).some(Boolean);

/** The whole record with one section replaced; every other section stays as it was. */
export function replaceSection<K extends keyof AppConfig>(config: AppConfig, key: K, value: AppConfig[K]): AppConfig {
  return { ...config, [key]: value };
}

export interface NotificationForm {
  enabled: boolean;
  sound_enabled: boolean;
  dnd_enabled: boolean;
  dnd_start: string;
  dnd_end: string;
}

export const NOTIFICATION_DEFAULTS: NotificationForm = {
  enabled: true,
  sound_enabled: true,
  dnd_enabled: false,
  dnd_start: "22:00",
  dnd_end: "07:00",
};

/** The schedule's times only matter while it is on; a hidden field cannot be mended. */
export function notificationErrors(f: NotificationForm): FieldErrors<"dnd_start" | "dnd_end"> {
  if (!f.dnd_enabled) return {};
  return {
    ...(isValidTime(f.dnd_start) ? {} : { dnd_start: TIME_ERROR }),
    ...(isValidTime(f.dnd_end) ? {} : { dnd_end: TIME_ERROR }),
  };
}

/** The notifications section with the five values of the form; `muted_rooms` and anything else kept. */
export function notificationSection(current: AppConfig["notifications"] | undefined, f: NotificationForm): AppConfig["notifications"] {
  return { muted_rooms: [], ...current, ...f };
}

export interface Codec {
  id: string;
  name: string;
  rate: string;
}

export const CODECS: Codec[] = [
  { id: "opus", name: "Opus", rate: "48 kHz" },
  { id: "g722", name: "G.722", rate: "16 kHz" },
  { id: "pcmu", name: "PCMU / G.711µ", rate: "8 kHz" },
  { id: "pcma", name: "PCMA / G.711A", rate: "8 kHz" },
];

/** The stored order of the known codecs; codecs it leaves out follow in their usual order. */
export function codecOrder(stored: readonly string[] | undefined): Codec[] {
  const known = (stored ?? []).map((id) => CODECS.find((c) => c.id === id)).filter((c): c is Codec => !!c);
  const unique = known.filter((c, i) => known.indexOf(c) === i);
  return [...unique, ...CODECS.filter((c) => !unique.includes(c))];
}

/** The list with the item at `from` moved to `to`. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  if (from < 0 || from >= next.length || to < 0 || to >= next.length) return next;
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}
