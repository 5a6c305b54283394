#!/usr/bin/env bash
# Builds the setup program from a program folder (Kestralix.exe and what stands
# beside it) with makensis.
#
#   installer/build-installer.sh <program folder> <output setup.exe>
#
# MAKENSIS names the makensis to use (default: the one on PATH), KX_VERSION the
# program's version (default: the project version in CMakeLists.txt). Every file of
# the program folder is installed; the uninstaller removes exactly those files
# and then each of their folders that is left empty.
# The lists hold NSIS text: "$INSTDIR" is NSIS's, not the shell's.
# shellcheck disable=SC2016
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 <program folder> <output setup.exe>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
dist=$(cd "$1" && pwd)
out=$2
makensis=${MAKENSIS:-makensis}
command -v "$makensis" >/dev/null || { echo "makensis not found (Debian package nsis)" >&2; exit 1; }
[ -f "$dist/Kestralix.exe" ] || { echo "$dist/Kestralix.exe is missing: build the program first" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")

# The version is the program's: KX_VERSION as the build states it (tools/release.sh
# reads it from the build's generated Version.h), else the project version in
# CMakeLists.txt, which the build takes it from.
version=${KX_VERSION:-$(sed -n 's/^project(Kestralix VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")}
[[ "$version" =~ ^([0-9]+)\.([0-9]+)$ ]] || { echo "no major.minor version: '$version'" >&2; exit 1; }
major=${BASH_REMATCH[1]}
minor=$((10#${BASH_REMATCH[2]}))

lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT

# NSIS expands "$" in strings; a literal one is written "$$".
nsis_escape() { printf '%s' "${1//\$/\$\$}"; }

# Files in a stable order, folders first so that SetOutPath runs once a folder.
mapfile -d '' files < <(cd "$dist" && find . -type f -print0 | LC_ALL=C sort -z)
[ ${#files[@]} -gt 0 ] || { echo "$dist is empty" >&2; exit 1; }
{
  current=""
  for f in "${files[@]}"; do
    rel=${f#./}
    dir=$(dirname "$rel")
    [ "$dir" = "." ] && dir=""
    if [ "$dir" != "$current" ] || [ -z "${started:-}" ]; then
      win=${dir//\//\\}
      printf 'SetOutPath "$INSTDIR%s"\n' "$(nsis_escape "${win:+\\$win}")"
      current=$dir
      started=1
    fi
    printf 'File "%s"\n' "$(nsis_escape "$dist/$rel")"
  done
} >"$lists/files.nsh"
{
  for f in "${files[@]}"; do
    rel=${f#./}
    printf 'Delete "$INSTDIR\\%s"\n' "$(nsis_escape "${rel//\//\\}")"
  done
  # Deepest folders first; RMDir without /r leaves a folder that still holds
  # something of the user's.
  (cd "$dist" && find . -mindepth 1 -type d -printf '%d\t%P\n') | LC_ALL=C sort -t$'\t' -k1,1nr -k2 |
    while IFS=$'\t' read -r _ rel; do
      printf 'RMDir "$INSTDIR\\%s"\n' "$(nsis_escape "${rel//\//\\}")"
    done
} >"$lists/unfiles.nsh"

# KX_SIGN_TOOL, when set, signs the uninstaller before it is packed (it is
# written inside the setup program, where nothing else can reach it).
sign=()
[ -n "${KX_SIGN_TOOL:-}" ] && sign=("-DSIGN_TOOL=$KX_SIGN_TOOL")
"$makensis" -V2 -NOCD "${sign[@]}" \
  "-DPRODUCT_VERSION=$version" "-DVERSION_MAJOR=$major" "-DVERSION_MINOR=$minor" \
  "-DDIST_DIR=$dist" "-DINSTALL_LIST=$lists/files.nsh" "-DUNINSTALL_LIST=$lists/unfiles.nsh" \
  "-DOUT_FILE=$out" "$here/Kestralix.nsi"
echo "$out"
