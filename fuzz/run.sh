#!/usr/bin/env bash
# Runs each fuzz target for a few seconds from its seed corpus. Usage: run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/settings/* "$work"/
echo "fuzz: settings decoding for ${seconds}s"
"$build"/zuvo-core/fuzz/fuzz_settings_decode -max_total_time="$seconds" -print_final_stats=0 \
  -artifact_prefix="$work/" "$work" 2>"$work.log" || { tail -50 "$work.log"; exit 1; }
tail -1 "$work.log"
