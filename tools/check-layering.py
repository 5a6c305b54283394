#!/usr/bin/env python3
"""Checks that the folders under src/ depend one way.

Each folder is a node; a quoted include of "a/b/X.h" from a file in folder F is
an edge from F to folder a/b when that folder exists under src/. A strongly
connected component of more than one folder (Tarjan) is a pair or a ring of
folders that include each other: it is reported with one include per edge, and
the script exits with 1. Run by tools/test.sh; an argument names another
source folder to check instead of src/.
"""
import re
import sys
from pathlib import Path

SRC = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def include_graph():
    folders = {p.relative_to(SRC).as_posix() for p in SRC.rglob("*") if p.is_dir()}
    edges = {}  # folder -> {folder: "file: include"}
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".rc") or not path.is_file():
            continue
        here = path.parent.relative_to(SRC).as_posix()
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            there = target.rsplit("/", 1)[0] if "/" in target else None
            if there in folders and there != here:
                edges.setdefault(here, {}).setdefault(there, f"{path.relative_to(SRC).as_posix()}: \"{target}\"")
    return folders, edges


def cycles(folders, edges):
    """Tarjan's strongly connected components with more than one folder."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(folders):
        if v not in index:
            visit(v)
    return found


def main():
    folders, edges = include_graph()
    bad = cycles(folders, edges)
    for component in bad:
        print("folders that include each other: " + ", ".join(component), file=sys.stderr)
        for a in component:
            for b, example in sorted(edges.get(a, {}).items()):
                if b in component:
                    print(f"  {a} -> {b}  ({example})", file=sys.stderr)
    if bad:
        return 1
    print(f"layering: {len(folders)} folders under {SRC.name}/, no include cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
