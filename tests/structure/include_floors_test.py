#!/usr/bin/python3
"""The floor check against small trees built for each case: it must fail on what it exists
to catch, or a clean run of it on the real tree means nothing."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_floors  # noqa: E402

# A minimal tree that passes: the entry over start-up over the shared base over the core.
CLEAN = {
    "src/main.cpp": '#include "app/startup.hpp"\n',
    "src/app/startup.hpp": '#include "base/guarded.hpp"\n#include <vector>\n',
    "src/base/guarded.hpp": '#include "zuvo/core/types.hpp"\n',
    "zuvo-core/include/zuvo/core/types.hpp": "#include <string>\n",
    "zuvo-core/tests/helper.hpp": '#include "nowhere.hpp"\n',
}


def faults_of(changes):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**CLEAN, **changes}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        return include_floors.faults_in(root)[0]


class IncludeFloors(unittest.TestCase):
    def test_a_clean_tree_passes_and_tests_are_not_placed(self):
        self.assertEqual(faults_of({}), [])

    def test_each_fault_is_caught(self):
        cases = [
            ("a new folder under src that includes start-up",
             {"src/extras/helper.cpp": '#include "app/startup.hpp"\n'},
             "src/extras/helper.cpp lies on no floor"),
            ("a new file straight under src",
             {"src/loose.cpp": "int x;\n"},
             "src/loose.cpp lies on no floor"),
            ("a quoted include that names no file of the tree",
             {"src/base/guarded.hpp": '#include "zuvo/core/types.hpp"\n#include "gone/away.hpp"\n'},
             'src/base/guarded.hpp includes "gone/away.hpp", which is no file of the tree'),
            ("an include from a floor above",
             {"src/base/guarded.hpp": '#include "app/startup.hpp"\n'},
             "src/base/guarded.hpp includes src/app/startup.hpp, a floor above it"),
            ("an include cycle inside one floor",
             {"src/app/a.hpp": '#include "b.hpp"\n', "src/app/b.hpp": '#include "a.hpp"\n'},
             "include cycle: "),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                faults = faults_of(changes)
                self.assertTrue(any(f.startswith(expected) for f in faults), faults)


if __name__ == "__main__":
    unittest.main()
