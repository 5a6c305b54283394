#!/usr/bin/env bash
# tools/fetch-sqlite.sh against a registry that refuses the connection: it
# fails, and what it prints carries npm's own error and what to check.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
command -v npm >/dev/null || { echo "npm is missing: skipped"; exit 77; }
work=$(mktemp -d /tmp/kx-fetch.XXXXXX)
trap 'rm -rf "$work"' EXIT
# A port nothing listens on: bound, then released.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
status=0
npm_config_registry=http://127.0.0.1:$port/ npm_config_fetch_retries=0 npm_config_cache=$work/cache \
  "$repo/tools/fetch-sqlite.sh" "$work/out" >"$work/said.txt" 2>&1 || status=$?
cat "$work/said.txt"
fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$status" -ne 0 ] || fail "the fetch did not fail"
grep -q "ECONNREFUSED" "$work/said.txt" || fail "npm's own error is not shown"
grep -q "127.0.0.1:$port" "$work/said.txt" || fail "the registry asked is not named"
grep -qi "proxy" "$work/said.txt" || fail "nothing says what to check"
[ ! -e "$work/out/sqlite3.c" ] || fail "a source file was left behind"
echo "PASSED"
