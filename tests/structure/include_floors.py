#!/usr/bin/python3
"""The C++ tree's floors, top first. A file includes from its own folder and from the floors
below its own, never from one above, and no file includes itself back through others. Every
source under the scanned trees must lie on a floor (a new folder is placed here before it can
include anything), and every quoted include must name a file of the tree.

usage: include_floors.py SOURCE_DIR    (exit status 1 and one line per fault when it fails)
"""
import os
import re
import sys

FLOORS = [
    ("src/main.cpp", "the entry: calls run"),
    ("src/tools", "build-time generators of the page table and the window icon"),
    ("src/app", "start-up: logger, engine, shared state, the shell and its setup hook"),
    ("src/bridge", "the dispatcher, the command table, the event bridges and call tracking"),
    ("src/commands", "one file per command group, and the argument contract they are written against"),
    ("src/platform/linux", "the GTK, WebKit, libsecret, libnotify and D-Bus implementations"),
    ("src/platform", "the neutral interfaces of the desktop"),
    ("src/base", "shared state, guards, the engine port, time text and the task pool"),
    ("src/server_client", "the Zuvo server client"),
    ("zuvo-matrix", "the chat client"),
    ("zuvo-core", "model, settings, call history, keychain and the SIP engine"),
]
# Where `#include "x"` is looked for, after the including file's own folder.
INCLUDE_ROOTS = ["src", "src/server_client/include", "src/server_client/src", "zuvo-matrix/include", "zuvo-core/include"]
# Everything under these is ours and must lie on a floor.
SCANNED_TREES = ["src", "zuvo-matrix", "zuvo-core"]
SKIPPED_FOLDERS = {"tests"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(root):
    found = []
    for tree in SCANNED_TREES:
        for folder, dirs, files in os.walk(os.path.join(root, tree)):
            dirs[:] = [d for d in dirs if d not in SKIPPED_FOLDERS]
            found += [os.path.relpath(os.path.join(folder, f), root) for f in files if f.endswith((".cpp", ".hpp", ".h"))]
    return sorted(set(found))


def floor_of(path):
    """The index of the floor holding `path`: the longest declared folder it lies in."""
    best = None
    for i, (top, _) in enumerate(FLOORS):
        if path == top or path.startswith(top + "/"):
            if best is None or len(top) > len(FLOORS[best][0]):
                best = i
    return best


def resolve(root, including, name, known):
    for base in [os.path.dirname(including)] + INCLUDE_ROOTS:
        candidate = os.path.normpath(os.path.join(base, name))
        if candidate in known:
            return candidate
    return None


def faults_in(root):
    """Every fault of the tree at `root`, one text each."""
    files = sources(root)
    known = set(files)
    faults = [f"{f} lies on no floor: add its folder to FLOORS" for f in files if floor_of(f) is None]
    placed = [f for f in files if floor_of(f) is not None]
    graph = {}
    for f in placed:
        with open(os.path.join(root, f), encoding="utf-8") as text:
            names = INCLUDE.findall(text.read())
        graph[f] = []
        for name in names:
            target = resolve(root, f, name, known)
            # Other libraries' headers come in angle brackets; a quoted name that is no file of ours
            # would otherwise slip past every floor.
            if target is None:
                faults.append(f'{f} includes "{name}", which is no file of the tree')
            elif floor_of(target) is not None:
                graph[f].append(target)

    for f, targets in graph.items():
        for t in targets:
            if floor_of(t) < floor_of(f):
                faults.append(f"{f} includes {t}, a floor above it ({FLOORS[floor_of(t)][0]} over {FLOORS[floor_of(f)][0]})")

    state, path = {}, []

    def visit(f):
        state[f] = "open"
        path.append(f)
        for t in graph[f]:
            if state.get(t) == "open":
                faults.append("include cycle: " + " -> ".join(path[path.index(t):] + [t]))
            elif t not in state:
                visit(t)
        path.pop()
        state[f] = "done"

    for f in placed:
        if f not in state:
            visit(f)
    return faults, files, graph


def main(root):
    faults, files, graph = faults_in(root)
    # A resolver that stopped finding includes would pass everything.
    if "src/base/shared_state.hpp" not in graph.get("src/commands/command_args.hpp", []):
        faults.append("the check no longer sees src/commands/command_args.hpp include src/base/shared_state.hpp")
    for fault in faults:
        print(fault)
    print(f"{len(files)} files, {sum(map(len, graph.values()))} includes, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
