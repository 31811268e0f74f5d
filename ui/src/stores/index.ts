export { useAccountStore, accountStore, type Account } from "./accountStore";
export { useServerStore, serverStore } from "./serverStore";
export { usePresenceStore, presenceStore, presenceKey, type PresenceRecord, type PresenceStatus } from "./presenceStore";
export { useUiStore, uiStore, type TabId, type Theme } from "./uiStore";
export { useChatStore, chatStore, unreadTotal } from "./chatStore";
export { useCallStore, callStore, newCallUid, type CallSession } from "./callStore";
export { useAudioStore, audioStore } from "./audioStore";
export { useMatrixAuthStore, matrixAuthStore } from "./matrixAuthStore";
export { useFileStore, fileStore } from "./fileStore";
