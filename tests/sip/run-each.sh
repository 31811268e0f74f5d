#!/usr/bin/env bash
# Runs every case of a GoogleTest executable in a process of its own (the SIP engine is a
# process-wide singleton), a few at a time, and fails when any case fails.
# Usage: run-each.sh [-j N] executable [gtest args...]
set -uo pipefail
jobs=4
if [ "${1:-}" = "-j" ]; then jobs=$2; shift 2; fi
exe=$1; shift
cases=$("$exe" --gtest_list_tests | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
[ -n "$cases" ] || { echo "no test cases in $exe"; exit 1; }
logdir=$(mktemp -d)
trap 'rm -rf "$logdir"' EXIT
export exe logdir
# Parameterised cases have slashes in their names: their files take underscores.
printf '%s\n' $cases | xargs -P "$jobs" -I{} sh -c 'f=$(printf %s "{}" | tr / _); "$exe" --gtest_filter="{}" "$@" > "$logdir/$f.log" 2>&1; echo $? > "$logdir/$f.rc"' _ "$@"
failed=0
for c in $cases; do
  f=$(printf %s "$c" | tr / _)
  rc=$(cat "$logdir/$f.rc" 2>/dev/null || echo 99)
  if [ "$rc" != 0 ]; then
    failed=1
    echo "===== FAILED: $c (exit $rc)"
    cat "$logdir/$f.log"
  else
    echo "passed: $c"
  fi
done
exit $failed
