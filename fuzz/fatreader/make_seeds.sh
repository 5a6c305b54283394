#!/usr/bin/env bash
# Makes the seed corpus of fuzz_fatreader: small fragmented FAT12, FAT16 and
# FAT32 volumes, each cut after its last non-zero byte (the fuzz target reads
# zeros beyond the input).
set -euo pipefail
export MTOOLS_SKIP_CHECK=1
out=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

fill() {  # image: a directory, files with holes between them, a fragmented file
  local img=$1
  mmd -i "$img" ::/D
  for i in 1 2 3 4 5 6; do head -c $((i * 300)) /dev/urandom >"$work/s$i"; done
  mcopy -i "$img" "$work"/s1 "$work"/s2 "$work"/s3 "$work"/s4 "$work"/s5 "$work"/s6 ::/
  mdel -i "$img" ::/s2 ::/s4
  head -c 2500 /dev/urandom >"$work/big"
  mcopy -i "$img" "$work/big" ::/
  for i in 1 2 3; do echo "$i" >"$work/f$i"; done
  mcopy -i "$img" "$work"/f1 "$work"/f2 "$work"/f3 ::/D/
}

cut_zeros() {  # copies the image up to its last non-zero byte
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(data[:len(data.rstrip(b'\0'))])
PY
}

mkfs.fat -C -F 12 -s 1 -r 32 "$work/fat12.img" 64 >/dev/null
fill "$work/fat12.img"
cut_zeros "$work/fat12.img" "$out/fat12-fragmented"

mkfs.fat -C -F 12 -s 1 -r 16 -f 1 "$work/fat12one.img" 48 >/dev/null
fill "$work/fat12one.img"
cut_zeros "$work/fat12one.img" "$out/fat12-one-fat"

mkfs.fat -C -F 16 -s 1 -r 32 "$work/fat16.img" 2100 >/dev/null
fill "$work/fat16.img"
cut_zeros "$work/fat16.img" "$out/fat16-fragmented"

mkfs.fat -C -F 32 -s 1 -R 8 "$work/fat32.img" 34000 >/dev/null
fill "$work/fat32.img"
cut_zeros "$work/fat32.img" "$out/fat32-fragmented"
ls -l "$out"
