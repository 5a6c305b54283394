#!/usr/bin/env bash
# Images for the Wine test of JkDefrag.dll, made before it and checked after
# it (mkfs.fat, mtools and fsck.fat are Linux programs).
#   wine_images.sh make <folder>   two fragmented FAT16 images and their files
#   wine_images.sh check <folder>  both images clean, every file as written,
#                                  pass.img without fragmented files
set -euo pipefail
export MTOOLS_SKIP_CHECK=1
action=$1
dir=$2

make_image() {
  local img=$1 files=$dir/files
  rm -f "$img"
  mkfs.fat -C -F 16 -s 1 "$img" 8000 >/dev/null
  mmd -i "$img" ::/DIRA
  local small=() large=() inside=()
  for i in $(seq 1 40); do small+=("$files/S$i.BIN"); done
  mcopy -i "$img" "${small[@]}" ::/
  for i in $(seq 1 2 40); do mdel -i "$img" "::/S$i.BIN"; done
  for i in 1 2 3 4 5; do large+=("$files/L$i.BIN"); done
  mcopy -i "$img" "${large[@]}" ::/
  for i in $(seq 1 20); do inside+=("$files/F$i.TXT"); done
  mcopy -i "$img" "${inside[@]}" ::/DIRA/
}

case $action in
  make)
    rm -rf "$dir"
    mkdir -p "$dir/files"
    for i in $(seq 1 40); do head -c $((300 + i * 97)) /dev/urandom >"$dir/files/S$i.BIN"; done
    for i in 1 2 3 4 5; do head -c $((6000 + i * 1500)) /dev/urandom >"$dir/files/L$i.BIN"; done
    for i in $(seq 1 20); do head -c $((1 + i * 50)) /dev/urandom >"$dir/files/F$i.TXT"; done
    make_image "$dir/pass.img"
    cp "$dir/pass.img" "$dir/stop.img"
    # What the images hold before any pass.
    mkdir -p "$dir/expected"
    mcopy -s -n -i "$dir/pass.img" ::/ "$dir/expected/"
    ;;
  check)
    status=0
    for name in pass stop; do
      img=$dir/$name.img
      out=$(fsck.fat -n "$img" 2>&1) || { echo "$name.img: fsck.fat failed: $out"; status=1; }
      if [ "$(printf '%s\n' "$out" | wc -l)" -gt 2 ]; then echo "$name.img: $out"; status=1; fi
      rm -rf "$dir/after-$name"
      mkdir -p "$dir/after-$name"
      mcopy -s -n -i "$img" ::/ "$dir/after-$name/"
      diff -r "$dir/expected" "$dir/after-$name" || { echo "$name.img: content differs"; status=1; }
    done
    # pass.img: every file and directory in one piece (there is room).
    while read -r path; do
      pieces=$(mshowfat -i "$dir/pass.img" "::$path" | grep -o '<' | wc -l)
      if [ "$pieces" -gt 1 ]; then echo "pass.img: $path still in $pieces pieces"; status=1; fi
    done < <(cd "$dir/expected" && find . -mindepth 1 | sed 's|^\.||')
    exit $status
    ;;
  *)
    echo "usage: $0 make|check <folder>" >&2
    exit 2
    ;;
esac
