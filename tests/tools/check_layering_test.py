#!/usr/bin/env python3
"""The layering check itself: it passes a tree that keeps its rules and fails
on a planted include cycle and on a deletion call outside the deletion layer."""
import subprocess
import sys
import tempfile
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "tools" / "check-layering.py"


def run(files):
    with tempfile.TemporaryDirectory() as root:
        src = Path(root) / "src"
        for name, text in files.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        result = subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True)
        return result.returncode, result.stderr


BASE = {
    "deletion/Purge.cpp": '#include "platform/Paths.h"\nvoid Gone() { ::DeleteFileW(L"x"); ::RemoveDirectoryW(L"y"); }\n',
    "platform/Paths.h": "#pragma once\n",
    "app/Main.cpp": '#include "deletion/Purge.h"\n// Not ::DeleteFileW: the deletion layer removes it.\n/* RemoveDirectoryW */\n',
}

CASES = [
    ("a tree that keeps the rules", {}, 0, []),
    ("a deletion by name outside the layer", {"app/Note.cpp": 'void Drop() { ::DeleteFileW(L"n"); }\n'},
     1, ["app/Note.cpp:1"]),
    ("a disposition set outside the layer",
     {"cleaner/Db.cpp": "\nFILE_DISPOSITION_INFO d{TRUE};\nSetFileInformationByHandle(h, FileDispositionInfo, &d, 1);\n"},
     1, ["cleaner/Db.cpp:2", "cleaner/Db.cpp:3"]),
    ("the shell's delete outside the layer", {"update/Old.cpp": "SHFileOperationW(&op);\n"}, 1, ["update/Old.cpp:1"]),
    ("an include cycle", {"platform/Paths.h": '#include "app/Main.h"\n'}, 1, ["folders that include each other"]),
]


def main():
    failures = 0
    for name, planted, want_code, want_text in CASES:
        code, err = run({**BASE, **planted})
        missing = [t for t in want_text if t not in err]
        # The layer's own calls and a mention in a comment are never reported.
        wrongly_named = "deletion/: deletion/" in err or "deletion/: app/Main.cpp" in err
        if code != want_code or missing or wrongly_named:
            failures += 1
            print(f"FAIL {name}: exit {code} (want {want_code}), missing {missing}\n{err}")
        else:
            print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
