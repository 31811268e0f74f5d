import type { LucideIcon } from "lucide-react";
import { useEffect, useRef } from "react";

export interface SubTab<T extends string> {
  id: T;
  label: string;
  icon: LucideIcon;
}

/** The row of sub-tab buttons under a screen's heading; the chosen one in the accent colour. */
export function SubTabBar<T extends string>({
  tabs,
  active,
  onChange,
  marker = "data-subtab",
}: {
  tabs: readonly SubTab<T>[];
  active: T;
  onChange(id: T): void;
  /** The attribute naming each button's tab, for the tests that pick one. */
  marker?: `data-${string}`;
}) {
  const bar = useRef<HTMLDivElement>(null);
  // A narrow window scrolls the row: keep the chosen tab in view.
  useEffect(() => {
    const el = bar.current?.querySelector<HTMLElement>('[aria-selected="true"]');
    el?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active]);
  return (
    <div ref={bar} role="tablist" className="flex gap-1 overflow-x-auto border-b border-border-subtle px-2">
      {tabs.map(({ id, label, icon: Icon }) => (
        <button
          key={id}
          type="button"
          role="tab"
          aria-selected={id === active}
          {...{ [marker]: id }}
          onClick={() => onChange(id)}
          className={`flex shrink-0 items-center gap-1 border-b-2 px-2 py-2 text-xs font-medium transition-colors ${
            id === active ? "border-accent text-accent" : "border-transparent text-secondary hover:text-primary"
          }`}
        >
          <Icon size={14} aria-hidden />
          {label}
        </button>
      ))}
    </div>
  );
}
