#!/usr/bin/env python3
"""Refuses a `co_return` that would move out of something that outlives the coroutine.

The coroutine library's promise takes a returned lvalue through a forwarding `return_value(U &&)`
and then moves from it, so `co_return _rows;` empties the member, `co_return *found;` empties the
cached entry and `co_return *self->settings;` the shared settings. A named local is fine (it is
treated as an rvalue and dies with the frame anyway). Whatever else is returned must say what it
means: a copy into a named local first (`auto rows = _rows; co_return rows;`) or an explicit
`std::move(...)` where the source is the coroutine's own and is done with.

    scripts/check_coreturns.py            check, exit 1 naming each such return
    scripts/check_coreturns.py --root DIR check another checkout
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SCANNED = ["libs", "module", "plugins", "host", "standin", "tests", "bench"]
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".cxx", ".ipp")

CO_RETURN = re.compile(r"\bco_return\b([^;]*);", re.S)
# A plain access path: optionally dereferenced, identifiers joined by `.` or `->`, no call.
PATH = re.compile(r"^\*?\s*[A-Za-z_]\w*(?:\s*(?:\.|->)\s*[A-Za-z_]\w*)*$")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\])*"')


def risky(expression):
    e = " ".join(expression.split())
    if not e:
        return False
    branches = [e]
    if "?" in e and ":" in e and "::" not in e.replace("? ", "?"):
        head, _, rest = e.partition("?")
        branches = [part.strip() for part in rest.split(":", 1)]
    for b in branches:
        if not PATH.match(b):
            continue
        first = b.lstrip("*").strip()
        if b.startswith("*") or first.startswith("_") or "->" in b or first.startswith("this"):
            return True
    return False


def check(root):
    failures = []
    for top in SCANNED:
        base = os.path.join(root, top)
        for folder, _, files in os.walk(base):
            for name in files:
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as handle:
                    text = handle.read()
                clean = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
                clean = STRING.sub(lambda m: '"' + " " * (len(m.group(0)) - 2) + '"', clean)
                for match in CO_RETURN.finditer(clean):
                    if risky(match.group(1)):
                        line = clean.count("\n", 0, match.start()) + 1
                        failures.append((os.path.relpath(path, root), line, " ".join(match.group(0).split())))
    return failures


def main(argv):
    root = ROOT
    if len(argv) >= 3 and argv[1] == "--root":
        root = os.path.abspath(argv[2])
    failures = check(root)
    for path, line, statement in failures:
        print(f"{path}:{line}: {statement}  (moves out of what outlives the coroutine; copy into a local or say std::move)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
