import { directRequest } from "../../server/directRequest";
import { seg, zuvoServerFileDownloadUrl } from "../../server/serverCalls";

export type RecordId = string | number;

export interface Voicemail {
  id: RecordId;
  caller_name: string;
  caller_uri: string;
  duration_secs: number;
  created_at: string;
  file_id: RecordId | null;
  listened: boolean;
}

export interface Recording {
  id: RecordId;
  caller_uri: string;
  callee_uri: string;
  duration_secs: number;
  created_at: string;
  file_id: RecordId | null;
}

/** One path segment: an id can hold any character, "/" and "?" included. */
const segment = (id: RecordId) => seg(String(id));

export const fileLink = zuvoServerFileDownloadUrl;

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const id = (v: unknown): RecordId | null => (typeof v === "string" && v !== "") || typeof v === "number" ? (v as RecordId) : null;
const objects = (reply: unknown) =>
  Array.isArray(reply) ? reply.filter((o): o is Record<string, unknown> => !!o && typeof o === "object" && id(o.id) !== null) : [];

export function readVoicemails(reply: unknown): Voicemail[] {
  return objects(reply).map((o) => ({
    id: id(o.id)!,
    caller_name: str(o.caller_name),
    caller_uri: str(o.caller_uri),
    duration_secs: num(o.duration_secs),
    created_at: str(o.created_at),
    file_id: id(o.file_id),
    listened: o.listened === true,
  }));
}

export function readRecordings(reply: unknown): Recording[] {
  return objects(reply).map((o) => ({
    id: id(o.id)!,
    caller_uri: str(o.caller_uri),
    callee_uri: str(o.callee_uri),
    duration_secs: num(o.duration_secs),
    created_at: str(o.created_at),
    file_id: id(o.file_id),
  }));
}

export const getVoicemails = (b: string, token: string) => directRequest<unknown>(b, "/v1/voicemail", { token }).then(readVoicemails);
export const markVoicemailListened = (b: string, token: string, vm: RecordId) =>
  directRequest(b, `/v1/voicemail/${segment(vm)}/listen`, { method: "PUT", token });
export const deleteVoicemail = (b: string, token: string, vm: RecordId) =>
  directRequest(b, `/v1/voicemail/${segment(vm)}`, { method: "DELETE", token });
export const getRecordings = (b: string, token: string) => directRequest<unknown>(b, "/v1/recordings", { token }).then(readRecordings);
export const deleteRecording = (b: string, token: string, rec: RecordId) =>
  directRequest(b, `/v1/recordings/${segment(rec)}`, { method: "DELETE", token });
