#!/usr/bin/env python3
"""Checks the include structure of lib/ and app/ by folder and by unit.

Each #include is resolved the way the compiler finds it with the repository
root on the include path: from the including file's folder first, then from
the repository root. An include that resolves to neither (a system header, a
generated form header) draws no arrow. A folder points at another when one
of its files includes a file of the other. Within a folder, a unit is a
header with its source (the path without its suffix); a unit points at
another when one of its files includes a file of the other.

Fails (exit status 1) when
  - folders include each other, directly or round a longer loop;
  - two units of one folder include each other, directly or round a loop;
  - a folder of lib includes from app (the image library stays below the
    application);
  - a file of lib includes a Qt header (the library is built without Qt),
    unless --allow-qt-in-lib is given;
  - a format family of lib/formats includes from another family: each stands
    on the core and on lib/formats/common alone, except for the general
    codecs that containers embed (CODEC_FOLDERS and CODEC_HEADERS below).

Usage: check-structure.py [--root DIR] [--graph] [--allow-qt-in-lib]
"""
import argparse
import collections
import os
import re
import sys

TOPS = ("lib", "app")
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# <QString>, <QtCore/QString>, <QtGlobal>, <qglobal.h>
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*|q\w+\.h)$")

FORMATS = "lib/formats"
# What every family may use: byte readers, stream helpers, write capabilities.
FORMATS_SHARED = "lib/formats/common"
# The general codecs that containers of other families embed, by folder...
CODEC_FOLDERS = {
    "lib/formats/general": "BMP, GIF's LZW, PNG, PICT and DDS pictures inside icons, documents and game files; "
                           "the writers of the secondary formats",
    "lib/formats/jpeg": "JPEG streams inside camera, handheld, document, game, DICOM and TIFF files",
    "lib/formats/tiff": "TIFF pages inside EPS and other files; its CCITT fax, LZW and PackBits codecs",
}
# ...and the codec headers of a family's own folder that other families' containers call.
CODEC_HEADERS = {
    "lib/formats/document/fax_page.h": "CCITT fax pages inside Intel ICA, Discorp CMP and FileMagic files",
    "lib/formats/film/radiance.h": "Radiance RGBE pictures inside Photoshop's HDRI brushes",
}


def format_family(path):
    """The family folder of lib/formats a path lies in, or None."""
    parts = path.split("/")
    if len(parts) < 4 or "/".join(parts[:2]) != FORMATS:
        return None
    return "/".join(parts[:3])


def family_include_allowed(target):
    family = format_family(target)
    return family in (FORMATS_SHARED, *CODEC_FOLDERS) or target in CODEC_HEADERS


def source_files(root):
    files = {}
    for top in TOPS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(folder, name)
                    rel = os.path.relpath(path, root).replace(os.sep, "/")
                    with open(path, encoding="utf-8", errors="replace") as f:
                        files[rel] = f.read()
    return files


def resolve(root, including, name):
    """The repository path the include names, or None outside lib and app."""
    for base in (os.path.dirname(including), ""):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if candidate.startswith("../"):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate if candidate.split("/", 1)[0] in TOPS else None
    return None


def unit_of(path):
    """A header and its source are one unit: the path without its suffix."""
    return os.path.splitext(path)[0]


def strongly_connected(nodes, edges):
    """Tarjan's components, without recursion."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                result.append(sorted(component))
    return result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="repository root")
    parser.add_argument("--graph", action="store_true", help="print every folder's arrows")
    parser.add_argument("--allow-qt-in-lib", action="store_true", help="do not fail on Qt headers in lib")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    files = source_files(root)
    # folder -> folder -> one include that draws the arrow, as "file: name"
    edges = collections.defaultdict(dict)
    unit_edges = collections.defaultdict(dict)
    qt_in_lib = []
    family_includes = []
    for path, text in sorted(files.items()):
        folder = os.path.dirname(path)
        for bracket, name in INCLUDE.findall(text):
            if bracket == "<" and path.startswith("lib/") and QT_HEADER.match(name):
                qt_in_lib.append(f"{path}: <{name}>")
            target = resolve(root, path, name)
            if target is None:
                continue
            target_folder = os.path.dirname(target)
            family, target_family = format_family(path), format_family(target)
            if (family and target_family and family != target_family and family != FORMATS_SHARED
                    and not family_include_allowed(target)):
                family_includes.append(f"{path}: {name}")
            if target_folder != folder:
                edges[folder].setdefault(target_folder, f"{path}: {name}")
            elif unit_of(target) != unit_of(path):
                unit_edges[unit_of(path)].setdefault(unit_of(target), f"{path}: {name}")

    nodes = {os.path.dirname(p) for p in files}
    units = {unit_of(p) for p in files}
    problems = []
    for kind, members_of, arrows in (("LOOP", nodes, edges), ("UNIT LOOP", units, unit_edges)):
        for component in strongly_connected(members_of, arrows):
            if len(component) < 2:
                continue
            problems.append(f"{kind} " + " ".join(component))
            members = set(component)
            for a in component:
                for b in sorted(arrows.get(a, {})):
                    if b in members:
                        problems.append(f"  {a} -> {b}  ({arrows[a][b]})")
    for a in sorted(edges):
        for b in sorted(edges[a]):
            if a.split("/", 1)[0] == "lib" and b.split("/", 1)[0] == "app":
                problems.append(f"UP {a} -> {b}  ({edges[a][b]})")
    if not args.allow_qt_in_lib:
        problems += ["QT " + entry for entry in qt_in_lib]
    problems += ["FAMILY " + entry for entry in family_includes]

    if args.graph:
        for a in sorted(nodes):
            print(f"{a} -> {' '.join(sorted(edges.get(a, {}))) or '(nothing)'}")
        print("---")
    for line in problems:
        print(line)
    if problems:
        print(f"structure check failed: {sum(1 for p in problems if not p.startswith(' '))} problem(s)")
        return 1
    print(f"structure check passed: {len(nodes)} folders, {sum(len(v) for v in edges.values())} arrows, "
          f"{len(units)} units, no loop")
    return 0


if __name__ == "__main__":
    sys.exit(main())
