#!/usr/bin/env bash
# Rewrites what the README shows of the current build, so that it cannot drift:
# the shipped sizes (from tools/release.sh) between the README's
# "<!-- sizes -->" and "<!-- /sizes -->" marks, and the screenshots in
# docs/screenshots/ (the screenshot scripts, on the Windows build with tests).
#   tools/readme-figures.sh [sizes] [screenshots]   (both when none is named)
# Each part starts and removes its own Wine prefix and virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
parts=("$@")
((${#parts[@]})) || parts=(sizes screenshots)

# The release's size line of a file ("Kestralix.exe  1024000 bytes (0.98 MB,
# budget 1.00 MB)") as the README writes it: "1 024 000 bytes (0.98 MB, ...)".
size_text() {  # log, file name pattern, name in the README
  local line bytes
  line=$(grep -E "^$2 +[0-9]+ bytes \\(" "$1" | tail -1)
  [ -n "$line" ] || { echo "tools/release.sh printed no size of $3" >&2; return 1; }
  bytes=$(echo "$line" | awk '{ print $2 }' | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\| \)/\1 \2\3/' -e 'ta')
  echo "$3 $bytes bytes (${line#*(}"
}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}

for part in "${parts[@]}"; do
  case $part in
    sizes)
      log=$(mktemp)
      trap 'rm -f "$log"' EXIT
      tools/release.sh | tee "$log"
      program=$(size_text "$log" 'Kestralix\.exe' '`Kestralix.exe`')
      library=$(size_text "$log" 'JkDefrag\.dll' '`JkDefrag.dll`')
      setup=$(size_text "$log" 'Kestralix-Free-[0-9.]+-setup\.exe' 'the setup program')
      text="$program; $library; $setup"
      grep -q '<!-- sizes -->.*<!-- /sizes -->' README.md || { echo "README.md has no sizes marks" >&2; exit 1; }
      TEXT=$text perl -0pi -e 's/<!-- sizes -->.*?<!-- \/sizes -->/<!-- sizes -->$ENV{TEXT}<!-- \/sizes -->/' README.md
      echo "README.md: $text"
      ;;
    screenshots)
      tools/setup.sh
      cmake --preset win >/dev/null
      cmake --build --preset win -j "$(nproc)"
      tools/screenshots.sh
      KX_SCALE=200 tools/screenshots.sh
      tools/screenshots-dialogs.sh
      tools/screenshots-update.sh
      tools/screenshots-results.sh
      ;;
    *)
      echo "usage: tools/readme-figures.sh [sizes] [screenshots]" >&2
      exit 2
      ;;
  esac
done
