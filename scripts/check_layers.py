#!/usr/bin/env python3
"""Checks the include graph of libs/ and module/ against the one layer order.

Every folder holding C++ files has one place in one order, lowest first (ORDER below, grouped
into layers for the reader). A file may include its own folder and the folders placed before
it, nothing else: the check fails on any edge against the order, on any include cycle between
folders, on a folder the order does not name, on a name the order keeps for a folder that has
gone, and when the list of the "Layers" section of ARCHITECTURE.md is not this order.
A library (runtime, plug-in interfaces, host boundary, backend client) has one place as a whole.

    scripts/check_layers.py            check, exit 1 on any fault
    scripts/check_layers.py --graph    also print the folder graph, its cycles, the folders per
                                       layer and the longest include chain
    scripts/check_layers.py --root DIR check another checkout
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# (layer, folders lowest first). A folder is named exactly: a sub-folder has a place of its own.
LAYERS = [
    ("libraries", [
        "runtime", "plugin_api", "engine", "supabase",
    ]),
    ("foundation: pure rules", [
        "app/build_settings", "core/errors", "utils", "utils/audio",
    ]),
    ("records and pure rules", [
        "message/team_inbox/search", "message/team_inbox/models", "message/chat/utils/values", "message/chat/services/media/records",
        "message/chat/services", "message/chat/models", "message/chat/utils", "message/chat/outbox", "message/chat/local",
        "access/records", "message/team_inbox/cache/records", "features/galbern",
    ]),
    ("toolkit and looks", [
        "ui", "theme", "message/chat/theme", "widgets", "shell/kit",
    ]),
    ("foundation: services", [
        "services", "cache", "startup", "navigation", "shell/hooks", "message/chat/feedback", "privacy",
    ]),
    ("data services", [
        "message/shared/cache", "message/chat/services/media", "message/chat/services/voice", "message/chat/services/calls",
        "message/chat/services/outbox", "access/webvisitor", "message/chat/services/chat",
        "message/chat/services/inbox", "message/chat/services/outbox/worker", "message/chat/services/country_sequence",
        "message/team_inbox/mutations", "message/team_inbox/agents",
        "message/team_inbox/assignment", "message/team_inbox/labels",
        "message/chat/repositories", "workspace_inbox",
        "message/team_inbox/filters", "message/team_inbox/bootstrap",
    ]),
    ("controllers and view models", [
        "message/chat/controllers", "message/chat/outbox_vm", "message/chat/widgets/conversation/view_model",
    ]),
    ("feature widgets", [
        "message/shared/popups", "notifications", "message/shared", "features/relance", "features/ombrevo", "features/ombrevo/widgets", "features/reconciliation", "workspace_actions", "workspace_automation", "message/team_inbox/cache",
        "message/chat/services/inbox/sync_core", "features/queue_forms", "message/chat/widgets/shared",
        "message/chat/form_reference", "message/chat/widgets/bubbles", "message/chat/widgets/shared/gallery",
        "message/chat/form_reference/dialog",
        "message/chat/widgets/conversation", "message/chat/widgets/header",
        "message/chat/widgets/header/actions",
        "message/chat/widgets/header/partner_loader", "message/chat/widgets/header/identity",
        "message/chat/widgets/input/voice", "message/chat/widgets/input", "message/chat/widgets/input/voice/recorder", "message/chat/widgets/support_ai",
        "workspace",
        "message/team_inbox/widgets",
        "message_actions", "whatsapp_numbers", "workspace_automation/widgets", "native_updates",
    ]),
    ("pages and screens", [
        "message/team_inbox/pages/inbox_list/actions", "message/chat/pages", "message/chat/pages/chat_page",
        "shell/pages", "shift_access", "access", "sso", "identity", "management", "features/commerce", "ombrevo", "workspace_automation/pages", "shell/gate", "mature_workspace",
    ]),
    ("product shell", [
        "shell",
    ]),
    ("module entry", [
        "app",
    ]),
]

ORDER = [folder for _, folders in LAYERS for folder in folders]
RANK = {folder: index for index, folder in enumerate(ORDER)}
LAYER_OF = {folder: layer for layer, folders in LAYERS for folder in folders}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIB_ROOTS = ("runtime", "plugin_api", "engine", "supabase")
DOC = "ARCHITECTURE.md"
DOC_ITEM = re.compile(r"^\d+\.\s+`([^`]+)`")


def area_of_include(path):
    first = path.split("/", 1)[0]
    if first in LIB_ROOTS:
        return first
    if path.startswith("app/build_settings."):
        return "app/build_settings"
    return os.path.dirname(path)


def source_files():
    """(area, relative name, full path) of every C++ file of libs/ and module/."""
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


def longest_chain(edges):
    """The longest include chain, highest folder first (the graph has no cycle)."""
    memo = {}

    def chain(v):
        if v not in memo:
            memo[v] = [v]
            best = [v]
            for w in sorted(edges.get(v, ())):
                candidate = [v] + chain(w)
                if len(candidate) > len(best):
                    best = candidate
            memo[v] = best
        return memo[v]

    return max((chain(v) for v in sorted(edges)), key=len, default=[])


def documented_order():
    """The folders of the numbered list of ARCHITECTURE.md's "Layers" section, in its order."""
    path = os.path.join(ROOT, DOC)
    if not os.path.exists(path):
        return None
    folders, inside = [], False
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            if line.startswith("## "):
                inside = line.startswith("## Layers")
                continue
            match = DOC_ITEM.match(line) if inside else None
            if match:
                folders.append(match.group(1).rstrip("/"))
    return folders


def main(argv):
    global ROOT
    if "--root" in argv:
        ROOT = os.path.abspath(argv[argv.index("--root") + 1])
    edges, failures, areas = {}, [], set()
    files = list(source_files())
    for area, _, _ in files:
        if area:
            areas.add(area)
    for area, name, full in files:
        with open(full, encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        for match in INCLUDE.finditer(text):
            target = area_of_include(match.group(1))
            if target == "" or target == area or target not in areas:
                continue  # the own folder, or a header that is not ours (moc output, a dependency)
            edges.setdefault(area, set()).add(target)
            if area in RANK and target in RANK and RANK[target] > RANK[area]:
                failures.append(f"{name}: includes \"{match.group(1)}\" ({area} -> {target}, "
                                f"a {LAYER_OF[target]} folder placed above it)")

    cycles = strongly_connected(edges)
    unplaced = sorted(a for a in areas if a not in RANK)
    gone = [folder for folder in ORDER if folder not in areas]
    documented = documented_order()

    if "--graph" in argv:
        for source in sorted(edges):
            print(f"{source} -> {' '.join(sorted(edges[source]))}")
        print(f"{len(cycles)} include cycle(s) between folders")
        for component in cycles:
            print("  cycle: " + ", ".join(component))
        for layer, folders in LAYERS:
            print(f"layer {layer}: {len(folders)} folder(s)")
        if not cycles:
            chain = longest_chain(edges)
            print(f"longest include chain ({len(chain)} folders): {' -> '.join(chain)}")

    faults = bool(failures or cycles or unplaced or gone)
    for area in unplaced:
        print(f"check_layers: folder {area} has no place in the layer order (scripts/check_layers.py, {DOC})")
    for folder in gone:
        print(f"check_layers: the order names {folder}, which holds no C++ file any more; remove it")
    for component in cycles:
        print("check_layers: include cycle between folders: " + ", ".join(component))
    for failure in failures:
        print(f"check_layers: against the layer order: {failure}")
    if documented is not None and documented != ORDER:
        faults = True
        print(f"check_layers: the list of the \"Layers\" section of {DOC} is not the order of this script")
        for index, (doc, ours) in enumerate(zip(documented + [None] * len(ORDER), ORDER + [None] * len(documented))):
            if doc != ours:
                print(f"  first difference at place {index + 1}: {DOC} names {doc}, the order {ours}")
                break
    if faults:
        print(f"check_layers: a folder may include its own folder and the folders before it only ({DOC}, \"Layers\")")
        return 1
    print(f"check_layers: {sum(len(v) for v in edges.values())} folder edges follow the order of "
          f"{len(ORDER)} folders")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
