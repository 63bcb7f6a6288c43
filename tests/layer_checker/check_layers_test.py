#!/usr/bin/env python3
"""The layer checker on small trees of its own: each case writes a few files into a fresh
checkout-shaped folder and expects the checker's verdict on it."""

import importlib.util
import os
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")
spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)

LIBRARIES = [("runtime", ["runtime"])]
LAYERS = [
    ("records", ["messages", "rules"]),
    ("data", ["outbox", "sync"]),
    ("widgets", ["composer"]),
]
TABLE = "## Folders\n\n| folder | job |\n|---|---|\n" + "".join(
    f"| `{layer}/{area}` | x |\n" for layer, areas in LAYERS for area in areas)

# A tree that follows the order: each area includes its own files, the areas before it and the
# libraries.
CLEAN = {
    "libs/runtime/runtime/task.h": "#pragma once\n",
    "module/records/messages/message.h": '#include "runtime/task.h"\n',
    "module/records/rules/preview.h": '#include "messages/message.h"\n',
    "module/data/outbox/outbox.h": '#include "rules/preview.h"\n#include "outbox_local.h"\n',
    "module/data/sync/sync.cpp": '#include "outbox/outbox.h"\n#include "sync.moc"\n',
    "module/widgets/composer/composer.h": '#include "sync/sync.cpp"\n#include <QWidget>\n',
    "module/resources/flags.qrc": "<RCC/>\n",
    "ARCHITECTURE.md": TABLE,
}


def verdict(changes):
    """The checker's faults on CLEAN with `changes` applied (None removes a file)."""
    files = dict(CLEAN)
    files.update(changes)
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            if text is None:
                continue
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(text)
        faults, _, _ = check_layers.check(root, layers=LAYERS, libraries=LIBRARIES)
    return faults


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_in_order_passes(self):
        self.assertEqual(verdict({}), [])

    def test_refusals(self):
        cases = [
            ("an area including one placed after it in its layer",
             {"module/data/outbox/outbox.h": '#include "sync/sync.cpp"\n'},
             'module/data/outbox/outbox.h: includes "sync/sync.cpp" (data/outbox -> data/sync, placed above it)'),
            ("a layer including a higher layer",
             {"module/records/rules/preview.h": '#include "composer/composer.h"\n'},
             "records/rules -> widgets/composer, placed above it"),
            ("a library including the module",
             {"libs/runtime/runtime/task.h": '#include "messages/message.h"\n'},
             "runtime -> records/messages, placed above it"),
            ("a header named by its layer's folder",
             {"module/data/sync/sync.cpp": '#include "data/outbox/outbox.h"\n'},
             'includes "data/outbox/outbox.h" by its layer\'s folder'),
            ("a header named by a path the area does not hold",
             {"module/data/sync/sync.cpp": '#include "outbox/gone.h"\n'},
             'includes "outbox/gone.h", which is no file of data/outbox'),
            ("a file one folder too deep",
             {"module/data/outbox/worker/worker.h": "#pragma once\n"},
             "module/data/outbox/worker/worker.h: a module file lies at module/<layer>/<area>/<file>"),
            ("a file straight in its layer",
             {"module/data/loose.h": "#pragma once\n"},
             "module/data/loose.h: a module file lies at module/<layer>/<area>/<file>"),
            ("C++ among the resources",
             {"module/resources/images/strip.cpp": "int x;\n"},
             "module/resources/images/strip.cpp: module/resources/ holds no C++"),
            ("an area the order does not name",
             {"module/data/calls/call.h": "#pragma once\n"},
             "the area data/calls has no place in the order"),
            ("an area the order names that holds no file",
             {"module/data/sync/sync.cpp": None},
             "the order names data/sync, which holds no C++ file any more"),
            ("the table of the atlas in another order",
             {"ARCHITECTURE.md": TABLE.replace("`data/outbox`", "`data/tmp`").replace("`data/sync`", "`data/outbox`")
                                      .replace("`data/tmp`", "`data/sync`")},
             "the \"Folders\" table of ARCHITECTURE.md is not the order of this script: first difference at row 3"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                faults = verdict(changes)
                self.assertTrue(faults, "no fault for " + what)
                if expected:
                    self.assertTrue(any(expected in fault for fault in faults), "\n".join(faults))

    def test_cycle_between_areas(self):
        faults = verdict({
            "module/records/messages/message.h": '#include "rules/preview.h"\n',
        })
        self.assertIn("include cycle between areas: records/messages, records/rules", faults)

    def test_area_name_used_twice(self):
        layers = LAYERS + [("screens", ["outbox"])]
        faults, _, _ = check_layers.check(os.devnull, layers=layers, libraries=LIBRARIES)
        self.assertIn("the area name outbox (data/outbox and screens/outbox) is used twice", faults[0])

    def test_area_named_like_a_library_folder(self):
        layers = LAYERS + [("screens", ["runtime"])]
        faults, _, _ = check_layers.check(os.devnull, layers=layers, libraries=LIBRARIES)
        self.assertIn("the area name runtime (runtime and screens/runtime) is used twice", faults[0])

    def test_the_program_exits_one_on_a_fault(self):
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "module", "data", "loose.h")
            os.makedirs(os.path.dirname(path))
            open(path, "w").close()
            saved = sys.stdout
            try:
                sys.stdout = open(os.devnull, "w")
                code = check_layers.main(["--root", root])
            finally:
                sys.stdout.close()
                sys.stdout = saved
        self.assertEqual(code, 1)


if __name__ == "__main__":
    unittest.main()
