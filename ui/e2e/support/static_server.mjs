// Serves the page build over loopback the way the shell's asset table does:
// exact path, then ".html", then "/index.html", else the document itself.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
};

async function isFile(p) {
  try {
    return (await stat(p)).isFile();
  } catch {
    return false;
  }
}

export async function startStaticServer(dir) {
  const server = createServer(async (req, res) => {
    let path = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/\/$/, "").replace(/^\//, "");
    path = normalize(path).replace(/^(\.\.[/\\])+/, "");
    const candidates = path ? [path, `${path}.html`, join(path, "index.html")] : ["index.html"];
    let file = join(dir, "index.html");
    for (const c of candidates) {
      if (await isFile(join(dir, c))) {
        file = join(dir, c);
        break;
      }
    }
    const body = await readFile(file);
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((r) => server.close(r)),
  };
}
