// Starts the fake Zuvo server on a free loopback port and stops it again.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

const SCRIPT = fileURLToPath(new URL("../../../tests/fakes/zuvo_server/zuvo_fake_server.py", import.meta.url));

export async function startFakeServer(extraArgs = []) {
  const child = spawn("/usr/bin/python3", [SCRIPT, "--port", "0", ...extraArgs], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("fake Zuvo server did not start")), 15000);
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /ZUVO_FAKE_SERVER_LISTENING (\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`fake Zuvo server exited with ${code}`)));
  });
  const call = async (method, path, body) => {
    const res = await fetch(url + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  };
  return {
    url,
    call,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const t = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(t);
    },
  };
}
