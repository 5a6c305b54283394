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
echo "== sources formatted as .clang-format says =="
tools/check-format.sh || status=1
echo "== native core tests (ASan/UBSan) =="
ctest --preset native-asan -j "$jobs" || status=1
[ -x tools/fuzz.sh ] && { echo "== short fuzz runs =="; tools/fuzz.sh --ci || status=1; }

echo "== Windows tests under Wine =="
source tools/winenv.sh
trap kx_env_cleanup EXIT
# Two test programs at a time, each in a lane of its own (prefix, Wine server,
# virtual display): within a lane the tests are serial, since they share the
# current user's registry and the screen. With a real display, one lane.
lanes=${KX_TEST_LANES:-$([ -n "${DISPLAY:-}" ] && echo 1 || echo 2)}
for _ in $(seq 1 "$lanes"); do kx_start_lane; done
export WINEPREFIX=$KX_LANE_0_PREFIX DISPLAY=$KX_LANE_0_DISPLAY
lane_spec=$PWD/build/win/wine-lanes.json
{
  printf '{"version":{"major":1,"minor":0},"local":[{"lane":['
  for i in $(seq 0 $((lanes - 1))); do
    [ "$i" -gt 0 ] && printf ','
    printf '{"id":"%d","slots":1}' "$i"
  done
  printf ']}]}\n'
} >"$lane_spec"
# The tests' launcher (cmake/wine-env.sh) runs each in its lane.
export KX_WINE_ENV=1
ctest --preset win -j "$lanes" --resource-spec-file "$lane_spec" || status=1
exit $status
