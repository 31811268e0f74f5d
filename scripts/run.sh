#!/usr/bin/env bash
# Sets up, builds and starts Zuvo. Without a display it runs under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"

program=build/src/zuvo
if [ ! -x "$program" ]; then
  echo "run: the core libraries are built; the application window is not part of this build yet." >&2
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$program" "$@"
fi
exec "$program" "$@"
