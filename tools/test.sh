#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build under Wine (in a
# throwaway prefix, under Xvfb when there is no display) and the platform-neutral
# core natively with AddressSanitizer and UBSan. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
cmake --preset win >/dev/null
cmake --build --preset win -j "$jobs"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j "$jobs"

status=0
echo "== folders under src/ depend one way =="
python3 tools/check-layering.py || status=1
echo "== native core tests (ASan/UBSan) =="
ctest --preset native-asan -j "$jobs" || status=1
[ -x tools/fuzz.sh ] && { echo "== short fuzz runs =="; tools/fuzz.sh --ci || status=1; }

echo "== Windows tests under Wine =="
source tools/winenv.sh
trap kx_env_cleanup EXIT
kx_start_display
kx_start_wine
# The tests' launcher (cmake/wine-env.sh) runs them in this environment.
export KX_WINE_ENV=1
# Serial: the tests share the current user's registry of the one prefix.
ctest --preset win || status=1
exit $status
