import { invoke, listen, type Unlisten } from "./bridge";
import type {
  AccountConfig,
  AppConfig,
  AudioDeviceInfo,
  CallRecord,
  CallStateEvent,
  ErrorEvent,
  IncomingCallEvent,
  MatrixAuthStateEvent,
  MatrixMessageEvent,
  MatrixRoomsEvent,
  MatrixTransferProgressEvent,
  MatrixTypingEvent,
  RecordingStateEvent,
  RegStateEvent,
  AudioLevelEvent,
  RoomSummary,
} from "./types";

export interface ServerRequestOptions {
  method?: string;
  body?: unknown;
}

// One function per core command. Argument keys are the wire contract with the
// command table; commands.json lists the same keys and a test holds both together.
export const commands = {
  registerAccount: (config: AccountConfig) => invoke<null>("register_account", { config }),
  makeCall: (uri: string) => invoke<null>("make_call", { uri }),
  answerCall: (callId: number) => invoke<null>("answer_call", { callId }),
  hangupCall: (callId: number) => invoke<null>("hangup_call", { callId }),
  holdCall: (callId: number) => invoke<null>("hold_call", { callId }),
  unholdCall: (callId: number) => invoke<null>("unhold_call", { callId }),
  setMute: (callId: number, muted: boolean) => invoke<null>("set_mute", { callId, muted }),
  sendDtmf: (callId: number, digits: string) => invoke<null>("send_dtmf", { callId, digits }),
  blindTransfer: (callId: number, target: string) => invoke<null>("blind_transfer", { callId, target }),
  attendedTransfer: (callId: number, targetCallId: number) =>
    invoke<null>("attended_transfer", { callId, targetCallId }),
  startRecording: (callId: number) => invoke<string>("start_recording", { callId }),
  stopRecording: (callId: number) => invoke<null>("stop_recording", { callId }),
  zuvoLogin: (baseUrl: string, sipUri: string, password: string) =>
    invoke<unknown>("zuvo_server_login", { input: { base_url: baseUrl, sip_uri: sipUri, password } }),
  zuvoServerApi: <T = unknown>(
    baseUrl: string,
    token: string | null,
    path: string,
    options: ServerRequestOptions = {},
  ) =>
    invoke<T>("zuvo_server_request", {
      input: {
        base_url: baseUrl,
        method: options.method ?? "GET",
        path,
        token,
        body: options.body === undefined ? null : options.body,
      },
    }),
  getCallHistory: () => invoke<CallRecord[]>("get_call_history"),
  addCallRecord: (record: CallRecord) => invoke<number>("add_call_record", { record }),
  deleteCallRecord: (id: number) => invoke<null>("delete_call_record", { id }),
  clearCallHistory: () => invoke<null>("clear_call_history"),
  getConfig: () => invoke<AppConfig>("get_config"),
  saveSettings: (config: AppConfig) => invoke<null>("save_settings", { config }),
  storeSipPassword: (accountId: string, password: string) =>
    invoke<null>("store_sip_password", { accountId, password }),
  getSipPassword: (accountId: string) => invoke<string | null>("get_sip_password", { accountId }),
  deleteSipPassword: (accountId: string) => invoke<null>("delete_sip_password", { accountId }),
  listAudioDevices: () => invoke<AudioDeviceInfo[]>("list_audio_devices"),
  makeVideoCall: (uri: string) => invoke<null>("make_video_call", { uri }),
  toggleVideo: (callId: number, enabled: boolean) => invoke<null>("toggle_video", { callId, enabled }),
  startScreenShare: (callId: number, enabled: boolean) =>
    invoke<null>("start_screen_share", { callId, enabled }),
  matrixLogin: (homeserver: string, username: string, password: string) =>
    invoke<string>("matrix_login", { homeserver, username, password }),
  matrixLogout: () => invoke<null>("matrix_logout"),
  matrixGetRooms: () => invoke<RoomSummary[]>("matrix_get_rooms"),
  matrixSendMessage: (roomId: string, body: string) => invoke<string>("matrix_send_message", { roomId, body }),
  matrixSetTyping: (roomId: string, typing: boolean) => invoke<null>("matrix_set_typing", { roomId, typing }),
  matrixSendFile: (roomId: string, filePath: string) => invoke<string>("matrix_send_file", { roomId, filePath }),
  matrixCreateDm: (userId: string) => invoke<string>("matrix_create_dm", { userId }),
  matrixIsLoggedIn: () => invoke<boolean>("matrix_is_logged_in"),
  matrixSendReadReceipt: (roomId: string, eventId: string) =>
    invoke<null>("matrix_send_read_receipt", { roomId, eventId }),
  /** Saves a received file in the download folder; resolves with the path written. */
  matrixDownloadFile: (roomId: string, eventId: string) =>
    invoke<string>("matrix_download_file", { roomId, eventId }),
};

type Handler<T> = (payload: T) => void;

export const events = {
  onRegState: (cb: Handler<RegStateEvent>): Promise<Unlisten> => listen("sip://reg-state", cb),
  onIncomingCall: (cb: Handler<IncomingCallEvent>): Promise<Unlisten> => listen("sip://incoming-call", cb),
  onCallState: (cb: Handler<CallStateEvent>): Promise<Unlisten> => listen("sip://call-state", cb),
  onRecordingState: (cb: Handler<RecordingStateEvent>): Promise<Unlisten> => listen("sip://recording-state", cb),
  /** The core's history record of a call that just ended, as it wrote it. */
  onCallRecorded: (cb: Handler<CallRecord>): Promise<Unlisten> => listen("sip://call-recorded", cb),
  onAudioLevel: (cb: Handler<AudioLevelEvent>): Promise<Unlisten> => listen("audio://level", cb),
  onAudioDevicesChanged: (cb: () => void): Promise<Unlisten> => listen("audio://devices-changed", () => cb()),
  onZuvoError: (cb: Handler<ErrorEvent>): Promise<Unlisten> => listen("zuvo://error", cb),
  onMatrixAuthState: (cb: Handler<MatrixAuthStateEvent>): Promise<Unlisten> => listen("matrix://auth-state", cb),
  onMatrixRooms: (cb: Handler<MatrixRoomsEvent>): Promise<Unlisten> => listen("matrix://rooms", cb),
  onMatrixMessage: (cb: Handler<MatrixMessageEvent>): Promise<Unlisten> => listen("matrix://message", cb),
  onMatrixTyping: (cb: Handler<MatrixTypingEvent>): Promise<Unlisten> => listen("matrix://typing", cb),
  onMatrixTransferProgress: (cb: Handler<MatrixTransferProgressEvent>): Promise<Unlisten> =>
    listen("matrix://transfer-progress", cb),
};
