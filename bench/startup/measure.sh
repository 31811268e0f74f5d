#!/bin/bash
# measure.sh - start-up time, idle memory (RSS/PSS/USS summed over the whole process tree) and idle CPU
# of a program, each run under a private Xvfb, a private D-Bus session and an empty HOME.
#
# usage: measure.sh [options] -- command [args...]
#   -N name    label; HOME is <base>/home-<name>, wiped before every run (default: basename of command)
#   -r runs    number of runs (default 1); min/median/max printed at the end
#   -i secs    idle period measured after the start-up point (default 10)
#   -w secs    settle this long after the start-up point before the idle period begins (default 0),
#              so work a program defers until its window shows does not count as idle
#   -n text    wait for a top-level window whose title contains text (default: first top-level window)
#   -R regex   wait for a line of the program's stdout/stderr matching this ERE (ready line)
#   -W         don't wait for a window (console program; use with -R)
#   -t secs    start-up timeout (default 90)
#   -s file    screenshot of the whole screen (import -window root) at the end of run 1's idle period
#   -S         give the program a stdin that stays open (a FIFO) instead of /dev/null
#   -o dir     logs (default <base>/out/<name>)
#   -B base    base directory (default: this script's directory)
#   -D disp    use this X display instead of starting a private Xvfb (1280x800x24)
#   -k         keep HOME between runs (runs 2..N are then warm starts)
#   -K         never wipe HOME (every run is a warm start on a HOME prepared beforehand)
#   -I first   number of the first run (default 1); with -I > 1 results are appended, HOME is
#              wiped (unless -k) and no screenshot is taken: lets a caller interleave programs,
#              one run of each in turn (see run-all.sh)
#   -f ms      after first paint, log the window's frames for ms milliseconds (xlaunch -F) and
#              report settled_ms, when the window content last changed (the page complete)
#   -P cmd     shell command run inside the run's D-Bus session before the program starts (not
#              timed), e.g. unlocking a keyring; what it leaves running is stopped as a helper
# Start-up point: MAP = first top-level window mapped; PAINT = first moment it shows >= 3 distinct pixel
# values; READY = ready line seen. All are measured from just before fork/exec by bin/xlaunch.
# paint_cpu_ms = CPU time the whole tree had used by PAINT (10 ms ticks per process): the work on the
# way to the first frame, which a busy machine distorts far less than the time itself.
# "tree" = the program's process and all its descendants; "helpers" = the private dbus-daemon and what it
# activated (e.g. at-spi), reported apart. CPU = utime+stime+cutime+cstime from /proc/PID/stat (10 ms
# ticks); with perf (Debian linux-perf) and root also idle_cpu_ms (task-clock of every thread of the
# tree) and idle_wakeups (their context switches) over the idle period.
# Memory at the end of the idle period, from /proc/PID/smaps_rollup summed over the tree: rss_mb (counts
# shared pages once per process), pss_mb, uss_mb (private pages); union_mb = distinct physical pages mapped
# by the tree (bin/treemem, via pagemap). PSS and USS move when unrelated processes map the same libraries;
# RSS and union do not. Needs: Xvfb, dbus-run-session, the launcher and treemem built with the bench, imagemagick for -s, root
# for union_mb. Per-run logs: <out>/runN.{events,out,mem,helpers,libs,sockets,smaps-top,union-by,rollup,idle-threads,idle-threads-perf}.
set -u
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SELF="$HERE/$(basename "${BASH_SOURCE[0]}")"
# The launcher and the page counter are built with the bench (bench/CMakeLists.txt).
XL="${ZUVO_BENCH_XLAUNCH:?set ZUVO_BENCH_XLAUNCH}"
TM="${ZUVO_BENCH_TREEMEM:?set ZUVO_BENCH_TREEMEM}"

# ---------------------------------------------------------------- helpers shared by outer and inner
tree_pids() { # all descendants of $1, $1 included
  ps -e -o pid=,ppid= | awk -v r="$1" '{p[$1]=$2} END{
    n=1; q[1]=r; seen[r]=1; out=r
    while (n>0) { cur=q[n]; n--; for (c in p) if (p[c]==cur && !(c in seen)) { seen[c]=1; q[++n]=c; out=out" "c } }
    print out }'
}
cpu_ticks() { # "pid ticks" lines, ticks = utime+stime+cutime+cstime
  local p s rest
  for p in "$@"; do
    s=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    rest=${s##*) }
    awk -v p="$p" '{print p, $12+$13+$14+$15}' <<<"$rest"
  done
}
thread_ticks() { # "pid/tid ticks process/thread" lines, ticks = utime+stime of each thread
  local p t s rest
  for p in "$@"; do
    for t in /proc/$p/task/*; do
      s=$(cat "$t/stat" 2>/dev/null) || continue
      rest=${s##*) }
      awk -v k="$p/${t##*/}" -v n="$(tr ' ' '_' <"/proc/$p/comm")/$(tr ' ' '_' <"$t/comm")" '{print k, $12+$13, n}' <<<"$rest"
    done 2>/dev/null
  done
}
mem_of() { # "pid comm rss_kb pss_kb uss_kb" lines from smaps_rollup
  local p comm
  for p in "$@"; do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    comm=$(tr ' ' '_' <"/proc/$p/comm" 2>/dev/null) || continue
    awk -v p="$p" -v c="$comm" '/^Rss:/{r=$2} /^Pss:/{s=$2} /^Private_(Clean|Dirty):/{u+=$2}
      END{ if (r!="") print p, c, r, s, u+0 }' "/proc/$p/smaps_rollup" 2>/dev/null
  done
}
stop_pids() { # TERM, wait up to 5 s, then KILL; only the PIDs given
  local p left i
  [ $# -eq 0 ] && return
  kill -TERM "$@" 2>/dev/null
  for i in $(seq 50); do
    left=""; for p in "$@"; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
    [ -z "$left" ] && return; sleep 0.1
  done
  kill -KILL $left 2>/dev/null
}

# ---------------------------------------------------------------- inner: one run, inside dbus-run-session
if [ "${1:-}" = "--inner" ]; then
  shift
  run=$M_RUN; log="$M_OUT/run$run"
  cd "$HOME" || exit 1
  if [ -n "$M_PRE" ]; then sh -c "$M_PRE" >"$log.pre" 2>&1 || echo "pre-command failed: $?" >>"$log.pre"; fi
  xopts=(-t "$M_TIMEOUT" -o "$log.out")
  [ "$M_WAITWIN" = 1 ] && xopts+=(-x)
  [ -n "$M_WINNAME" ] && xopts+=(-n "$M_WINNAME")
  [ -n "$M_READY" ] && xopts+=(-r "$M_READY")
  [ -n "$M_FRAMES" ] && xopts+=(-F "$M_FRAMES")
  : >"$log.out"
  if [ "$M_STDIN" = 1 ]; then
    fifo="$log.stdin"; rm -f "$fifo"; mkfifo "$fifo"; exec 7<>"$fifo"
    "$XL" "${xopts[@]}" -- "$@" <&7 >"$log.events" 2>"$log.xlerr" &
  else
    "$XL" "${xopts[@]}" -- "$@" </dev/null >"$log.events" 2>"$log.xlerr" &
  fi
  xl_pid=$!
  lim=$(( (${M_TIMEOUT%.*} + 10) * 20 ))
  for ((i = 0; i < lim; i++)); do
    grep -q '^DONE' "$log.events" 2>/dev/null && break
    kill -0 "$xl_pid" 2>/dev/null || break
    sleep 0.05
  done
  cpid=$(awk '/^PID/{print $2; exit}' "$log.events")
  map=$(awk '/^MAP_MS/{print $2; exit}' "$log.events"); paint=$(awk '/^PAINT_MS/{print $2; exit}' "$log.events")
  ready=$(awk '/^READY_MS/{print $2; exit}' "$log.events")
  settled=$(awk '/^SETTLED_MS/{print $2; exit}' "$log.events")
  paint_cpu=$(awk '/^PAINT_CPU_MS/{print $2; exit}' "$log.events")
  if [ -z "$cpid" ] || ! kill -0 "$cpid" 2>/dev/null; then
    echo "RESULT run=$run error=program_not_running map_ms=${map:-NA} ready_ms=${ready:-NA}"
    cat "$log.events" >&2; tail -20 "$log.out" >&2
    wait "$xl_pid" 2>/dev/null; exit 1
  fi
  sleep "$M_SETTLE"
  pids1=$(tree_pids "$cpid")
  cpu_ticks $pids1 >"$log.cpu1"
  thread_ticks $pids1 >"$log.thr1"
  # With perf (root): CPU time in ns and context switches (each one a wake-up of a sleeping thread)
  # over the idle period, per thread, threads started meanwhile counted with their parent; the
  # clock ticks below are 10 ms coarse, too coarse for a few dozen ms of idle work.
  : >"$log.idle-perf"
  if [ "$M_PERF" = 1 ]; then
    perf stat -x, --per-thread -e task-clock,context-switches -p "$(echo $pids1 | tr ' ' ,)" \
      -o "$log.idle-perf" -- sleep "$M_IDLE" >/dev/null 2>&1 || : >"$log.idle-perf"
  else
    sleep "$M_IDLE"
  fi
  pids2=$(tree_pids "$cpid")
  cpu_ticks $pids2 >"$log.cpu2"
  thread_ticks $pids2 >"$log.thr2"
  # diagnostics: idle CPU ticks per thread (process comm / thread comm), largest first
  awk 'NR==FNR{a[$1]=$2; next} {d=$2-(($1 in a)?a[$1]:0); if (d>0) print d, $3}' "$log.thr1" "$log.thr2" | sort -rn >"$log.idle-threads"
  # the same from perf: "cpu_ms wakeups thread-tid", largest first
  awk -F, '$4=="task-clock" && $2+0>0 {c[$1]=$2} $4=="context-switches" && $2+0>0 {w[$1]=$2}
    END{for (t in c) printf "%.2f %d %s\n", c[t], w[t], t}' "$log.idle-perf" | sort -rn >"$log.idle-threads-perf"
  read -r idle_ms wakeups < <(awk -F, '$4=="task-clock"{c+=$2; n++} $4=="context-switches"{w+=$2}
    END{ if (n) printf "%.1f %d", c, w; else print "NA NA" }' "$log.idle-perf")
  mem_of $pids2 >"$log.mem"
  for p in $pids2; do  # diagnostics: GL/renderer libraries each process has mapped, and its sockets
    echo "$p $(cat /proc/$p/comm 2>/dev/null): $(grep -oE '[^/]*(swrast|llvmpipe|gallium|dri|libEGL|libGLX|libGL|libvulkan|libskia|xcb_glx|libQt5Quick)[^/ ]*\.so[^/ ]*' /proc/$p/maps 2>/dev/null | sort -u | tr '\n' ' ')"
  done >"$log.libs"
  ss -tunap 2>/dev/null | grep -E "pid=($(echo $pids2 | tr ' ' '|'))," >"$log.sockets"
  for p in $pids2; do  # diagnostics: the 12 largest mappings by PSS in each process
    echo "== $p $(cat /proc/$p/comm 2>/dev/null)"
    awk '/^[0-9a-f]+-[0-9a-f]+ /{n=($6==""?"[anon]":$6)} /^Pss:/{s[n]+=$2}
      END{for (k in s) printf "%8.1f MB  %s\n", s[k]/1024, k}' "/proc/$p/smaps" 2>/dev/null | sort -rn | head -12
  done >"$log.smaps-top"
  "$TM" -m 100000 $pids2 >"$log.union-by" 2>/dev/null  # the union split by mapping (library, or [anon]/[heap] per process)
  for p in $pids2; do echo "== $p $(cat /proc/$p/comm 2>/dev/null)"; grep -vE '^[0-9a-f]+-' "/proc/$p/smaps_rollup" 2>/dev/null; done >"$log.rollup"
  # helpers: the private dbus-daemon (under our dbus-run-session, $PPID) and the services it activated;
  # those are re-parented to init, so they are found by our bus address in their environment.
  mine=" $(tree_pids $$) $pids2 "
  roots="$PPID"
  for e in /proc/[0-9]*/environ; do
    p=${e#/proc/}; p=${p%/environ}
    tr '\0' '\n' <"$e" 2>/dev/null | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" && roots="$roots $p"
  done
  helpers=$(for r in $roots; do tree_pids "$r"; done | tr ' ' '\n' | sort -un | while read -r p; do
    [ "$p" = "$PPID" ] && continue; case "$mine" in *" $p "*) ;; *) echo "$p";; esac; done | tr '\n' ' ')
  mem_of $helpers >"$log.helpers"
  hz=$(getconf CLK_TCK)
  start_cpu=$(awk -v hz="$hz" '{s+=$2} END{printf "%.2f", s/hz}' "$log.cpu1")
  idle_cpu=$(awk -v hz="$hz" 'NR==FNR{a[$1]=$2; next} {s+=$2-(($1 in a)?a[$1]:0)} END{printf "%.2f", s/hz}' "$log.cpu1" "$log.cpu2")
  union=$("$TM" $pids2 | awk '{printf "%.1f", $2/1024}')
  read -r n rss pss uss < <(awk '{n++; r+=$3; p+=$4; u+=$5} END{printf "%d %.1f %.1f %.1f", n, r/1024, p/1024, u/1024}' "$log.mem")
  read -r hn hpss < <(awk '{n++; p+=$4} END{printf "%d %.1f", n, p/1024}' "$log.helpers")
  procs=$(awk '{c[$2]+=$4; k[$2]++} END{for (x in c) { printf "%s%s%s:%.1f", sep, x, (k[x]>1?"x"k[x]:""), c[x]/1024; sep="," } }' "$log.mem" 2>/dev/null)
  hprocs=$(awk '{printf "%s%s:%.1f", sep, $2, $4/1024; sep=","}' "$log.helpers")
  if [ -n "$M_SHOT" ] && [ "$run" = 1 ]; then import -window root "$M_SHOT" 2>>"$log.xlerr"; fi
  echo "RESULT run=$run map_ms=${map:-NA} paint_ms=${paint:-NA} paint_cpu_ms=${paint_cpu:-NA} settled_ms=${settled:-NA} ready_ms=${ready:-NA} start_cpu_s=$start_cpu idle_cpu_s=$idle_cpu idle_cpu_ms=$idle_ms idle_wakeups=$wakeups nproc=$n rss_mb=$rss pss_mb=$pss uss_mb=$uss union_mb=$union helper_n=$hn helper_pss_mb=$hpss procs=$procs helpers=$hprocs"
  # stop the program's tree, then the helpers (only the PIDs found above)
  stop_pids $(tree_pids "$cpid" | tr ' ' '\n' | grep -v "^$xl_pid\$")
  for ((i = 0; i < 50; i++)); do kill -0 "$xl_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$xl_pid" 2>/dev/null && stop_pids "$xl_pid"
  wait "$xl_pid" 2>/dev/null
  stop_pids $(for p in $helpers; do kill -0 "$p" 2>/dev/null && echo "$p"; done)
  [ "$M_STDIN" = 1 ] && { exec 7>&-; rm -f "$fifo"; }
  exit 0
fi

# ---------------------------------------------------------------- outer
name=""; runs=1; idle=10; winname=""; ready=""; waitwin=1; timeout=90; shot=""; stdin=0; out=""; base="$HERE"
disp=""; keep=0; first=1; pre=""; frames=""; settle=0
while getopts "N:r:i:w:n:R:Wt:s:So:B:D:kKI:P:f:h" o; do
  case $o in
    N) name=$OPTARG;; r) runs=$OPTARG;; i) idle=$OPTARG;; w) settle=$OPTARG;; n) winname=$OPTARG;; R) ready=$OPTARG;;
    W) waitwin=0;; t) timeout=$OPTARG;; s) shot=$OPTARG;; S) stdin=1;; o) out=$OPTARG;; B) base=$OPTARG;;
    D) disp=$OPTARG;; k) keep=1;; K) keep=2;; I) first=$OPTARG;; P) pre=$OPTARG;; f) frames=$OPTARG;;
    *) sed -n '2,41p' "$SELF"; exit 2;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '2,41p' "$SELF"; exit 2; }
[ -n "$name" ] || name=$(basename "$1")
[ -n "$out" ] || out="$base/out/$name"
mkdir -p "$out"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && stop_pids "$xvfb_pid"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
if [ -n "$disp" ]; then
  export DISPLAY=$disp
else
  df="$out/.displayfd"; : >"$df"
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -br 9>"$df" >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for i in $(seq 100); do [ -s "$df" ] && break; sleep 0.05; done
  [ -s "$df" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$df")"
fi
echo "# measure.sh name=$name runs=$runs idle=${idle}s display=$DISPLAY home=$base/home-$name cmd: $*"
perf_ok=0
[ "$(id -u)" = 0 ] && command -v perf >/dev/null 2>&1 && perf_ok=1
export M_PERF="$perf_ok" M_OUT="$out" M_HOME="$base/home-$name" M_IDLE="$idle" M_SETTLE="$settle" M_WINNAME="$winname" M_READY="$ready" \
  M_WAITWIN="$waitwin" M_TIMEOUT="$timeout" M_SHOT="$shot" M_STDIN="$stdin" M_PRE="$pre" M_FRAMES="$frames"
res="$out/results.txt"; [ "$first" -gt 1 ] || : >"$res"
for ((r = first; r < first + runs; r++)); do
  export M_RUN=$r
  wipe=1
  [ "$keep" = 2 ] && wipe=0
  [ "$keep" = 1 ] && [ "$r" -gt 1 ] && wipe=0
  [ "$wipe" = 1 ] && rm -rf "$M_HOME"
  mkdir -p "$M_HOME/.xdg-runtime" && chmod 700 "$M_HOME/.xdg-runtime"
  # HOME is set before the bus starts, so the bus and what it activates use the fresh HOME too
  HOME="$M_HOME" XDG_RUNTIME_DIR="$M_HOME/.xdg-runtime" \
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
    dbus-run-session -- "$SELF" --inner "$@" 2>>"$out/session.log" | tee -a "$res"
done
n=$(grep -c "^RESULT" "$res")
echo "# summary over $n run(s) in $res: min / median / max"
for k in map_ms paint_ms paint_cpu_ms settled_ms ready_ms start_cpu_s idle_cpu_s idle_cpu_ms idle_wakeups nproc rss_mb pss_mb uss_mb union_mb helper_pss_mb; do
  grep -o " $k=[0-9.]*" "$res" | cut -d= -f2 | grep . | sort -g | awk -v k="$k" '{v[NR]=$1}
    END{ if (NR>0) { m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%-14s %10s %10s %10s  (n=%d)\n", k, v[1], m, v[NR], NR } }'
done
