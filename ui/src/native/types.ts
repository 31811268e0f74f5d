// Records that cross the bridge, in the snake_case shapes the core writes.

export type RegState = "registered" | "registering" | "unregistered" | "none";
export type CallState =
  | "idle"
  | "dialing"
  | "ringing"
  | "early_media"
  | "connected"
  | "on_hold"
  | "transferring"
  | "terminated";
export type CallDirection = "inbound" | "outbound";
export type TransportText = "udp" | "tcp" | "tls";

export interface AccountConfig {
  display_name: string;
  sip_uri: string;
  registrar_uri: string;
  auth_username: string;
  auth_password: string;
  transport: string;
}

export interface CallRecord {
  id: number;
  direction: string;
  remote_uri: string;
  remote_name: string;
  start_time: string;
  duration_secs: number;
  answered: boolean;
}

export interface AccountPersist {
  display_name: string;
  sip_uri: string;
  registrar_uri: string;
  auth_username: string;
  transport: string;
  reg_expiry: number;
}

export interface NotificationPersist {
  enabled: boolean;
  sound_enabled: boolean;
  dnd_enabled: boolean;
  dnd_start: string;
  dnd_end: string;
  muted_rooms: string[];
}

export interface AppConfig {
  account: AccountPersist | null;
  audio: {
    input_device: string | null;
    output_device: string | null;
    echo_cancel: boolean;
    noise_suppression: boolean;
    auto_gain: boolean;
    codec_priority: string[];
  };
  network: {
    stun_server: string;
    turn_server: string;
    turn_username: string;
    enable_ice: boolean;
    sip_port: number;
    rtp_port_min: number;
    rtp_port_max: number;
  };
  matrix: { homeserver: string; username: string; user_id: string | null };
  server: { url: string; username: string; auto_connect: boolean };
  notifications: NotificationPersist;
  ui: { theme: string; window_width: number; window_height: number };
}

export interface AudioDeviceInfo {
  id: number;
  name: string;
  input_count: number;
  output_count: number;
}

export interface ZuvoLoginRequest {
  base_url: string;
  sip_uri: string;
  password: string;
}

export interface ZuvoServerRequest {
  base_url: string;
  method: string;
  path: string;
  token: string | null;
  body: unknown;
}

export type MessageType =
  | "text"
  | "emote"
  | "notice"
  | { image: { url: string; thumbnail_url: string | null; width: number | null; height: number | null } }
  | { file: { url: string; filename: string; size: number | null; mimetype: string | null } }
  | { audio: { url: string; duration_ms: number | null } }
  | { video: { url: string; duration_ms: number | null; width: number | null; height: number | null } };

export interface ChatMessage {
  event_id: string;
  room_id: string;
  sender: string;
  sender_name: string | null;
  body: string;
  msg_type: MessageType;
  timestamp: number;
  is_encrypted: boolean;
  is_own: boolean;
}

export interface RoomSummary {
  room_id: string;
  name: string;
  is_direct: boolean;
  is_encrypted: boolean;
  last_message: string | null;
  last_message_sender: string | null;
  last_message_ts: number | null;
  unread_count: number;
  avatar_url: string | null;
}

export type MatrixAuthState = "logged_out" | "logging_in" | "logged_in" | "sync_error";

// Page event payloads: the core's event records, tag key "type" first.
export interface RegStateEvent {
  type: "registration_state";
  account_id: number;
  state: string;
  reason: string;
}
export interface IncomingCallEvent {
  type: "incoming_call";
  call_id: number;
  account_id: number;
  caller_name: string;
  caller_uri: string;
}
export interface CallStateEvent {
  type: "call_state";
  call_id: number;
  state: string;
  direction: string;
  remote_uri: string;
  remote_name: string;
}
export interface RecordingStateEvent {
  type: "recording_state";
  call_id: number;
  recording: boolean;
  file_path: string;
}
export interface AudioLevelEvent {
  type: "audio_level";
  input: number;
  output: number;
}
export interface ErrorEvent {
  type: "error";
  message: string;
}
export interface MatrixAuthStateEvent {
  type: "auth_state_changed";
  state: MatrixAuthState;
  user_id: string | null;
  display_name: string | null;
  /** Only when the core signed out on its own, e.g. the homeserver refused the access token. */
  reason?: string | null;
}
export interface MatrixRoomsEvent {
  type: "room_list_updated";
  rooms?: RoomSummary[];
}
export type MatrixMessageEvent = { type: "message" } & ChatMessage;
export interface MatrixTypingEvent {
  type: "typing";
  room_id: string;
  user_ids?: string[];
}

export type TransferStatusWire = "in_progress" | "complete" | { failed: { error: string } };

/** One received file on its way to the download folder; `transfer_id` is the message's event id. */
export interface MatrixTransferProgressEvent {
  type: "transfer_progress";
  transfer_id: string;
  filename: string;
  total_bytes: number;
  transferred_bytes: number;
  direction: "upload" | "download";
  status: TransferStatusWire;
}
