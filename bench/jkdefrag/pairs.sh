#!/bin/sh
# Runs two builds of bench_jkdefrag turn about on the generated volumes and
# prints, per volume size, the median over the pairs of each build's time per
# file, the spread (lowest-highest) and the ratio of the builds. On a shared
# machine single figures swing by several times from one run to the next;
# taking the builds in alternation puts both under the same load, and the
# median of several pairs keeps one bad run from deciding.
#
# Each bench run shows two figures a size: the median of the same number of
# runs at every size (column 11), and the old figure, the fastest of a number
# of runs that falls as the volume grows (column 18). Both are summed up here,
# so a reader sees what the way of measuring alone changes.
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
    # The table rows: files (column 2), us/file (11), B/file (13), old way (18).
    "$bin" volumes | awk '$1 ~ /^[0-9]+$/ && NF >= 18 { print $2, $11, $13, $18 }' >>"$out/$build"
  done
  i=$((i + 1))
done
awk '
  { key = FILENAME ~ /old$/ ? "old" : "new"; m = ++n[key, $1]; v[1, key, $1, m] = $2; v[2, key, $1, m] = $4
    b[key, $1] = $3; sizes[$1] = 1 }
  function sorted(c, key, size,    m, i, j, t) {
    m = n[key, size]
    for (i = 1; i <= m; i++) a[i] = v[c, key, size, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return m
  }
  function median(c, key, size,    m) { m = sorted(c, key, size); return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
  function spread(c, key, size,    m) { m = sorted(c, key, size); return sprintf("%.2f-%.2f", a[1], a[m]) }
  END {
    count = 0
    for (s in sizes) list[++count] = s + 0
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (list[j] < list[i]) { t = list[i]; list[i] = list[j]; list[j] = t }
    lo = list[1]; hi = list[count]
    for (c = 1; c <= 2; c++) {
      print (c == 1 ? "median of the same number of runs at every size:" : "the old figure, fastest of 3 to 100 runs (more at the small sizes):")
      printf "%9s %12s %11s %12s %11s %8s %10s %10s\n", "files", "old us/file", "spread", "new us/file", "spread", "new/old", "old B/file", "new B/file"
      for (i = 1; i <= count; i++) {
        s = list[i]; mo = median(c, "old", s); mn = median(c, "new", s)
        printf "%9d %12.2f %11s %12.2f %11s %8.2f %10d %10d\n", s, mo, spread(c, "old", s), mn, spread(c, "new", s), mn / mo, b["old", s], b["new", s]
      }
      printf "largest against smallest volume (medians over %d pairs): old %.2f, new %.2f\n", n["old", hi], median(c, "old", hi) / median(c, "old", lo), median(c, "new", hi) / median(c, "new", lo)
    }
  }' "$out/old" "$out/new"
