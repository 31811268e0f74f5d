"""What one process holds, read from /proc, and how a series of such readings grew.

A reading: resident memory (RSS), proportional set size (PSS), anonymous memory, open file
descriptors and threads. Growth is the last reading less the one taken when the warm-up ended.
"""

import os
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
    """Readings of the program's main and web processes, one row per sample, printed as taken."""

    def __init__(self, title, unit, main_pid, web_pid):
        self.title, self.unit = title, unit
        self.pids = {"main": main_pid, "web": web_pid}
        self.rows = []  # (operations, seconds since start, {"main": Reading, "web": Reading})
        self.baseline = None

    def header(self):
        print(f"\n== {self.title}: a row every sample; memory in MB", flush=True)
        print(f"{self.unit:>10} {'s':>7} | {'main rss':>9} {'pss':>7} {'anon':>7} {'fds':>4} {'thr':>4}"
              f" | {'web rss':>9} {'pss':>7} {'anon':>7} {'fds':>4} {'thr':>4}", flush=True)

    def sample(self, ops, seconds, warm=False):
        got = {name: read(pid) for name, pid in self.pids.items()}
        self.rows.append((ops, seconds, got))
        if warm or self.baseline is None:
            self.baseline = len(self.rows) - 1
        m, w = got["main"], got["web"]
        mark = "  <- end of warm-up" if warm else ""
        print(f"{ops:>10} {seconds:>7.1f} | {m.rss_kb / 1024:>9.1f} {m.pss_kb / 1024:>7.1f} {m.anon_kb / 1024:>7.1f}"
              f" {m.fds:>4} {m.threads:>4} | {w.rss_kb / 1024:>9.1f} {w.pss_kb / 1024:>7.1f}"
              f" {w.anon_kb / 1024:>7.1f} {w.fds:>4} {w.threads:>4}{mark}", flush=True)
        return got

    def growth(self, name):
        """(operations covered, change of each field) from the end of the warm-up to the last row."""
        first_ops, _, first = self.rows[self.baseline]
        last_ops, _, last = self.rows[-1]
        a, b = first[name], last[name]
        return last_ops - first_ops, Reading(rss_kb=b.rss_kb - a.rss_kb, pss_kb=b.pss_kb - a.pss_kb,
                                             anon_kb=b.anon_kb - a.anon_kb, fds=b.fds - a.fds,
                                             threads=b.threads - a.threads)


def verdict(ratio):
    return "holds" if ratio < 1.0 else "MISSES"


def print_growth(series, memory_goals_mb, scale_ops=None):
    """Growth after the warm-up of both processes, each against its goal (None: none set).

    memory_goals_mb: {"main": MB or None, "web": MB or None}, goals for `scale_ops` operations;
    a run of another length is judged against the goal scaled to it.
    """
    print(f"-- {series.title}: growth after the warm-up", flush=True)
    for name in ("main", "web"):
        ops, d = series.growth(name)
        goal = memory_goals_mb.get(name)
        line = (f"   {name:<4} process over {ops} {series.unit}: RSS {d.rss_kb / 1024:+.2f} MB, "
                f"PSS {d.pss_kb / 1024:+.2f} MB, anonymous {d.anon_kb / 1024:+.2f} MB")
        if goal is not None and ops > 0:
            scaled = goal * ops / scale_ops if scale_ops else goal
            ratio = max(d.rss_kb, 0) / 1024 / scaled
            line += f"  (goal: RSS under {scaled:.2f} MB; ratio {ratio:.2f}: {verdict(ratio)})"
        print(line, flush=True)
        print(f"   {name:<4} process open files {d.fds:+d}, threads {d.threads:+d}  "
              f"(goal: no growth: {'holds' if d.fds <= 0 and d.threads <= 0 else 'MISSES'})", flush=True)
