import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { useBusy } from "../../components/form";
import type { AppConfig } from "../../native/types";
import { readConfig, saveSectionWithToast } from "./configSections";

type Make<K extends keyof AppConfig> = (current: AppConfig[K] | undefined) => AppConfig[K];

export interface ConfigSection<K extends keyof AppConfig, F> {
  /** What the panel edits: the defaults until the stored section has been read. */
  form: F;
  setForm: Dispatch<SetStateAction<F>>;
  /** The stored settings have been read (or could not be). */
  loaded: boolean;
  /** A save started from the panel's Save button is running. */
  busy: boolean;
  /** Saves the section from the Save button, once at a time, and toasts how it went. */
  save(make: Make<K>, savedTitle: string): Promise<void>;
  /** Saves the section at once after a change, every change in turn; only a failure is toasted. */
  keep(make: Make<K>): Promise<void>;
}

/**
 * One settings panel's loop: read its section of the stored settings when it opens, edit it,
 * save it back into the whole record. `fromStored` gives the form from the stored section, or
 * null to keep the defaults.
 */
export function useConfigSection<K extends keyof AppConfig, F>(
  key: K,
  defaults: F | (() => F),
  fromStored: (section: AppConfig[K] | undefined) => F | null,
): ConfigSection<K, F> {
  const [form, setForm] = useState<F>(defaults);
  const [loaded, setLoaded] = useState(false);
  const { busy, run } = useBusy();

  useEffect(() => {
    let gone = false;
    void readConfig().then((config) => {
      if (gone) return;
      const next = config ? fromStored(config[key]) : null;
      if (next !== null) setForm(next);
      setLoaded(true);
    });
    return () => {
      gone = true;
    };
    // Read once, when the panel opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return {
    form,
    setForm,
    loaded,
    busy,
    save: (make, savedTitle) => run(() => saveSectionWithToast(key, make, savedTitle)),
    keep: (make) => saveSectionWithToast(key, make),
  };
}
