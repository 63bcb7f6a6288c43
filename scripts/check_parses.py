#!/usr/bin/env python3
"""Refuses a parse of outside bytes that does not go through the one bounded reader.

Every JSON text from outside the process is read by json::readDocument (libs/runtime/runtime/json/),
which holds the size and depth bounds, refuses invalid UTF-8, bad numbers and trailing bytes with a
typed failure, and is linear in the members of an object; records are made from its views. A
direct call of another parser elsewhere skips those bounds: nlohmann's parse (whose values are
copied and dumped recursively), Qt's JSON and CBOR readers, simdjson, nlohmann's binary formats.
Tests may use them as references; the program may not.

The ordered value (json::read / json::parse / json::readOrThrow / json::readAsync: the document
reader's value made into a tree) is for the readers where order or writing matters: a value that
is edited and written back, or kept as it came and given back. Only the files named in
ORDERED_VALUE_READERS take it; every other reader of outside text, the backend client's answers
included, reads documents.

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

# The ordered value of the bounded reader: refused outside the files below.
ORDERED_ROAD = re.compile(r"(?<![\w:])(?:::)?json\s*::\s*(?:parse|read|readOrThrow|readAsync)\s*\(")
# The stand-in keeps what clients write as rows and writes them back: all of it is ordered values.
ORDERED_ROAD_EXEMPT = [os.path.join("standin") + os.sep]
# file -> why it needs the ordered value.
ORDERED_VALUE_READERS = {
    # Kept as written and given back.
    "plugins/plugins/sqlite_box_store.cpp": "a store of values: gives back the values written to it",
    # Edited and written back, or kept in the order it came.
    "module/data/team_inbox_cache/team_inbox_local_search.cpp": "a list's entries are replaced and removed, then written back",
    "module/records/outbox_records/outbox_message.cpp": "the media objects are written into the send payload",
    "module/models/offers/ombrevo_values.cpp": "the lists are edited and written back",
    "module/screens/offer_pages/ombrevo_owner_panels.cpp": "the settings the owner types are written as they are",
    "module/features/queue_delay/relances_repository.cpp": "the maps are edited and written back",
    "module/features/queue_delay/queue_delay_label_patch.cpp": "the labels are edited and written back",
    "module/features/queue_forms/kavelin_queue_payment_selection.cpp": "the labels are edited and written back",
    "module/data/chat_services/quick_reply_cache.cpp": "the items are kept and written back",
}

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
                        hit = False
                        for pattern, what in DIRECT_PARSES:
                            hits = [m for m in pattern.finditer(code) if not is_own_reader(code, m.start())]
                            if hits:
                                found.append((relative, number, what, line.strip()))
                                hit = True
                                break
                        if (not hit and ORDERED_ROAD.search(code) and relative.replace(os.sep, "/") not in ORDERED_VALUE_READERS
                                and not any(relative.startswith(exempt) for exempt in ORDERED_ROAD_EXEMPT)):
                            found.append((relative, number, "the ordered value for a reader of records", line.strip()))
    return found


def main(argv):
    root = ROOT
    if "--root" in argv:
        root = os.path.abspath(argv[argv.index("--root") + 1])
    found = findings(root)
    for relative, number, what, text in found:
        print(f"{relative}:{number}: {what} outside the bounded document reader (use json::readDocument): {text}")
    if found:
        print(f"{len(found)} parse(s) off the road; every outside text goes through json::readDocument", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
