#!/usr/bin/env python3
"""Checks the include graph of libs/ and module/ against the one order of the layers and areas.

module/ holds layer folders, lowest first (LAYERS below); each layer holds areas, one folder each,
and a header is included by area and file ("composer/composer_controller.h"). The build already
refuses an include of a higher layer (each layer's include path holds only itself and the layers
below). This check adds what the compiler cannot see: inside a layer, a file may include its own
area and the areas placed before it, nothing else. It fails on an include against that order, on
an include cycle between areas, on an area the order does not name or a name it keeps for an area
that has gone, on an area name used twice (or by a library's include folder), on a C++ file that
is not exactly <layer>/<area>/<file>, on an include of a module header by any other path than
"area/file", and when the folder table of ARCHITECTURE.md ("## Folders") is not this order.
Each library (runtime, plug-in interfaces, host boundary, backend client, toolkit) has one place
as a whole, below every layer.

    scripts/check_layers.py            check, exit 1 on any fault
    scripts/check_layers.py --graph    also print the area graph and the longest include chain
    scripts/check_layers.py --root DIR check another checkout
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# The libraries, lowest first, with the folders their headers are included by.
LIBRARIES = [
    ("runtime", ["runtime"]),
    ("plugin_api", ["plugin_api"]),
    ("engine", ["engine"]),
    ("supabase", ["supabase"]),
    ("ui", ["ui", "theme", "widgets"]),
]

# (layer, its areas lowest first). The layer folders are module/<layer>/, the areas one below.
LAYERS = [
    ("base", [
        "audio_checks", "errors", "text_rules", "build_settings", "server_numbers",
    ]),
    ("records", [
        "access_records", "inbox_rules", "chat_values", "media_records", "chat_models",
        "chat_rules", "inbox_cache_records", "inbox_search", "inbox_seed", "local_rows",
        "outbox_records", "pricing", "support_guard_rules", "display_names", "queue_delay_values",
    ]),
    ("looks", [
        "app_widgets", "chat_looks", "shell_kit",
    ]),
    ("services", [
        "app_services", "cache", "feedback", "navigation", "privacy", "sender_colors",
        "session_hooks", "startup",
    ]),
    ("data", [
        "pricing_repository", "agents", "assignment", "workspace_actions", "automation", "calls", "chat_media",
        "chat_repository", "chat_services", "country_sequence", "workspace_inbox", "inbox_filters",
        "inbox_mutations", "voice_playback", "outbox", "support_inbox", "team_inbox_cache",
        "inbox_sync", "labels", "web_visitor", "outbox_worker", "inbox_outbox",
    ]),
    ("models", [
        "chat_view_model", "conversation_view_model", "offers", "outbox_view_model", "partner_loader",
        "form_reference",
    ]),
    ("widgets", [
        "chat_kit", "popups", "inbox_kit", "bubbles", "form_reference_dialog",
        "gallery", "conversation_list", "chat_header", "ai_tray", "label_colors",
        "assignment_widgets", "chat_header_actions", "chat_header_identity", "composer",
        "voice_notes", "voice_recorder", "workspace_picker",
    ]),
    ("features", [
        "automation_widgets", "message_actions", "notifications", "offer_widgets", "queue_delay",
        "queue_forms", "reconciliation", "updates", "whatsapp_numbers",
    ]),
    ("screens", [
        "shell_pages", "shift_access", "access", "automation_pages", "chat_pages", "chat_page",
        "sso", "identity", "management", "commerce", "inbox_list_actions", "shell_gate",
        "inbox_screen", "offer_pages",
    ]),
    ("shell", [
        "product",
    ]),
    ("app", [
        "composition_root",
    ]),
]

# Folders of module/ that hold no C++ (images and their resource files).
NOT_LAYERS = {"resources"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
DOC = "ARCHITECTURE.md"
DOC_ROW = re.compile(r"^\|\s*`([a-z_]+/[a-z_]+)/?`\s*\|")


def order(layers, libraries):
    """Every place lowest first: the libraries, then `layer/area` for each area."""
    places = [name for name, _ in libraries]
    for layer, areas in layers:
        places += [f"{layer}/{area}" for area in areas]
    return places


def include_roots(layers, libraries):
    """The first folder of an include path -> its place (a library, or `layer/area`)."""
    roots, twice = {}, []
    for name, folders in libraries:
        for folder in folders:
            roots[folder] = name
    for layer, areas in layers:
        for area in areas:
            if area in roots:
                twice.append(f"{area} ({roots[area]} and {layer}/{area})")
            roots[area] = f"{layer}/{area}"
    return roots, twice


def source_files(root, libraries):
    """(place or None, repository name, full path) of every C++ file of libs/ and module/; a
    module file outside <layer>/<area>/ has the place None."""
    library_of = {folder: name for name, folders in libraries for folder in folders}
    for top in ("libs", "module"):
        base = os.path.join(root, top)
        for folder, _, names in os.walk(base):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, base).replace(os.sep, "/")
                parts = rel.split("/")
                if top == "libs":
                    inner = parts[1:]
                    if inner and inner[0] == "include":
                        inner = inner[1:]
                    place = library_of.get(inner[0]) if len(inner) > 1 else None
                    if place is None:
                        place = parts[0]
                else:
                    place = "/".join(parts[:2]) if len(parts) == 3 else None
                yield place, f"{top}/{rel}", full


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
    """The longest include chain, highest place first (the graph has no cycle)."""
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


def documented_areas(root):
    """The `layer/area` rows of ARCHITECTURE.md's "Folders" table, in its order (None: no file)."""
    path = os.path.join(root, DOC)
    if not os.path.exists(path):
        return None
    rows, inside = [], False
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            if line.startswith("## "):
                inside = line.strip() == "## Folders"
                continue
            match = DOC_ROW.match(line) if inside else None
            if match:
                rows.append(match.group(1))
    return rows


def check(root, graph=False, layers=LAYERS, libraries=LIBRARIES):
    """The faults found (a list of lines), the number of edges and of places; prints the graph
    when asked."""
    places = order(layers, libraries)
    rank = {place: index for index, place in enumerate(places)}
    roots, twice = include_roots(layers, libraries)
    faults = [f"the area name {entry} is used twice: area names are unique" for entry in twice]

    files = list(source_files(root, libraries))
    present = set()
    for place, name, _ in files:
        if place is None:
            faults.append(f"{name}: a module file lies at module/<layer>/<area>/<file>, one area deep")
        elif name.startswith("module/") and place.split("/")[0] in NOT_LAYERS:
            faults.append(f"{name}: module/{place.split('/')[0]}/ holds no C++ (it is outside the layers)")
        else:
            present.add(place)

    module_files = {name[len("module/"):] for place, name, _ in files if place and name.startswith("module/")}
    edges = {}
    for place, name, full in files:
        if place is None:
            continue
        with open(full, encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        for match in INCLUDE.finditer(text):
            path = match.group(1)
            first = path.split("/", 1)[0]
            target = roots.get(first)
            if path in module_files:
                faults.append(f"{name}: includes \"{path}\" by its layer's folder; a module header is "
                              f"included as \"area/file.h\"")
                continue
            if target is None:
                continue  # not one of ours: a moc output, a file of its own folder, a dependency
            if "/" in target:  # a module area: "area/file" and nothing else
                if path.count("/") != 1 or f"{target}/{path.split('/', 1)[1]}" not in module_files:
                    faults.append(f"{name}: includes \"{path}\", which is no file of {target}; a module "
                                  f"header is included as \"area/file.h\"")
                    continue
            if target == place:
                continue
            edges.setdefault(place, set()).add(target)
            if place in rank and target in rank and rank[target] > rank[place]:
                faults.append(f"{name}: includes \"{path}\" ({place} -> {target}, placed above it)")

    cycles = strongly_connected(edges)
    module_places = [p for p in places if "/" in p]
    for area in sorted(p for p in present if p not in rank):
        faults.append(f"the area {area} has no place in the order (scripts/check_layers.py, {DOC})")
    for area in module_places:
        if area not in present:
            faults.append(f"the order names {area}, which holds no C++ file any more; remove it")
    for component in cycles:
        faults.append("include cycle between areas: " + ", ".join(component))
    documented = documented_areas(root)
    if documented is not None and documented != module_places:
        padded = max(len(documented), len(module_places))
        ours = documented + [None] * (padded - len(documented))
        wanted = module_places + [None] * (padded - len(module_places))
        first = next(i for i in range(padded) if ours[i] != wanted[i])
        faults.append(f"the \"Folders\" table of {DOC} is not the order of this script: first difference "
                      f"at row {first + 1} ({DOC}: {ours[first]}, the order: {wanted[first]})")

    if graph:
        for source in sorted(edges):
            print(f"{source} -> {' '.join(sorted(edges[source]))}")
        for layer, areas in layers:
            print(f"layer {layer}: {len(areas)} area(s)")
        if not cycles:
            chain = longest_chain(edges)
            print(f"longest include chain ({len(chain)} areas): {' -> '.join(chain)}")
    return faults, sum(len(v) for v in edges.values()), len(places)


def main(argv):
    root = ROOT
    if "--root" in argv:
        root = os.path.abspath(argv[argv.index("--root") + 1])
    faults, edge_count, place_count = check(root, graph="--graph" in argv)
    for fault in faults:
        print(f"check_layers: {fault}")
    if faults:
        print(f"check_layers: a file may include its own area, the areas placed before it in its layer "
              f"and the layers below ({DOC}, \"Folders\"; CONTRIBUTING.md says how to read this)")
        return 1
    print(f"check_layers: {edge_count} area edges follow the order of {place_count} places")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
