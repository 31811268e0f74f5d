"""Figures of the application shell, printed, never asserted:
  - the page-to-core command round trip over 1,000 get_config calls (median, p95),
  - process start to the first paint of the page's content,
  - idle memory of the program with its web processes: the union of the physical pages they map.
Run inside tests/support/with-desktop.sh (a virtual display and a private session bus).
Usage: app_bench.py <zuvo program>
"""

import os
import statistics
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
from window_test import WebDriver, wait_for  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_tree import descendants  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
WIDTH, HEIGHT = 380, 640
BASE = (0x09, 0x09, 0x0B)
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def round_trip():
    wd = WebDriver(PROGRAM, ["--automation"])
    try:
        wait_for(lambda: wd.run("return document.readyState === 'complete' && !!window.__ZUVO_IPC__;"), 20, "page")
        samples = wd.run_async("""
          (async () => {
            const ipc = window.__ZUVO_IPC__;
            for (let i = 0; i < 50; i++) await ipc.invoke("get_config", {});
            // The page clock is coarse (1 ms), so time batches of 10 calls: 100 batches, 1,000 calls.
            const times = [];
            for (let b = 0; b < 100; b++) {
              const t = performance.now();
              for (let i = 0; i < 10; i++) await ipc.invoke("get_config", {});
              times.push((performance.now() - t) / 10);
            }
            done(times);
          })();""")
    finally:
        wd.close()
    samples.sort()
    print(f"page-to-core round trip, get_config x1000 (per call, batches of 10): "
          f"median {statistics.median(samples):.3f} ms, p95 {samples[int(len(samples) * 0.95)]:.3f} ms "
          f"(goal: median under 1 ms)")


def window_pixels(root, x, y):
    pixbuf = Gdk.pixbuf_get_from_window(root, x, y, WIDTH, HEIGHT)
    return pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()


def content_painted(root, x, y):
    """True once the window area shows something besides the bare root and the page base colour."""
    data, stride, channels = window_pixels(root, x, y)
    for row in range(0, HEIGHT, 4):
        offset = row * stride
        for col in range(0, WIDTH * channels, channels * 4):
            px = (data[offset + col], data[offset + col + 1], data[offset + col + 2])
            if px != BASE and px != (0, 0, 0):
                return True
    return False


def first_paint_and_memory():
    screen = Gdk.Screen.get_default()
    root = screen.get_root_window()
    x, y = (root.get_width() - WIDTH) // 2, (root.get_height() - HEIGHT) // 2
    wait_for(lambda: not content_painted(root, x, y), 10, "an empty screen")
    start = time.monotonic()
    proc = subprocess.Popen([PROGRAM], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not content_painted(root, x, y):
            if time.monotonic() - start > 20:
                raise RuntimeError("the page never painted")
            time.sleep(0.002)
        painted = time.monotonic() - start
        print(f"process start to first paint: {painted * 1000:.0f} ms (goal: under 800 ms)")
        time.sleep(5)  # idle
        pids = [proc.pid] + descendants(proc.pid)
        total, per = mapped_union(pids)
        detail = ", ".join(f"{name} {size / 2**20:.1f}" for name, size in per)
        print(f"idle memory, union of physical pages of {len(pids)} processes: {total / 2**20:.1f} MB "
              f"(each alone, MB: {detail}) (goal: under 200 MB)")
    finally:
        proc.terminate()
        proc.wait(10)


def physical_pages(pid):
    """Frame numbers of the pages the process has in memory (needs root for the numbers)."""
    frames = set()
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for line in maps:
            start, end = (int(v, 16) for v in line.split()[0].split("-"))
            if line.rstrip().endswith("[vsyscall]"):
                continue
            pagemap.seek(start // PAGE_SIZE * 8)
            raw = pagemap.read((end - start) // PAGE_SIZE * 8)
            for i in range(0, len(raw), 8):
                entry = int.from_bytes(raw[i:i + 8], "little")
                if entry >> 63 & 1:
                    frames.add(entry & ((1 << 55) - 1))
    return frames


def mapped_union(pids):
    union, per = set(), []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            frames = physical_pages(pid)
        except OSError:
            continue
        if frames == {0}:
            raise RuntimeError("page frame numbers are hidden: run as root")
        union |= frames
        per.append((name, len(frames) * PAGE_SIZE))
    return len(union) * PAGE_SIZE, per


if __name__ == "__main__":
    first_paint_and_memory()
    round_trip()
