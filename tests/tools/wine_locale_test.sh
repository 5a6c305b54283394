#!/usr/bin/env bash
# The scripts that start Wine (tools/winenv.sh, sourced by all of them) give it
# a UTF-8 locale whatever the caller's: under a C or POSIX locale Wine cannot
# make or open a file name outside ASCII.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
failed=0
# caller's locale variables; what Wine's character set must be
check() {
  local said
  said=$(env -i HOME="$HOME" PATH="$PATH" "$@" KX_KEEP_PREFIX=1 WINEPREFIX=/nonexistent \
    bash -c 'source "$0/tools/winenv.sh" && locale charmap 2>/dev/null' "$repo")
  if [ "$said" = UTF-8 ]; then
    echo "ok: ${*:-no locale}"
  else
    echo "FAILED: ${*:-no locale} gives Wine the character set $said" >&2
    failed=1
  fi
}
check
check LANG=C
check LANG=POSIX
check LC_ALL=C LANG=C.UTF-8
check LC_CTYPE=C LANG=C.UTF-8
check LANG=xx_YY.UTF-8   # a locale this machine does not have
check LC_ALL=C.UTF-8
# A caller's own UTF-8 locale is kept (Wine takes the user's language from it).
kept=$(env -i HOME="$HOME" PATH="$PATH" LANG=C.UTF-8 KX_KEEP_PREFIX=1 WINEPREFIX=/nonexistent \
  bash -c 'source "$0/tools/winenv.sh" && echo "${LC_ALL:-unset}"' "$repo")
[ "$kept" = unset ] || { echo "FAILED: a UTF-8 LANG was overridden by LC_ALL=$kept" >&2; failed=1; }
exit $failed
