#!/usr/bin/env python3
"""Checks that the folders under src/ depend one way, and that only the deletion
layer deletes.

Each folder is a node; a quoted include of "a/b/X.h" from a file in folder F is
an edge from F to folder a/b when that folder exists under src/. A strongly
connected component of more than one folder (Tarjan) is a pair or a ring of
folders that include each other: it is reported with one include per edge, and
the script exits with 1.

Every deletion of the program goes through src/deletion/ (scope-checked,
never through a link): a call of the system's own deletion functions from any
other folder is reported with its line, and the script exits with 1.

Run by tools/test.sh; an argument names another source folder to check
instead of src/.
"""
import re
import sys
from pathlib import Path

SRC = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
DELETION_LAYER = "deletion"
# Deleting by name, removing a folder, marking an open file for deletion, the
# shell's and the C library's ways of doing the same.
DELETION_CALL = re.compile(
    r"\b(DeleteFile[AW]?|RemoveDirectory[AW]?|SHFileOperation[AW]?|IFileOperation|FileDispositionInfo(Ex)?"
    r"|FILE_DISPOSITION_INFO\w*|filesystem::remove(_all)?|_w?remove|_w?unlink|_w?rmdir)\b")
COMMENT = re.compile(r"//.*?$|/\*.*?\*/", re.M | re.S)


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


def deletions_outside_layer():
    """Lines outside the deletion layer that call a deletion function."""
    found = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        if path.relative_to(SRC).parts[0] == DELETION_LAYER:
            continue
        # Blank out comments, keeping the line breaks so line numbers stay.
        text = COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), path.read_text(encoding="utf-8", errors="replace"))
        for number, line in enumerate(text.splitlines(), 1):
            if DELETION_CALL.search(line):
                found.append(f"{path.relative_to(SRC).as_posix()}:{number}: {line.strip()}")
    return found


def main():
    folders, edges = include_graph()
    deleting = deletions_outside_layer()
    for line in deleting:
        print(f"deletes outside {DELETION_LAYER}/: {line}", file=sys.stderr)
    bad = cycles(folders, edges)
    for component in bad:
        print("folders that include each other: " + ", ".join(component), file=sys.stderr)
        for a in component:
            for b, example in sorted(edges.get(a, {}).items()):
                if b in component:
                    print(f"  {a} -> {b}  ({example})", file=sys.stderr)
    if bad or deleting:
        return 1
    print(f"layering: {len(folders)} folders under {SRC.name}/, no include cycle, deletions only in {DELETION_LAYER}/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
