#!/bin/bash
# startup_bench.sh - start-up and idle cost of the program against a bare WebKitGTK window and, when
# it is installed, Linphone desktop (Debian's linphone-desktop: the same SIP stack under a Qt UI), in
# ONE interleaved run: the programs take turns, each under its own Xvfb, D-Bus session and HOME
# (measure.sh), so machine load hits all of them alike. Figures are printed with their ratios and the
# spread of the runs, never asserted.
#
#   wkmin            the bare window: GtkWindow + WebKitWebView + inline HTML, no GPU, document-viewer cache
#   zuvo-cold        the program on an empty HOME: the sign-in wizard
#   zuvo-warm        signed in to a fake Zuvo server whose sign-in hands over a SIP account, registered
#                    with a local kamailio: the dial pad, as the program spends its day
#   linphone         Linphone desktop with a SIP account registered with the same kamailio (HOME kept
#                    from a first start, so it opens on its main window)
#
# usage: startup_bench.sh [-r runs] [-i idle_s] [-o dir] [-L] [-p nice] ZUVO_PROGRAM
#   -r runs  interleaved runs of each program (default 5)
#   -i secs  idle period (default 10), measured from 5 s after both the first paint and, for zuvo,
#            the SIP stack's start: start-up work done once the window shows (the stack, the sign-in,
#            the registration) is not idle
#   -o dir   scratch folder for HOMEs, logs and screenshots (default: a new temporary folder)
#   -L       leave Linphone desktop out even when it is installed
#   -p nice  run every program with its display and session at this nice value (root; e.g. -20 on
#            a machine busy with other work, which then disturbs the timings less)
# env: ZUVO_BENCH_XLAUNCH, ZUVO_BENCH_TREEMEM, ZUVO_BENCH_WKMIN (built with the bench),
#      ZUVO_SRC (the source tree: the fake Zuvo server and the kamailio configuration come from there).
# Run as root: union memory reads pagemap, idle_cpu_ms and wake-ups come from perf (Debian linux-perf).
# Timings mean something only on a quiet machine: the load average is printed before and after.
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
M="$HERE/measure.sh"
runs=5; idle=10; base=""; with_linphone=1; prio=""
while getopts "r:i:o:Lp:h" o; do
  case $o in
    r) runs=$OPTARG;; i) idle=$OPTARG;; o) base=$OPTARG;; L) with_linphone=0;; p) prio=$OPTARG;;
    *) sed -n '2,27p' "$0"; exit 2;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { sed -n '2,27p' "$0"; exit 2; }
[ -n "$prio" ] && M="nice -n $prio $M" && echo "# every program runs at nice $prio"
ZUVO_BIN=$(realpath "$1")
: "${ZUVO_BENCH_WKMIN:?set ZUVO_BENCH_WKMIN}" "${ZUVO_SRC:?set ZUVO_SRC}"
[ -n "$base" ] || base=$(mktemp -d /tmp/zuvo-startup-bench.XXXXXX)
mkdir -p "$base"; RES="$base/res"; mkdir -p "$RES"
[ "$(id -u)" = 0 ] || echo "# not root: union_mb (pagemap) and idle_cpu_ms (perf) are not available" >&2
command -v perf >/dev/null 2>&1 || echo "# perf is not installed (apt install linux-perf): idle CPU in 10 ms ticks only" >&2
if [ "$with_linphone" = 1 ] && ! command -v linphone >/dev/null 2>&1; then
  echo "# Linphone desktop is not installed: compared with the bare window only" \
    "(apt-get install --no-install-recommends linphone-desktop)" >&2
  with_linphone=0
fi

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
zuvo_cmd() { # port: the program on loopback on that port, file audio
  echo env ZUVO_SIP_BIND=127.0.0.1 ZUVO_SIP_UDP_PORT=$1 ZUVO_SIP_TCP_PORT=$1 ZUVO_SIP_TLS_PORT=$(($1 + 1)) \
    ZUVO_AUDIO_FILES=1 "$ZUVO_BIN"
}
shot() { [ "$1" = 1 ] && echo "-s $base/shot-$2.png"; }
one() { # name run [measure options] -- command...
  local name=$1 r=$2; shift 2
  $M -N "$name" -o "$RES/$name" -B "$base" -I "$r" -r 1 -i "$idle" -w 5 $(shot "$r" "$name") "$@" >>"$RES/$name.log" 2>&1
  grep "^RESULT run=$r " "$RES/$name/results.txt" | sed "s/^/$name /"
}

KEYRING_PW=bench-keyring
UNLOCK="printf %s $KEYRING_PW | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
SIP_SECRET=test-secret  # kamailio.cfg's one password
fake_pid=""; kam_pid=""
cleanup() {
  for p in $fake_pid $kam_pid; do kill -TERM "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM
load() { awk '{printf "%s %s %s (1, 5, 15 min) on %d cores", $1, $2, $3, n}' n="$(nproc)" /proc/loadavg; }
echo "# load average before: $(load)"

# The registrar: kamailio on a free loopback port; it logs every REGISTER it accepts.
KAM_PORT=$(free_sip_ports)
mkdir -p "$RES/kamailio"
kamailio -f "$ZUVO_SRC/tests/sip/kamailio.cfg" -DD -E -m 16 -M 4 \
  -l "udp:127.0.0.1:$KAM_PORT" -l "tcp:127.0.0.1:$KAM_PORT" -Y "$RES/kamailio" -w "$RES/kamailio" \
  >"$RES/kamailio.log" 2>&1 &
kam_pid=$!
for i in $(seq 100); do port_free "$KAM_PORT" || break; sleep 0.1; done
port_free "$KAM_PORT" && { echo "kamailio did not start (see $RES/kamailio.log)" >&2; exit 1; }
registrations() { # user -> how many REGISTERs (not withdrawals) of user kamailio accepted so far
  grep -c "REGISTER accepted for sip:$1@127.0.0.1 expires=[1-9]" "$RES/kamailio.log"
}
registered() { # user count-before-the-run -> yes/no: the run registered the user
  [ "$(registrations "$1")" -gt "$2" ] && echo yes || echo no
}

# A fake Zuvo server on loopback whose user hands over a SIP account at sign-in, so the warm start
# signs in, registers that account and opens on the dial pad.
pf="$RES/fake-server.port"; rm -f "$pf"
/usr/bin/python3 "$ZUVO_SRC/tests/fakes/zuvo_server/zuvo_fake_server.py" --port-file "$pf" >"$RES/fake-server.log" 2>&1 &
fake_pid=$!
for i in $(seq 100); do [ -s "$pf" ] && break; sleep 0.1; done
[ -s "$pf" ] || { echo "fake Zuvo server did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$pf")"
/usr/bin/python3 - "$url" "$KAM_PORT" "$SIP_SECRET" <<'PY' || exit 1
import json, sys, urllib.request
url, port, secret = sys.argv[1:]
user = {"display_name": "Bench User", "sip_uri": "sip:bench@zuvo.test", "password": "bench-pass",
        "sip_credentials": {"sip_uri": "sip:zuvo-bench@127.0.0.1", "password": secret, "username": "zuvo-bench",
                            "registrar_uri": f"sip:127.0.0.1:{port}", "transport": "udp"}}
req = urllib.request.Request(url + "/_control/users", data=json.dumps(user).encode(), method="POST",
                             headers={"Content-Type": "application/json"})
urllib.request.urlopen(req, timeout=10).read()
PY

# Preparation (not counted): a first start with the user's server password stored in the keychain;
# then the settings name the server with auto_connect, as the wizard leaves them.
store="$UNLOCK; printf %s bench-pass | secret-tool store --label='com.zuvo.softphone zuvo-server-login' \
xdg:schema com.zuvo.softphone.Password service com.zuvo.softphone account zuvo-server-login"
# shellcheck disable=SC2046
$M -N zuvo-warm -o "$RES/zuvo-warm-prep" -B "$base" -I 0 -r 1 -i 2 -n Zuvo -P "$store" -- $(zuvo_cmd "$(free_sip_ports)") >"$RES/zuvo-warm-prep.log" 2>&1
cfg="$base/home-zuvo-warm/.local/share/com.zuvo.softphone/config.json"
/usr/bin/python3 - "$cfg" "$url" <<'PY' || exit 1
import json, os, sys
path, url = sys.argv[1], sys.argv[2]
cfg = json.load(open(path)) if os.path.exists(path) else {}
cfg["server"] = {"url": url, "username": "sip:bench@zuvo.test", "auto_connect": True}
os.makedirs(os.path.dirname(path), exist_ok=True)
json.dump(cfg, open(path, "w"), indent=2)
PY

# Linphone desktop: its settings name the same registrar; a first start (not counted) creates its
# databases. Every run gets free SIP ports of its own.
LIN_RC="$base/home-linphone/.config/linphone/linphonerc"
linphone_ports() { # port: the SIP ports of the next run
  sed -i -e "s/^sip_port=.*/sip_port=$1/" -e "s/^sip_tcp_port=.*/sip_tcp_port=$1/" -e "s/^sip_tls_port=.*/sip_tls_port=$(($1 + 1))/" "$LIN_RC"
}
if [ "$with_linphone" = 1 ]; then
  rm -rf "$base/home-linphone"; mkdir -p "$(dirname "$LIN_RC")"
  cat >"$LIN_RC" <<EOF
[sip]
sip_port=0
sip_tcp_port=0
sip_tls_port=0
bind_address=127.0.0.1
use_ipv6=0
default_proxy=0

[rtp]
bind_address=127.0.0.1

[proxy_0]
reg_proxy=<sip:127.0.0.1:$KAM_PORT;transport=udp>
reg_identity="Linphone Bench" <sip:linphone-bench@127.0.0.1>
reg_expires=3600
reg_sendregister=1
publish=0

[auth_info_0]
username=linphone-bench
passwd=$SIP_SECRET
domain=127.0.0.1
EOF
  linphone_ports "$(free_sip_ports)"
  $M -N linphone -o "$RES/linphone-prep" -B "$base" -I 0 -r 1 -i 2 -K -- linphone >"$RES/linphone-prep.log" 2>&1
fi

names="wkmin zuvo-cold zuvo-warm"
[ "$with_linphone" = 1 ] && names="$names linphone"
for ((r = 1; r <= runs; r++)); do
  one wkmin "$r" -R LOAD_FINISHED -- "$ZUVO_BENCH_WKMIN" --no-hw --docviewer
  # shellcheck disable=SC2046
  one zuvo-cold "$r" -n Zuvo -R "$ENGINE_UP" -- $(zuvo_cmd "$(free_sip_ports)")
  before=$(registrations zuvo-bench)
  # shellcheck disable=SC2046
  one zuvo-warm "$r" -K -n Zuvo -R "$ENGINE_UP" -P "$UNLOCK" -- $(zuvo_cmd "$(free_sip_ports)")
  echo "zuvo-warm run=$r registered=$(registered zuvo-bench "$before")" | tee -a "$RES/registered.txt"
  if [ "$with_linphone" = 1 ]; then
    linphone_ports "$(free_sip_ports)"
    before=$(registrations linphone-bench)
    one linphone "$r" -K -- linphone
    echo "linphone run=$r registered=$(registered linphone-bench "$before")" | tee -a "$RES/registered.txt"
  fi
done
echo "# load average after: $(load)"

# ---------------------------------------------------------------- summary
value() { # name run key -> the value, or nothing
  grep "^RESULT run=$2 " "$RES/$1/results.txt" 2>/dev/null | grep -o " $3=[0-9.]*" | cut -d= -f2
}
spread() { # numbers on stdin -> "median [min..max]" (or NA)
  sort -g | awk '{v[NR]=$1} END{ if (!NR) { print "NA"; exit }
    m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%g [%g..%g]", m, v[1], v[NR] }'
}
figure() { for ((r = 1; r <= runs; r++)); do value "$1" "$r" "$2"; done | spread; }
echo
echo "# $runs interleaved runs, idle ${idle}s from 5 s after the first paint; median [min..max]; logs in $RES"
keys="map_ms paint_ms paint_cpu_ms idle_cpu_ms idle_wakeups union_mb rss_mb"
printf "%-10s" program; for k in $keys; do printf " %-23s" "$k"; done; echo
for n in $names; do
  printf "%-10s" "$n"
  for k in $keys; do printf " %-23s" "$(figure "$n" "$k")"; done
  echo
done
echo "# paint_cpu_ms: CPU time the program's processes had used by the first paint; load stretches it far less than paint_ms"
for n in zuvo-warm linphone; do
  grep -q "^$n " "$RES/registered.txt" 2>/dev/null || continue
  echo "$n: account registered in $(grep -c "^$n .*registered=yes" "$RES/registered.txt") of $runs runs"
done

# ratio LABEL A B KEY GOAL: the ratio of the medians of A and B, the spread of the per-run ratios (run r
# of A against run r of B, taken one after the other) and whether the goal holds.
ratio() {
  local label=$1 a=$2 b=$3 key=$4 goal=$5 r x y per="" ma mb
  for ((r = 1; r <= runs; r++)); do
    x=$(value "$a" "$r" "$key"); y=$(value "$b" "$r" "$key")
    [ -n "$x" ] && [ -n "$y" ] && per="$per $(awk -v x="$x" -v y="$y" 'BEGIN{ if (y > 0) printf "%.3f", x / y }')"
  done
  ma=$(figure "$a" "$key" | awk '{print $1}'); mb=$(figure "$b" "$key" | awk '{print $1}')
  awk -v l="$label" -v a="$ma" -v b="$mb" -v g="$goal" -v per="$per" 'BEGIN{
    if (a == "NA" || b == "NA" || b + 0 <= 0) { printf "%-46s NA\n", l; exit }
    n = split(per, v, " "); lo = hi = v[1]; for (i = 2; i <= n; i++) { if (v[i] < lo) lo = v[i]; if (v[i] > hi) hi = v[i] }
    r = a / b; printf "%-46s %5.2fx  runs %.2f..%.2fx  goal <= %.2fx: %s\n", l, r, lo, hi, g, (r <= g ? "holds" : "MISSES") }'
}
echo
echo "# ratios of medians (per-run spread), goals"
ratio "cold first paint, zuvo-cold / wkmin" zuvo-cold wkmin paint_ms 1.15
ratio "warm first paint, zuvo-warm / wkmin" zuvo-warm wkmin paint_ms 1.15
ratio "warm first paint, zuvo-warm / zuvo-cold" zuvo-warm zuvo-cold paint_ms 1.00
ratio "CPU to first paint, zuvo-cold / wkmin" zuvo-cold wkmin paint_cpu_ms 1.15
ratio "CPU to first paint, zuvo-warm / wkmin" zuvo-warm wkmin paint_cpu_ms 1.15
ratio "idle memory (union), zuvo-warm / wkmin" zuvo-warm wkmin union_mb 1.20
ratio "idle memory (union), zuvo-cold / wkmin" zuvo-cold wkmin union_mb 1.20
if [ "$with_linphone" = 1 ]; then
  ratio "idle memory (union), zuvo-warm / linphone" zuvo-warm linphone union_mb 1.00
  ratio "idle CPU (ms per ${idle} s), zuvo-warm / linphone" zuvo-warm linphone idle_cpu_ms 1.00
  ratio "idle CPU (ms per ${idle} s), zuvo-cold / linphone" zuvo-cold linphone idle_cpu_ms 1.00
  ratio "idle wake-ups, zuvo-warm / linphone" zuvo-warm linphone idle_wakeups 1.00
  ratio "first paint, zuvo-warm / linphone" zuvo-warm linphone paint_ms 1.00
fi
echo "# load average at the end: $(load); figures from a loaded machine flatter or punish at random"
