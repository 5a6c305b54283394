#!/usr/bin/env bash
# Start-up against Wine's notepad in one run (README: Benchmarks). Builds the
# release program and the bench, then runs it in a throwaway Wine prefix.
#   bench/startup.sh [runs] [other dist folder]
# With a second build's dist folder (another checkout's build/win/dist), both
# builds are started in turn with notepad and compared with each other too.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset win >/dev/null
cmake --build --preset win --target Kestralix JkDefrag bench_startup >/dev/null
source tools/winenv.sh
trap kx_env_cleanup EXIT
kx_start_display
kx_start_wine
other=()
[ -n "${2:-}" ] && other=("$(winepath -w "$(realpath "$2")")")
wine build/win/bench/bench_startup.exe "${1:-7}" "$(winepath -w build/win/dist)" "${other[@]}"
