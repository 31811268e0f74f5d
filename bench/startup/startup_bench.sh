#!/bin/bash
# startup_bench.sh - start-up and idle cost of the program against a bare WebKitGTK window, in ONE
# interleaved run: wkmin, zuvo cold (empty HOME: the wizard), zuvo warm (signed in to a fake Zuvo
# server, the dial pad) take turns, each under its own Xvfb, D-Bus session and HOME (measure.sh), so
# machine load hits all of them alike. Figures are printed with their ratios, never asserted.
#
# usage: startup_bench.sh [-r runs] [-i idle_s] [-o dir] ZUVO_PROGRAM
#   -r runs  interleaved runs of each program (default 5)
#   -i secs  idle period (default 10), measured from 5 s after both the first paint and the SIP
#            stack's start: start-up work done once the window shows (the stack, the sign-in) is
#            not idle
#   -o dir   scratch folder for HOMEs, logs and screenshots (default: a new temporary folder)
# env: ZUVO_BENCH_XLAUNCH, ZUVO_BENCH_TREEMEM, ZUVO_BENCH_WKMIN (built with the bench),
#      ZUVO_SRC (the source tree: the fake Zuvo server runs from there). Union memory needs root.
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
M="$HERE/measure.sh"
runs=5; idle=10; base=""
while getopts "r:i:o:h" o; do
  case $o in r) runs=$OPTARG;; i) idle=$OPTARG;; o) base=$OPTARG;; *) sed -n '2,16p' "$0"; exit 2;; esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { sed -n '2,16p' "$0"; exit 2; }
ZUVO_BIN=$(realpath "$1")
: "${ZUVO_BENCH_WKMIN:?set ZUVO_BENCH_WKMIN}" "${ZUVO_SRC:?set ZUVO_SRC}"
[ -n "$base" ] || base=$(mktemp -d /tmp/zuvo-startup-bench.XXXXXX)
mkdir -p "$base"; RES="$base/res"; mkdir -p "$RES"
[ "$(id -u)" = 0 ] || echo "# not root: union_mb (pagemap) is not available" >&2

port_free() { ! ss -Htuln | awk '{print $5}' | grep -qE "[:.]$1\$"; }
free_sip_ports() { # a port P with P (UDP+TCP) and P+1 (TLS) free
  local p i
  for i in $(seq 200); do
    p=$((40000 + RANDOM % 20000))
    port_free "$p" && port_free $((p + 1)) && { echo "$p"; return; }
  done
  echo 0
}
ENGINE_UP='PJSIP initialized and started successfully'
zuvo_cmd() { # the program on loopback, free ports, file audio
  local p; p=$(free_sip_ports)
  echo env ZUVO_SIP_BIND=127.0.0.1 ZUVO_SIP_UDP_PORT=$p ZUVO_SIP_TCP_PORT=$p ZUVO_SIP_TLS_PORT=$((p + 1)) \
    ZUVO_AUDIO_FILES=1 "$ZUVO_BIN"
}
shot() { [ "$1" = 1 ] && echo "-s $base/shot-$2.png"; }
one() { # name run [measure options] -- command...
  local name=$1 r=$2; shift 2
  "$M" -N "$name" -o "$RES/$name" -B "$base" -I "$r" -r 1 -i "$idle" -w 5 $(shot "$r" "$name") "$@" >>"$RES/$name.log" 2>&1
  grep "^RESULT run=$r " "$RES/$name/results.txt" | sed "s/^/$name /"
}

KEYRING_PW=bench-keyring
UNLOCK="printf %s $KEYRING_PW | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
fake_pid=""
cleanup() { [ -n "$fake_pid" ] && kill -TERM "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fake Zuvo server on loopback, so the saved sign-in succeeds and the warm start opens on the dial pad.
pf="$RES/fake-server.port"; rm -f "$pf"
/usr/bin/python3 "$ZUVO_SRC/tests/fakes/zuvo_server/zuvo_fake_server.py" --port-file "$pf" >"$RES/fake-server.log" 2>&1 &
fake_pid=$!
for i in $(seq 100); do [ -s "$pf" ] && break; sleep 0.1; done
[ -s "$pf" ] || { echo "fake Zuvo server did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$pf")"

# Preparation (not counted): a first start with the user's server password stored in the keychain;
# then the settings name the server with auto_connect, as the wizard leaves them.
store="$UNLOCK; printf %s bob-pass | secret-tool store --label='com.zuvo.softphone zuvo-server-login' \
xdg:schema com.zuvo.softphone.Password service com.zuvo.softphone account zuvo-server-login"
# shellcheck disable=SC2046
"$M" -N zuvo-warm -o "$RES/zuvo-warm-prep" -B "$base" -I 0 -r 1 -i 2 -n Zuvo -P "$store" -- $(zuvo_cmd) >"$RES/zuvo-warm-prep.log" 2>&1
cfg="$base/home-zuvo-warm/.local/share/com.zuvo.softphone/config.json"
/usr/bin/python3 - "$cfg" "$url" <<'PY' || exit 1
import json, os, sys
path, url = sys.argv[1], sys.argv[2]
cfg = json.load(open(path)) if os.path.exists(path) else {}
cfg["server"] = {"url": url, "username": "sip:bob@zuvo.test", "auto_connect": True}
os.makedirs(os.path.dirname(path), exist_ok=True)
json.dump(cfg, open(path, "w"), indent=2)
PY

names="wkmin zuvo-cold zuvo-warm"
for ((r = 1; r <= runs; r++)); do
  one wkmin "$r" -R LOAD_FINISHED -- "$ZUVO_BENCH_WKMIN" --no-hw --docviewer
  # shellcheck disable=SC2046
  one zuvo-cold "$r" -n Zuvo -R "$ENGINE_UP" -- $(zuvo_cmd)
  # shellcheck disable=SC2046
  one zuvo-warm "$r" -K -n Zuvo -R "$ENGINE_UP" -P "$UNLOCK" -- $(zuvo_cmd)
done

med() { sort -g | awk '{v[NR]=$1} END{ if (NR) { m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%s %s %s", v[1], m, v[NR] } }'; }
fig() { grep -o " $2=[0-9.]*" "$RES/$1/results.txt" 2>/dev/null | cut -d= -f2 | grep . | med; }
median() { fig "$1" "$2" | awk '{print $2}'; }
echo "# start-up: $runs interleaved runs, idle ${idle}s; min / median / max; logs in $RES"
printf "%-12s %-22s %-22s %-18s %-22s %-22s\n" program map_ms paint_ms idle_cpu_s rss_mb union_mb
for n in $names; do
  printf "%-12s" "$n"
  for k in map_ms paint_ms idle_cpu_s rss_mb union_mb; do
    v=$(fig "$n" "$k"); printf " %-22s" "$(echo "${v:-NA}" | tr ' ' '/')"
  done
  echo
done
ratio() { # label a b goal
  awk -v l="$1" -v a="$2" -v b="$3" -v g="$4" 'BEGIN{ if (a == "" || b == "" || b <= 0) { printf "%-44s NA\n", l; exit }
    r = a / b; printf "%-44s %.2fx  (goal <= %.2fx: %s)\n", l, r, g, (r <= g ? "holds" : "misses") }'
}
echo "# figures against the bare window (medians)"
ratio "cold first paint, zuvo-cold / wkmin" "$(median zuvo-cold paint_ms)" "$(median wkmin paint_ms)" 1.15
ratio "warm first paint, zuvo-warm / zuvo-cold" "$(median zuvo-warm paint_ms)" "$(median zuvo-cold paint_ms)" 1.00
ratio "warm first paint, zuvo-warm / wkmin" "$(median zuvo-warm paint_ms)" "$(median wkmin paint_ms)" 1.15
ratio "idle memory (union), zuvo-cold / wkmin" "$(median zuvo-cold union_mb)" "$(median wkmin union_mb)" 1.15
ratio "idle memory (union), zuvo-warm / wkmin" "$(median zuvo-warm union_mb)" "$(median wkmin union_mb)" 1.15
for n in zuvo-cold zuvo-warm wkmin; do
  awk -v n="$n" -v c="$(median "$n" idle_cpu_s)" -v i="$idle" 'BEGIN{ if (c == "") { printf "idle CPU per 10 s, %-25s NA\n", n; exit }
    v = c * 10 / i; printf "idle CPU per 10 s, %-25s %.2f s  (goal <= 0.05 s: %s)\n", n, v, (v <= 0.05 ? "holds" : "misses") }'
done
