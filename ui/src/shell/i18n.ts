import i18next from "i18next";
import { initReactI18next } from "react-i18next";

// Only the tab labels go through the catalogue; every other text is fixed in its screen.
export const en = {
  nav: {
    calls: "Calls",
    chat: "Chat",
    people: "People",
    files: "Files",
    recent: "Recent",
    admin: "Admin",
    settings: "Settings",
  },
};

export function initI18n() {
  if (i18next.isInitialized) return i18next;
  void i18next.use(initReactI18next).init({
    lng: "en",
    fallbackLng: "en",
    resources: { en: { translation: en } },
    interpolation: { escapeValue: false },
    initAsync: false,
  });
  return i18next;
}
