import type { ServerLink } from "../../server/link";
import {
  zuvoServerDeleteRecording,
  zuvoServerDeleteVoicemail,
  zuvoServerFileDownloadUrl,
  zuvoServerGetRecordings,
  zuvoServerGetVoicemails,
  zuvoServerMarkVoicemailListened,
} from "../../server/serverCalls";
import { asId, asNumber, asRecords, asString } from "../../server/replyFields";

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

export const fileLink = zuvoServerFileDownloadUrl;

const num = (v: unknown) => asNumber(v) ?? 0;
const objects = (reply: unknown) => asRecords(reply).filter((o) => asId(o.id) !== null);

export function readVoicemails(reply: unknown): Voicemail[] {
  return objects(reply).map((o) => ({
    id: asId(o.id)!,
    caller_name: asString(o.caller_name),
    caller_uri: asString(o.caller_uri),
    duration_secs: num(o.duration_secs),
    created_at: asString(o.created_at),
    file_id: asId(o.file_id),
    listened: o.listened === true,
  }));
}

export function readRecordings(reply: unknown): Recording[] {
  return objects(reply).map((o) => ({
    id: asId(o.id)!,
    caller_uri: asString(o.caller_uri),
    callee_uri: asString(o.callee_uri),
    duration_secs: num(o.duration_secs),
    created_at: asString(o.created_at),
    file_id: asId(o.file_id),
  }));
}

export const getVoicemails = (l: ServerLink) => zuvoServerGetVoicemails(l).then(readVoicemails);
export const markVoicemailListened = zuvoServerMarkVoicemailListened;
export const deleteVoicemail = zuvoServerDeleteVoicemail;
export const getRecordings = (l: ServerLink) => zuvoServerGetRecordings(l).then(readRecordings);
export const deleteRecording = zuvoServerDeleteRecording;
