#!/usr/bin/env bash
# Installs what building and testing need from Debian's packages, when missing.
# As root it installs; otherwise it prints the one apt-get line to run.
# fonts-wine is Wine's own Tahoma, the system font under Wine: the README's
# screenshots are made with it (a Recommends of wine, so it is named here).
# npm fetches the pinned SQLite sources (tools/fetch-sqlite.sh); a machine that
# already has an npm (from a Node.js package) keeps it. clang-format is what
# the test command checks the sources with. libxml2-utils gives xmllint, which
# checks the weekly task's definition against the task scheduler's schema.
set -euo pipefail
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake ninja-build g++-mingw-w64-x86-64 wine wine64 libgnutls30 xvfb xauth \
           googletest python3 imagemagick x11-utils xdotool dosfstools mtools nsis \
           openssl osslsigncode clang libclang-rt-14-dev clang-format zip fonts-wine libxml2-utils; do
  have "$pkg" || need+=("$pkg")
done
command -v npm >/dev/null || need+=(npm)
if ((${#need[@]} == 0)); then exit 0; fi
line="apt-get install -y ${need[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  $line" >&2
  exit 1
fi
echo "Installing: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
