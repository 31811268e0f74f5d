#!/usr/bin/env bash
# Runs a command on a private virtual X display inside a private D-Bus session with an unlocked
# gnome-keyring and sandboxed HOME and XDG directories. Everything started here is stopped on exit.
# Usage: with-desktop.sh [--timeout SECONDS] command args...
set -euo pipefail
limit=240
if [ "${1:-}" = "--timeout" ]; then limit=$2; shift 2; fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/zuvo-desktop.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$sandbox"
}
trap cleanup EXIT

export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
  XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Xvfb picks a free display itself and writes its number to the given descriptor.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset 5>"$sandbox/display" 2>"$sandbox/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$sandbox/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$sandbox/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$sandbox/display" ] || { echo "with-desktop: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$sandbox/display")"
unset WAYLAND_DISPLAY
export ZUVO_TEST_KEYRING_PASSWORD=zuvo-test
# No accessibility bus: nothing in the tests needs it and it outlives the session otherwise.
export NO_AT_BRIDGE=1 GTK_A11Y=none

# Unlock before the first store, or libsecret asks for a prompt and blocks.
dbus-run-session -- sh -c '
  printf %s "$ZUVO_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec timeout -k 5 "$0" "$@"' "$limit" "$@"
