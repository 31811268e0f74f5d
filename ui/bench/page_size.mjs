// Prints the Brotli size of every file of the page build (quality 11, as the
// program's asset table stores them) and checks the script against its goal.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const SCRIPT_GOAL = 250 * 1024;
const dist = new URL("../dist/", import.meta.url).pathname;

function* files(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) yield* files(p);
    else yield p;
  }
}

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
let script = 0;
let css = 0;
const brotli = (bytes) =>
  bytes.length === 0
    ? 0
    : brotliCompressSync(bytes, {
        params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
      }).length;
const rows = [];
for (const p of files(dist)) {
  const raw = readFileSync(p);
  const br = brotli(raw);
  if (p.endsWith(".js")) script += br;
  if (p.endsWith(".html")) {
    // The build inlines the style sheet into the document; the scripts are files beside it.
    const text = raw.toString("utf8");
    css += brotli(Buffer.from([...text.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join("")));
  }
  rows.push([relative(dist, p), raw.length, br]);
}
rows.sort((a, b) => b[2] - a[2]);
console.log("page assets (file bytes -> brotli bytes):");
for (const [name, raw, br] of rows) console.log(`  ${name.padEnd(56)} ${kb(raw).padStart(10)} -> ${kb(br).padStart(10)}`);
css += rows.filter((r) => r[0].endsWith(".css")).reduce((n, r) => n + r[2], 0);
console.log(`script brotli: ${kb(script)} (goal < ${kb(SCRIPT_GOAL)}) ${script < SCRIPT_GOAL ? "OK" : "OVER GOAL"}`);
console.log(`style sheet brotli: ${kb(css)}`);
