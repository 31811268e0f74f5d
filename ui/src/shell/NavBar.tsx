import { Clock, FolderOpen, MessageSquare, Phone, Settings, Shield, Users, type LucideIcon } from "lucide-react";
import { useChatStore, unreadTotal } from "../stores/chatStore";
import { useServerStore } from "../stores/serverStore";
import { useUiStore, type TabId } from "../stores/uiStore";
import { t, type NavKey } from "./i18n";

export const TABS: { id: TabId; key: NavKey; icon: LucideIcon }[] = [
  { id: "dialpad", key: "nav.calls", icon: Phone },
  { id: "chat", key: "nav.chat", icon: MessageSquare },
  { id: "people", key: "nav.people", icon: Users },
  { id: "files", key: "nav.files", icon: FolderOpen },
  { id: "recent", key: "nav.recent", icon: Clock },
  { id: "admin", key: "nav.admin", icon: Shield },
  { id: "settings", key: "nav.settings", icon: Settings },
];

export function badgeText(n: number): string | null {
  return n <= 0 ? null : n > 9 ? "9+" : String(n);
}

export function NavBar() {
  const active = useUiStore((s) => s.activeTab);
  const setActiveTab = useUiStore((s) => s.setActiveTab);
  const isAdmin = useServerStore((s) => s.userRole === "admin");
  const unread = useChatStore((s) => unreadTotal(s.rooms));
  const badge = badgeText(unread);
  return (
    <nav data-testid="navbar" className="flex h-14 shrink-0 border-t border-border-subtle bg-surface md:h-12">
      {TABS.filter((tab) => tab.id !== "admin" || isAdmin).map(({ id, key, icon: Icon }) => {
        const current = id === active;
        return (
          <button
            key={id}
            type="button"
            data-tab={id}
            aria-current={current ? "page" : undefined}
            onClick={() => setActiveTab(id)}
            className={`relative flex flex-1 flex-col items-center justify-center gap-0.5 ${current ? "text-accent" : "text-tertiary hover:text-secondary"}`}
          >
            {current ? <span className="absolute top-0 left-1/4 h-0.5 w-1/2 rounded-b bg-accent" /> : null}
            <span className="relative">
              <Icon size={20} />
              {id === "chat" && badge ? (
                <span data-testid="unread-badge" className="absolute -top-1.5 -right-2.5 flex h-4 min-w-4 items-center justify-center rounded-full bg-destructive px-1 text-[9px] font-bold text-white">
                  {badge}
                </span>
              ) : null}
            </span>
            <span className="text-[10px]">{t(key)}</span>
          </button>
        );
      })}
    </nav>
  );
}
