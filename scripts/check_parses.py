#!/usr/bin/env python3
"""Refuses a parse of outside bytes that does not go through the one bounded reader.

Every JSON text from outside the process is read by json::read / json::parse / json::readOrThrow
(libs/runtime/runtime/json/), which holds the size and depth bounds, refuses invalid UTF-8, bad
numbers and trailing bytes with a typed failure, and is linear in the members of an object. A
direct call of another parser elsewhere skips those bounds: nlohmann's parse (whose values are
copied and dumped recursively), Qt's JSON and CBOR readers, simdjson, nlohmann's binary formats.
Tests may use them as references; the program may not.

    scripts/check_parses.py            check, exit 1 naming each direct parse
    scripts/check_parses.py --root DIR check another checkout
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# The program's folders. The stand-in is a program too: it reads what clients send it.
SCANNED = ["libs", "module", "plugins", "host", "standin"]
# The reader itself.
ALLOWED = [os.path.join("libs", "runtime", "runtime", "json") + os.sep]
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".cxx", ".ipp")

DIRECT_PARSES = [
    (re.compile(r"\b(?:Json|json|ordered_json|basic_json\s*<[^;()]*>)\s*::\s*parse\s*\("), "nlohmann's parse"),
    (re.compile(r"\bnlohmann\s*::[\w:<>\s,]*::\s*(?:parse|accept|sax_parse)\s*\("), "nlohmann's parse"),
    (re.compile(r"\bJson\s*::\s*(?:accept|sax_parse)\s*\("), "nlohmann's parse"),
    (re.compile(r"\b(?:Json\s*::\s*)?from_(?:cbor|msgpack|ubjson|bjdata|bson)\s*\("), "nlohmann's binary reader"),
    (re.compile(r"\"\s*_json(?:_pointer)?\b"), "nlohmann's _json literal"),
    (re.compile(r"\bQJsonDocument\s*::\s*from(?:Json|BinaryData|RawData|Variant)\s*\("), "Qt's JSON reader"),
    (re.compile(r"\bQCborValue\s*::\s*fromCbor\s*\("), "Qt's CBOR reader"),
    (re.compile(r"\bQCborStreamReader\b"), "Qt's CBOR reader"),
    (re.compile(r"\bsimdjson\s*::"), "simdjson"),
    (re.compile(r"#\s*include\s*[<\"](?:simdjson\.h|QJsonDocument|QCborValue|QCborStreamReader)[>\"]"), "another parser's header"),
]

# `json::parse(` is the bounded reader's own name: the first pattern must not take it.
OWN_READER = re.compile(r"json\s*::\s*parse\s*\(")


def is_own_reader(code, start):
    """json::parse( or ::json::parse( at `start`, not some_namespace::json::parse(."""
    if not OWN_READER.match(code, start):
        return False
    before = code[:start]
    if before.endswith("::"):
        before = before[:-2]
    return not before or not (before[-1].isalnum() or before[-1] in "_:")


def code_of(line, in_block):
    """The line without comments and string literals' contents (so that a text naming a parse
    does not count), and whether a block comment is still open at its end."""
    out = []
    i = 0
    while i < len(line):
        if in_block:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out), True
            i = end + 2
            in_block = False
            continue
        if line.startswith("//", i):
            break
        if line.startswith("/*", i):
            in_block = True
            i += 2
            continue
        c = line[i]
        if c == '"' and not line.startswith('"_json', i):
            # Keep the quotes, drop what is inside (a raw string R"(...)" on one line too).
            j = i + 1
            while j < len(line) and line[j] != '"':
                j += 2 if line[j] == "\\" else 1
            if line.startswith('"_json', j):
                out.append('"')
                i = j
                continue
            out.append('""')
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out), in_block


def findings(root):
    found = []
    for top in SCANNED:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "build")
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root)
                if any(relative.startswith(allowed) for allowed in ALLOWED):
                    continue
                in_block = False
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        code, in_block = code_of(line.rstrip("\n"), in_block)
                        if code.lstrip().startswith("#include"):
                            code = line  # the header's name is inside the quotes
                        for pattern, what in DIRECT_PARSES:
                            hits = [m for m in pattern.finditer(code) if not is_own_reader(code, m.start())]
                            if hits:
                                found.append((relative, number, what, line.strip()))
                                break
    return found


def main(argv):
    root = ROOT
    if "--root" in argv:
        root = os.path.abspath(argv[argv.index("--root") + 1])
    found = findings(root)
    for relative, number, what, text in found:
        print(f"{relative}:{number}: {what} outside the bounded reader (use json::read): {text}")
    if found:
        print(f"{len(found)} direct parse(s); every outside text goes through json::read / json::parse", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
