#!/bin/sh
# Runs two builds of bench_jkdefrag turn about on the generated volumes and
# prints, per volume size, the median time per file of each build and their
# ratio. On a shared machine single figures swing by several times from one
# run to the next; taking the builds in alternation puts both under the same
# load, and the median of several pairs keeps one bad run from deciding.
#
#   bench/jkdefrag/pairs.sh OLD_BENCH NEW_BENCH [PAIRS]   (default: 4 pairs)
set -eu
old=$1
new=$2
pairs=${3:-4}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
i=1
while [ "$i" -le "$pairs" ]; do
  for build in old new; do
    eval bin=\$$build
    # The table rows: clusters, files, ..., us/file (column 11), ..., B/file (column 13).
    "$bin" volumes | awk '$1 ~ /^[0-9]+$/ && NF >= 14 { print $2, $11, $13 }' >>"$out/$build"
  done
  i=$((i + 1))
done
awk '
  { key = FILENAME ~ /old$/ ? "old" : "new"; n[key, $1]++; v[key, $1, n[key, $1]] = $2; b[key, $1] = $3; sizes[$1] = 1 }
  function median(key, size,    k, m, i, j, t, a) {
    m = n[key, size]
    for (i = 1; i <= m; i++) a[i] = v[key, size, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
  }
  END {
    printf "%9s %12s %12s %8s %10s %10s\n", "files", "old us/file", "new us/file", "new/old", "old B/file", "new B/file"
    count = 0
    for (s in sizes) list[++count] = s + 0
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (list[j] < list[i]) { t = list[i]; list[i] = list[j]; list[j] = t }
    for (i = 1; i <= count; i++) {
      s = list[i]; mo = median("old", s); mn = median("new", s)
      printf "%9d %12.2f %12.2f %8.2f %10d %10d\n", s, mo, mn, mn / mo, b["old", s], b["new", s]
    }
    lo = list[1]; hi = list[count]
    printf "largest against smallest volume (medians): old %.2f, new %.2f\n", median("old", hi) / median("old", lo), median("new", hi) / median("new", lo)
  }' "$out/old" "$out/new"
