#!/usr/bin/env bash
# Runs every fuzz target for a fixed time from its seed corpus (fuzz/corpus/<name>/), new inputs
# found on the way included. A crash, a leak, a sanitizer report or a slow input fails the run;
# the input that did it is copied to <build>/fuzz-findings/ and printed, to be kept in the
# target's corpus as a regression case once the fault is mended.
# Usage: run.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
build=$(cd "$1" && pwd) seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
findings="$build/fuzz-findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"

status=0
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  target="$build/fuzz/fuzz_$name"
  [ -x "$target" ] || { echo "fuzz: no target for corpus $name"; status=1; continue; }
  mkdir -p "$work/$name"
  cp "$corpus"/* "$work/$name"/
  echo "fuzz: $name for ${seconds}s"
  if ! (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -print_final_stats=0 -artifact_prefix="$findings/$name-" "$work/$name" >"$work/$name.log" 2>&1); then
    tail -40 "$work/$name.log"
    for found in "$findings/$name"-*; do
      [ -f "$found" ] || continue
      echo "fuzz: input kept as $found:"
      head -c 2048 "$found" | od -An -c | head -20
    done
    status=1
  else
    tail -1 "$work/$name.log"
  fi
done
exit $status
