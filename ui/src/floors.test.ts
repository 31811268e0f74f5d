// The page's floors, top first. A file may import from its own folder and from the floors below
// its own, never from one above; each screen is a room of its own that no other screen enters.
// Moving code between folders means checking it against this table, not widening the table.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import { describe, expect, it } from "vitest";

const FLOORS: { path: string; holds: string }[] = [
  { path: "main.tsx", holds: "the entry: mounts the root" },
  { path: "shell", holds: "the window frame: root, layout, bars, shortcuts, text catalogue" },
  { path: "screens/*", holds: "one folder per tab; a screen never imports another" },
  { path: "shared", holds: "what several screens use" },
  { path: "services", holds: "what reacts to the core and the server: events, call actions, notification rules, ring tone, live connection, start-up sign-in, the SIP account" },
  { path: "testing", holds: "the screen tests' harness" },
  { path: "components", holds: "the pieces every screen is built from: buttons, toasts, the form kit, overlays, tables" },
  { path: "server", holds: "the Zuvo server's HTTP requests: the server link, the calls, the one reply reader" },
  { path: "stores", holds: "the page's state" },
  { path: "native", holds: "the only code that touches the bridge" },
  { path: "theme", holds: "tokens, fonts and animations" },
];

const SRC = dirname(new URL(import.meta.url).pathname);
const SELF = "floors.test.ts";

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(tsx?|css)$/.test(name) ? [relative(SRC, path)] : [];
  });
}

/** The floor's index and the room within it (a screen's folder, or the floor itself). */
function placeOf(file: string): { floor: number; room: string } | null {
  for (const [floor, { path }] of FLOORS.entries()) {
    if (path.endsWith("/*")) {
      const base = path.slice(0, -1);
      if (file.startsWith(base) && file.slice(base.length).includes("/")) return { floor, room: base + file.slice(base.length).split("/")[0] };
    } else if (file === path || file.startsWith(`${path}/`)) return { floor, room: path };
  }
  return null;
}

const SPECIFIER = /(?:import|export)\s[^;]*?from\s*["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)|import\s*["']([^"']+)["']|vi\.mock\(\s*["']([^"']+)["']/g;

function importsOf(file: string, all: Set<string>): string[] {
  const text = readFileSync(join(SRC, file), "utf8");
  const found: string[] = [];
  for (const m of text.matchAll(SPECIFIER)) {
    const spec = m[1] ?? m[2] ?? m[3] ?? m[4];
    if (!spec.startsWith(".")) continue;
    const base = normalize(join(dirname(file), spec));
    const target = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((c) => all.has(c));
    found.push(target ?? `${base} (missing)`);
  }
  return found;
}

const files = sources(SRC).filter((f) => f !== SELF);
const all = new Set(files);
const graph = new Map(files.map((f) => [f, importsOf(f, all)]));

/** Every import cycle among the files, each as the files on it. */
function cycles(): string[][] {
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (f: string) => {
    state.set(f, "open");
    path.push(f);
    for (const t of graph.get(f) ?? []) {
      if (state.get(t) === "open") found.push([...path.slice(path.indexOf(t)), t]);
      else if (!state.has(t) && graph.has(t)) visit(t);
    }
    path.pop();
    state.set(f, "done");
  };
  for (const f of files) if (!state.has(f)) visit(f);
  return found;
}

describe("the page's floors", () => {
  it("every file stands on a declared floor", () => {
    expect(files.filter((f) => placeOf(f) === null)).toEqual([]);
  });

  it("no import runs back up a floor or into another screen", () => {
    const wrong: string[] = [];
    for (const [file, targets] of graph) {
      const from = placeOf(file);
      if (!from) continue;
      for (const target of targets) {
        const to = placeOf(target);
        if (!to) wrong.push(`${file} -> ${target}`);
        else if (to.floor < from.floor || (to.floor === from.floor && to.room !== from.room)) wrong.push(`${file} -> ${target}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it("no file imports itself back through others", () => {
    expect(cycles().map((c) => c.join(" -> "))).toEqual([]);
  });

  it("the check sees the imports it guards", () => {
    // A pattern that stopped matching would pass everything: the root must be seen importing the shell.
    expect(graph.get("main.tsx")).toContain("shell/AppRoot.tsx");
    expect(placeOf("screens/chat/ChatView.tsx")).toEqual({ floor: 2, room: "screens/chat" });
  });
});
