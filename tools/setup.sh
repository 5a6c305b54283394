#!/usr/bin/env bash
# Installs what building and testing need from Debian's packages, when missing.
# As root it installs; otherwise it prints the one apt-get line to run.
# fonts-wine is Wine's own Tahoma, the system font under Wine: the README's
# screenshots are made with it (a Recommends of wine, so it is named here).
# npm fetches the pinned SQLite sources (tools/fetch-sqlite.sh); a machine that
# already has an npm (from a Node.js package) keeps it. clang-format is what
# the test command checks the sources with. libxml2-utils gives xmllint, which
# checks the weekly task's definition against the task scheduler's schema.
# chromium and firefox-esr are installed when they can be (see below).
set -euo pipefail
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake ninja-build g++-mingw-w64-x86-64 wine wine64 libgnutls30 xvfb xauth \
           googletest python3 imagemagick x11-utils xdotool dosfstools mtools nsis \
           openssl osslsigncode clang libclang-rt-14-dev clang-format zip fonts-wine libxml2-utils; do
  have "$pkg" || need+=("$pkg")
done
command -v npm >/dev/null || need+=(npm)
# The real browsers the Internet clean-up is tried against
# (tests/tools/real_browsers_test.py). Wanted, not needed: where they cannot be
# had (no network, no such package) that test says it was skipped.
browsers=()
for pkg in chromium firefox-esr; do
  have "$pkg" || browsers+=("$pkg")
done
export DEBIAN_FRONTEND=noninteractive
install_browsers() {
  ((${#browsers[@]} > 0)) || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Optional, for the real-browser test (as root): apt-get install -y ${browsers[*]}" >&2
    return 0
  fi
  echo "Installing: ${browsers[*]}"
  if ! apt-get install -y -qq --no-install-recommends "${browsers[@]}" >/dev/null 2>&1; then
    apt-get update -qq >/dev/null 2>&1 || true
    apt-get install -y -qq --no-install-recommends "${browsers[@]}" >/dev/null 2>&1 ||
      echo "Could not install ${browsers[*]}: the real-browser test will be skipped." >&2
  fi
}
if ((${#need[@]} == 0)); then
  install_browsers
  exit 0
fi
line="apt-get install -y ${need[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  $line" >&2
  exit 1
fi
echo "Installing: ${need[*]}"
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
install_browsers
