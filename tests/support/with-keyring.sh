#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring and sandboxed
# HOME and XDG directories, so tests never touch the user's real keychain or settings.
# Usage: with-keyring.sh [--timeout SECONDS] command args...
set -euo pipefail
limit=240
if [ "${1:-}" = "--timeout" ]; then limit=$2; shift 2; fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/zuvo-test.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
  XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ZUVO_TEST_KEYRING_PASSWORD=zuvo-test

# Unlock before the first store, or libsecret asks for a prompt and blocks.
dbus-run-session -- sh -c '
  printf %s "$ZUVO_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec timeout -k 5 "$0" "$@"' "$limit" "$@"
