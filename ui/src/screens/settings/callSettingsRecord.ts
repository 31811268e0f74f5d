import type { ServerLink } from "../../server/link";
import { zuvoServerGetCallSettings, zuvoServerPutCallSettings, zuvoServerUploadFile } from "../../server/serverCalls";
import { readSeconds, RING_ERROR, type FieldErrors, type NumberText } from "./settingsRules";

export interface FollowMeNumber {
  number: string;
  ring_timeout: NumberText;
  label: string;
  [other: string]: unknown;
}

/** The server's record, with any fields the page does not know kept for the PUT. */
export interface CallSettingsForm {
  voicemail_enabled: boolean;
  voicemail_timeout: NumberText;
  voicemail_greeting_file_id: string | number | null;
  voicemail_greeting_text: string;
  followme_enabled: boolean;
  followme_numbers: FollowMeNumber[];
  followme_final: string;
  forward_always: string | null;
  forward_busy: string | null;
  forward_no_answer: string | null;
  [other: string]: unknown;
}

export const VOICEMAIL_TIMEOUT_DEFAULT = 20;
export const FOLLOWME_RING_DEFAULT = 15;

export const readVoicemailTimeout = (text: string) => readSeconds(text, VOICEMAIL_TIMEOUT_DEFAULT);
export const readRingTimeout = (text: string) => readSeconds(text, FOLLOWME_RING_DEFAULT);

export function callSettingsFrom(reply: unknown): CallSettingsForm {
  const o = reply && typeof reply === "object" && !Array.isArray(reply) ? (reply as Record<string, unknown>) : {};
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  const nullable = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  const numbers = Array.isArray(o.followme_numbers) ? o.followme_numbers : [];
  return {
    ...o,
    voicemail_enabled: o.voicemail_enabled === true,
    voicemail_timeout: typeof o.voicemail_timeout === "number" && o.voicemail_timeout > 0 ? o.voicemail_timeout : VOICEMAIL_TIMEOUT_DEFAULT,
    voicemail_greeting_file_id:
      typeof o.voicemail_greeting_file_id === "string" || typeof o.voicemail_greeting_file_id === "number" ? o.voicemail_greeting_file_id : null,
    voicemail_greeting_text: str(o.voicemail_greeting_text),
    followme_enabled: o.followme_enabled === true,
    followme_numbers: numbers
      .filter((n): n is Record<string, unknown> => !!n && typeof n === "object")
      .map((n) => ({
        ...n,
        number: str(n.number),
        label: str(n.label),
        ring_timeout: typeof n.ring_timeout === "number" && n.ring_timeout > 0 ? n.ring_timeout : FOLLOWME_RING_DEFAULT,
      })),
    followme_final: o.followme_final === "hangup" ? "hangup" : "voicemail",
    forward_always: nullable(o.forward_always),
    forward_busy: nullable(o.forward_busy),
    forward_no_answer: nullable(o.forward_no_answer),
  };
}

export type CallSettingsErrors = FieldErrors<string>;

/** Errors by field name: "voicemail_timeout" and "ring_timeout.<row>". */
export function callSettingsErrors(f: CallSettingsForm): CallSettingsErrors {
  const errors: CallSettingsErrors = {};
  if (f.voicemail_enabled && typeof f.voicemail_timeout !== "number") errors.voicemail_timeout = RING_ERROR;
  if (f.followme_enabled)
    f.followme_numbers.forEach((n, i) => {
      if (typeof n.ring_timeout !== "number") errors[`ring_timeout.${i}`] = RING_ERROR;
    });
  return errors;
}

/** What is sent: a number left unreadable in a section that is switched off goes back to its default. */
export function callSettingsToSave(f: CallSettingsForm): CallSettingsForm {
  const num = (v: NumberText, fallback: number) => (typeof v === "number" ? v : fallback);
  return {
    ...f,
    voicemail_timeout: num(f.voicemail_timeout, VOICEMAIL_TIMEOUT_DEFAULT),
    followme_numbers: f.followme_numbers.map((n) => ({ ...n, ring_timeout: num(n.ring_timeout, FOLLOWME_RING_DEFAULT) })),
  };
}

export const getCallSettings = (l: ServerLink) => zuvoServerGetCallSettings(l).then(callSettingsFrom);
export const putCallSettings = (l: ServerLink, form: CallSettingsForm) => zuvoServerPutCallSettings(l, callSettingsToSave(form));

/** Uploads a greeting and answers the new file's id; a file without a type goes as WAV. */
export async function uploadGreeting(l: ServerLink, file: File): Promise<string | number> {
  const typed = file.type ? file : new File([file], file.name, { type: "audio/wav" });
  const reply = (await zuvoServerUploadFile(l, typed)) as { id?: unknown } | null;
  const id = reply?.id;
  if (typeof id !== "string" && typeof id !== "number") throw "The server's reply carries no file id";
  return id;
}
