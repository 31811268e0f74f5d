"""What one process holds, read from /proc, and how a series of such readings grew.

A reading: resident memory (RSS), proportional set size (PSS), anonymous memory, open file
descriptors and threads. Growth runs from the end of the warm-up to the last reading, end to end
and by the trend of all readings in between.
"""

import os
import time
from dataclasses import dataclass


@dataclass(frozen=True)
class Reading:
    rss_kb: int
    pss_kb: int
    anon_kb: int
    fds: int
    threads: int


def read(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                fields[parts[0][:-1]] = int(parts[1])
    with open(f"/proc/{pid}/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    return Reading(rss_kb=fields.get("Rss", 0), pss_kb=fields.get("Pss", 0), anon_kb=fields.get("Anonymous", 0),
                   fds=len(os.listdir(f"/proc/{pid}/fd")), threads=threads)


def children(pid):
    """Direct children of pid, with their command names."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            out.append((int(entry), name))
    return out


def program_processes(root_pid, program):
    """The program's own process (started under root_pid) and its web process."""
    real = os.path.realpath(program)
    todo, main = [root_pid], None
    while todo and main is None:
        for pid, _ in children(todo.pop()):
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == real:
                    main = pid
                    break
            except OSError:
                continue
            todo.append(pid)
    if main is None:
        return None, None
    web = next((pid for pid, name in children(main) if name.startswith("WebKitWebProces")), None)
    return main, web


class Series:
    """Readings of the program's main and web processes, one row per sample, printed as taken.

    A sample is taken over a quiet spell of `settle` seconds and keeps, for each process, the
    smallest of the readings taken every half second: the web process's garbage collector and the
    allocators give memory back some seconds after the work stops, or not at all until the next.
    """

    READ_GAP_S = 0.5

    def __init__(self, title, unit, main_pid, web_pid, settle):
        self.title, self.unit, self.settle = title, unit, settle
        self.pids = {"main": main_pid, "web": web_pid}
        self.rows = []  # (operations, seconds since start, {"main": Reading, "web": Reading})
        self.baseline = None

    def header(self):
        print(f"\n== {self.title}: a row every sample; memory in MB", flush=True)
        print(f"{self.unit:>10} {'s':>7} | {'main rss':>9} {'pss':>7} {'anon':>7} {'fds':>4} {'thr':>4}"
              f" | {'web rss':>9} {'pss':>7} {'anon':>7} {'fds':>4} {'thr':>4}", flush=True)

    def _quiet_readings(self):
        least = {name: read(pid) for name, pid in self.pids.items()}
        end = time.monotonic() + self.settle
        while time.monotonic() < end:
            time.sleep(self.READ_GAP_S)
            for name, pid in self.pids.items():
                r = read(pid)
                if r.rss_kb < least[name].rss_kb:
                    least[name] = r
        return least

    def sample(self, ops, seconds, warm=False):
        got = self._quiet_readings()
        self.rows.append((ops, seconds, got))
        if warm or self.baseline is None:
            self.baseline = len(self.rows) - 1
        m, w = got["main"], got["web"]
        mark = "  <- end of warm-up" if warm else ""
        print(f"{ops:>10} {seconds:>7.1f} | {m.rss_kb / 1024:>9.1f} {m.pss_kb / 1024:>7.1f} {m.anon_kb / 1024:>7.1f}"
              f" {m.fds:>4} {m.threads:>4} | {w.rss_kb / 1024:>9.1f} {w.pss_kb / 1024:>7.1f}"
              f" {w.anon_kb / 1024:>7.1f} {w.fds:>4} {w.threads:>4}{mark}", flush=True)
        return got

    def counted(self):
        """The rows from the end of the warm-up on."""
        return self.rows[self.baseline:]

    def growth(self, name):
        """Operations covered after the warm-up, and per field: the change from the end of the
        warm-up to the last row, and the change the trend over all those rows gives (least
        squares), which one noisy row moves less."""
        rows = self.counted()
        ops = [r[0] for r in rows]
        span = ops[-1] - ops[0]
        first, last = rows[0][2][name], rows[-1][2][name]
        out = {}
        for field in ("rss_kb", "pss_kb", "anon_kb"):
            values = [getattr(r[2][name], field) for r in rows]
            out[field] = (getattr(last, field) - getattr(first, field), slope(ops, values) * span)
        # Counts: the least of the last few rows, so a helper thread that is about to end does not count.
        tail = [r[2][name] for r in rows[-3:]]
        out["fds"] = min(r.fds for r in tail) - first.fds
        out["threads"] = min(r.threads for r in tail) - first.threads
        return span, out


def slope(xs, ys):
    n = len(xs)
    if n < 2:
        return 0.0
    mx, my = sum(xs) / n, sum(ys) / n
    var = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var if var else 0.0


def verdict(ratio):
    return "holds" if ratio < 1.0 else "MISSES"


def print_growth(series, memory_goals_mb, scale_ops=None):
    """Growth after the warm-up of both processes, each against its goal (None: none set).

    memory_goals_mb: {"main": MB or None, "web": MB or None}, goals for `scale_ops` operations;
    a run of another length is judged against the goal scaled to it. The verdict goes by the trend
    of resident memory: one sample can catch the web process just before its garbage collector.
    """
    print(f"-- {series.title}: growth after the warm-up (end to end / trend)", flush=True)
    mb = lambda kb: kb / 1024  # noqa: E731
    for name in ("main", "web"):
        ops, d = series.growth(name)
        goal = memory_goals_mb.get(name)
        line = f"   {name:<4} process over {ops} {series.unit}: " + ", ".join(
            f"{label} {mb(d[f][0]):+.2f} / {mb(d[f][1]):+.2f} MB"
            for label, f in (("RSS", "rss_kb"), ("PSS", "pss_kb"), ("anonymous", "anon_kb")))
        if goal is not None and ops > 0:
            scaled = goal * ops / scale_ops if scale_ops else goal
            ratio = max(mb(d["rss_kb"][1]), 0) / scaled
            line += f"  (goal: RSS under {scaled:.2f} MB; ratio {ratio:.2f}: {verdict(ratio)})"
        print(line, flush=True)
        flat = d["fds"] <= 0 and d["threads"] <= 0
        print(f"   {name:<4} process open files {d['fds']:+d}, threads {d['threads']:+d}  "
              f"(goal: no growth: {'holds' if flat else 'MISSES'})", flush=True)
