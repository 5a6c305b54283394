#!/usr/bin/env bash
# Builds the libFuzzer targets natively (clang, ASan + UBSan) and runs each one.
#   tools/fuzz.sh --ci               every target for a short run (CI)
#   tools/fuzz.sh [seconds] [target] every target (or one) for that many seconds
#   tools/fuzz.sh --runs N [target]  every target (or one) for N executions
# New inputs found go to build/fuzz-corpus/<target>/; the seed corpora in
# fuzz/<name>/corpus/ are only read. A crash leaves its input in build/fuzz-crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=time; seconds=60; runs=0; only=""
case "${1:-}" in
  --ci) seconds=${KX_FUZZ_CI_SECONDS:-20}; shift ;;
  --runs) mode=runs; runs=$2; shift 2 ;;
  "") ;;
  *) seconds=$1; shift ;;
esac
only=${1:-}
build=build/fuzz
cmake -S . -B $build -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=ON -DKX_FUZZ=ON -DKX_BUILD_TESTS=OFF >/dev/null
targets=$(cd fuzz && for d in */; do [ -f "$d/CMakeLists.txt" ] && echo "${d%/}"; done)
status=0
for name in $targets; do
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  target=fuzz_$name
  if ! log=$(cmake --build $build --target $target -j "$(nproc)" 2>&1); then
    echo "$log" | tail -30 >&2
    echo "$target did not build" >&2
    status=1
    continue
  fi
  exe=$(find $build -name "$target" -type f -perm -u+x | head -1)
  work=build/fuzz-corpus/$name; crashes=build/fuzz-crashes/$name
  rm -rf "$crashes"; mkdir -p "$work" "$crashes"
  limit=(-max_total_time="$seconds")
  [ "$mode" = runs ] && limit=(-runs="$runs")
  dict=()
  for f in fuzz/$name/*.dict; do [ -f "$f" ] && dict=(-dict="$f"); done
  echo "== $target (${limit[*]})"
  if ! "$exe" "${limit[@]}" "${dict[@]}" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$work" "fuzz/$name/corpus" 2>&1 | grep -E 'stat::number_of_executed_units|Done|ERROR|SUMMARY|crash-|timeout-|oom-' ; then
    :
  fi
  if [ -n "$(ls -A "$crashes" 2>/dev/null)" ]; then
    echo "FINDING in $target: $(ls "$crashes")" >&2
    status=1
  fi
done
exit $status
