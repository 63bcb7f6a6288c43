#!/usr/bin/env python3
"""Checks the include graph of libs/ and module/ against the layer order.

Every folder has a place in one order, lowest first: the runtime, the plug-in interfaces, the
backend client, the toolkit, the shell foundation, the data areas, the screens, the module's
entry. A file may include its own folder and anything on a lower tier; folders of one tier may
include each other only where the tier says so (the open tiers of the data areas and of the
screens). An edge against the order fails the check unless it is a known debt listed below;
a listed debt that no longer occurs is reported so that the list only shrinks.

    scripts/check_layers.py            check, exit 1 on a new edge against the order
    scripts/check_layers.py --graph    also print the folder graph and its cycles
    scripts/check_layers.py --root DIR check another checkout
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# (tier name, open, folder prefixes). A folder takes the tier of its longest matching prefix;
# "open" tiers let their folders include each other.
TIERS = [
    ("runtime", False, ["runtime"]),
    ("plug-in interfaces", False, ["plugin_api"]),
    ("host boundary", False, ["engine"]),
    ("backend client", False, ["supabase"]),
    # Settings fixed when the module is built: a leaf of constants, readable from every layer.
    ("build settings", False, ["app/build_settings"]),
    # Pure rules of the foundation (errors, text, audio checks): they stand on the runtime alone.
    ("foundation: pure rules", False, ["core/errors", "utils", "shared", "platform"]),
    # The toolkit: pages and overlays, then the looks and their tokens, then the controls.
    ("toolkit: ui", False, ["ui"]),
    ("toolkit: theme", False, ["theme"]),
    ("toolkit: widgets", False, ["widgets"]),
    # The shell foundation, headless first.
    ("foundation: services", False, ["services"]),
    ("foundation: caches", False, ["cache"]),
    ("foundation: start-up and navigation", False, ["startup", "navigation", "access/webvisitor"]),
    ("foundation: feedback", False, ["message/chat/feedback"]),
    ("foundation: privacy", False, ["privacy"]),
    # Records, rules, data layers, caches, senders and controllers of every feature.
    ("data areas", True, [
        "message/chat/models", "message/chat/utils", "message/chat/theme",
        "message/chat/services", "message/chat/local", "message/chat/outbox",
        "message/chat/repositories", "message/chat/controllers", "message/chat/form_reference",
        "message/team_inbox", "workspace_inbox", "workspace_actions",
    ]),
    # Widgets of the features, pages, screens and the product shell.
    ("screens", True, [
        "message/chat/widgets", "message/chat/pages", "message/shared", "message/team_inbox/widgets",
        "mature_workspace", "workspace", "shell", "sso", "identity", "access", "shift_access",
        "reviewer_access", "message_actions", "features", "workspace_automation", "notifications",
        "products", "shops", "waitlist", "commerce", "manual_qdl",
    ]),
    # The module's entry and what the host handed it.
    ("module entry", False, ["app"]),
]

# Edges against the order that exist today, each to be removed by the work named beside it.
# Folder pairs (the first also stands for its sub-folders): a new file with the same edge
# passes; a new pair fails.
KNOWN_DEBTS = {
    # The confidential-client projection reads a record of the message rules.
    ("privacy", "message/chat/models"),
    # The web-visitor settings read the chat runtime settings of the outbox.
    ("access/webvisitor", "message/chat/services/outbox"),
    # Data layers that reach widgets or pages: the purge dialog, the workspace selector, the
    # feedback messenger of the purge, the access context record kept with its pages.
    ("workspace_inbox", "access"), ("workspace_inbox", "shell"), ("workspace_inbox", "message/shared"),
    ("message/team_inbox/cache", "message/shared/popups"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIB_ROOTS = ("runtime", "plugin_api", "engine", "supabase")


def area_of_include(path):
    first = path.split("/", 1)[0]
    if first in LIB_ROOTS:
        return first
    if path.startswith("app/build_settings."):
        return "app/build_settings"
    return os.path.dirname(path)


def source_files():
    """(area, relative name) of every C++ file of libs/ and module/."""
    for top in ("libs", "module"):
        base = os.path.join(ROOT, top)
        for folder, _, names in os.walk(base):
            for name in sorted(names):
                if not name.endswith((".h", ".hpp", ".cpp")):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, base).replace(os.sep, "/")
                if top == "libs":
                    parts = rel.split("/")[1:]  # drop the library's folder
                    if parts and parts[0] == "include":
                        parts = parts[1:]
                    area = parts[0] if len(parts) > 1 else ""
                else:
                    area = area_of_include(rel)
                yield area, top + "/" + rel, full


def tier_of(area):
    best = None
    for index, (_, _, prefixes) in enumerate(TIERS):
        for prefix in prefixes:
            if area == prefix or area.startswith(prefix + "/"):
                if best is None or len(prefix) > best[1]:
                    best = (index, len(prefix))
    return None if best is None else best[0]


def allowed(source, target):
    if source == target or target == "":
        return True
    s, t = tier_of(source), tier_of(target)
    if s is None or t is None:
        return False
    return t < s or (t == s and TIERS[s][1])


def known_debt(source, target):
    for debt in KNOWN_DEBTS:
        if (source == debt[0] or source.startswith(debt[0] + "/")) and target == debt[1]:
            return debt
    return None


def strongly_connected(edges):
    index, low, stack, on, result, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                result.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return result


def main(argv):
    global ROOT
    if "--root" in argv:
        ROOT = os.path.abspath(argv[argv.index("--root") + 1])
    edges, failures, unplaced, debts_seen = {}, [], set(), set()
    for area, name, full in source_files():
        if area and tier_of(area) is None:
            unplaced.add(area)
        with open(full, encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        for match in INCLUDE.finditer(text):
            target = area_of_include(match.group(1))
            if target == "" or target == area:
                continue
            edges.setdefault(area, set()).add(target)
            if allowed(area, target):
                continue
            debt = known_debt(area, target)
            if debt:
                debts_seen.add(debt)
                continue
            failures.append(f"{name}: includes \"{match.group(1)}\" ({area} -> {target})")

    if "--graph" in argv:
        for source in sorted(edges):
            print(f"{source} -> {' '.join(sorted(edges[source]))}")
        cycles = strongly_connected(edges)
        print(f"{len(cycles)} include cycle(s) between folders")
        for component in cycles:
            print("  cycle: " + ", ".join(component))

    for area in sorted(unplaced):
        print(f"check_layers: folder {area} has no place in the layer order (scripts/check_layers.py)")
    for stale in sorted(KNOWN_DEBTS - debts_seen):
        print(f"check_layers: the known debt {stale[0]} -> {stale[1]} is gone; remove it from the list")
    for failure in failures:
        print(f"check_layers: against the layer order: {failure}")
    if failures or unplaced:
        print("check_layers: a folder may include its own folder and lower tiers only (ARCHITECTURE.md)")
        return 1
    print(f"check_layers: {sum(len(v) for v in edges.values())} folder edges follow the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
