#!/usr/bin/env bash
# Checks that our C++ sources are formatted by the repository's .clang-format:
# src/, jkdefrag/, tests/, bench/ and fuzz/. Exits non-zero and names the files
# that differ. --fix formats them in place instead. Run by tools/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'jkdefrag/*.cpp' 'jkdefrag/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
[ ${#files[@]} -gt 0 ] || exit 0
if clang-format "${mode[@]}" "${files[@]}"; then
  [ "${1:-}" = "--fix" ] || echo "format: ${#files[@]} files as .clang-format has them"
else
  echo "format: the files above differ from .clang-format; tools/check-format.sh --fix formats them" >&2
  exit 1
fi
