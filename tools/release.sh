#!/usr/bin/env bash
# Builds a release in one command: the program (Release, in its own build
# folder) and the release folder build/release/ with
#
#   Kestralix-Free-<version>-setup.exe      the per-user setup program
#   Kestralix-Free-<version>-portable.zip   the program folder, to unpack and run
#   update_4/autoupgrade.inf                the signed update information file
#   update_4/<version>/...                  the files it lists, as the web site serves them
#   SHA256SUMS                              sums of everything above
#
# Upload update_4/ to the root of the product's web site: the online update
# fetches /update_4/autoupgrade.inf and then the files below update_4/<version>/.
#
# Environment:
#   KX_UPDATE_KEY      private key (PEM) that signs the update information; without
#                      it the update files are left out, with a message
#   KX_UPDATE_ANY_KEY  set to 1 to sign with a key other than the one whose public
#                      half is built into the program (test servers only)
#   KX_SIGN_CERT, KX_SIGN_KEY  certificate and key (PEM) that sign Kestralix.exe,
#                      JkDefrag.dll, the setup program and its uninstaller with
#                      Authenticode (tools/sign-binary.sh, which also reads
#                      KX_SIGN_PASS and KX_SIGN_TIMESTAMP); without them the release
#                      is unsigned, with a message
#   KX_SIGN_CA         the certificate the signatures are verified against (default
#                      KX_SIGN_CERT: a self-made one)
#   KX_RELEASE_BUILD   build folder (default build/release-build)
#   KX_RELEASE_PREBUILT  set to 1 to package the program folder already in
#                      KX_RELEASE_BUILD/dist instead of building (tests)
#   KX_RELEASE_DIR     release folder (default build/release)
#   KX_JOBS            parallel build jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build=${KX_RELEASE_BUILD:-build/release-build}
release=${KX_RELEASE_DIR:-build/release}
jobs=${KX_JOBS:-2}

tools=(makensis zip sha256sum python3)
[ "${KX_RELEASE_PREBUILT:-}" = 1 ] || tools+=(cmake ninja x86_64-w64-mingw32-g++-posix)
[ -n "${KX_SIGN_CERT:-}" ] && tools+=(osslsigncode)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run tools/setup.sh" >&2; exit 1; }
done

[ "${KX_RELEASE_PREBUILT:-}" = 1 ] || cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF --no-warn-unused-cli >/dev/null
# The version the program is built with, as the build wrote it for the resource
# script, the manifest and the updater: the setup program, the file names and the
# signed information file state the same one.
version=$(sed -n 's/^#define KX_VERSION_TEXT "\([0-9.]*\)"$/\1/p' "$build/generated/platform/Version.h")
[ -n "$version" ] || { echo "no version in $build/generated/platform/Version.h" >&2; exit 1; }
setup_name=Kestralix-Free-$version-setup.exe
zip_name=Kestralix-Free-$version-portable.zip
echo "== building Kestralix Free $version ($build)"
if [ "${KX_RELEASE_PREBUILT:-}" != 1 ]; then
  # A clean program folder: nothing left over from an earlier build is shipped.
  rm -rf "$build/dist"
  targets=(Kestralix)
  cmake --build "$build" --target help | grep -q '^JkDefrag:' && targets+=(JkDefrag)
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
fi
dist=$build/dist
[ -f "$dist/Kestralix.exe" ] || { echo "the build made no $dist/Kestralix.exe" >&2; exit 1; }

echo "== signatures"
signing=
if [ -n "${KX_SIGN_CERT:-}" ] && [ -n "${KX_SIGN_KEY:-}" ]; then
  signing=1
  export KX_SIGN_CERT KX_SIGN_KEY
  # The program checks JkDefrag.dll against the digest it was built with,
  # which leaves out what signing changes: signed, it must still match.
  built_digest=$(python3 tools/pe-image-hash.py "$dist/JkDefrag.dll")
  for f in "$dist/Kestralix.exe" "$dist/JkDefrag.dll"; do tools/sign-binary.sh "$f"; done
  if [ "$(python3 tools/pe-image-hash.py "$dist/JkDefrag.dll")" != "$built_digest" ]; then
    echo "signing changed JkDefrag.dll beyond its signature: the program would refuse it" >&2
    exit 1
  fi
  export KX_SIGN_TOOL=$repo/tools/sign-binary.sh
else
  echo "KX_SIGN_CERT and KX_SIGN_KEY are not set: the release is UNSIGNED (Windows will name no publisher)"
fi

# Only a release folder is emptied: never one that holds anything else.
if [ -d "$release" ] && [ -n "$(ls -A "$release")" ] && [ ! -f "$release/SHA256SUMS" ]; then
  echo "$release holds files but no release: not emptying it" >&2
  exit 1
fi
rm -rf "$release"
mkdir -p "$release"
release=$(cd "$release" && pwd)
# Release files carry the time of the last commit, so that the same commit
# gives the same zip.
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)

echo "== setup program"
# (With a certificate, its uninstaller is signed on the way: "signed <temporary name>".)
KX_VERSION=$version installer/build-installer.sh "$dist" "$release/$setup_name" | grep -v "/$setup_name\$" || true
[ -f "$release/$setup_name" ] || { echo "no setup program was made" >&2; exit 1; }
if [ -n "$signing" ]; then
  tools/sign-binary.sh "$release/$setup_name"
  # Every signature, checked the way Windows reads it.
  for f in "$dist/Kestralix.exe" "$dist/JkDefrag.dll" "$release/$setup_name"; do
    osslsigncode verify -CAfile "${KX_SIGN_CA:-$KX_SIGN_CERT}" -in "$f" >/dev/null ||
      { echo "the signature of $f does not verify" >&2; exit 1; }
    echo "verified $(basename "$f")"
  done
fi

echo "== portable zip"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -r "$dist" "$stage/Kestralix Free"
find "$stage" -exec touch -h -d "@$epoch" {} +
(cd "$stage" && find "Kestralix Free" | LC_ALL=C sort | zip -X -q -@ "$release/$zip_name")

echo "== update information"
sums=("$setup_name" "$zip_name")
if [ ! -f tools/sign-update.py ]; then
  echo "tools/sign-update.py is not there: no update information file for this release"
elif [ -z "${KX_UPDATE_KEY:-}" ]; then
  echo "KX_UPDATE_KEY is not set: no update information file (set it to the signing key's PEM file to make one)"
else
  [ -r "$KX_UPDATE_KEY" ] || { echo "cannot read the signing key $KX_UPDATE_KEY" >&2; exit 1; }
  # Every installed program holds the public half of the product's key; an
  # information file signed with another key would be refused by all of them.
  built_in=$(sed -n '/kBuiltInPublicKey\[\]/,/;/p' src/update/UpdateSettings.h | grep -o '"[0-9a-fA-F]*"' | tr -d '"\n')
  signing=$(tools/make-update-key.sh --public "$KX_UPDATE_KEY")
  if [ "${signing,,}" != "${built_in,,}" ] && [ "${KX_UPDATE_ANY_KEY:-}" != 1 ]; then
    echo "the key $KX_UPDATE_KEY is not the one built into the program; installed programs would refuse" >&2
    echo "this update (set KX_UPDATE_ANY_KEY=1 to sign for a test server anyway)" >&2
    exit 1
  fi
  files_dir=$release/update_4/$version
  mkdir -p "$files_dir"
  cp -r "$dist/." "$files_dir/"
  mapfile -t files < <(cd "$files_dir" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  python3 tools/sign-update.py --key "$KX_UPDATE_KEY" --version "$version" --base "/update_4/$version/" \
    --root "$files_dir" --date "$(date -u -d "@$epoch" +%m/%d/%Y)" -o "$release/update_4/autoupgrade.inf" "${files[@]}"
  sums+=(update_4/autoupgrade.inf)
  for f in "${files[@]}"; do sums+=("update_4/$version/$f"); done
fi

(cd "$release" && sha256sum "${sums[@]}" >SHA256SUMS)

setup_bytes=$(stat -c %s "$release/$setup_name")
program_bytes=$(find "$dist" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
echo "== $release"
(cd "$release" && find . -type f -printf '%10s  %P\n' | LC_ALL=C sort -k2)
echo "setup program: $setup_bytes bytes; program folder: $program_bytes bytes (installed, plus the uninstaller)"
# Size budget of what a user downloads and keeps running in the tray.
check_size() {  # name, bytes, limit in bytes
  awk -v n="$1" -v b="$2" -v l="$3" 'BEGIN { printf "%-36s %9d bytes (%.2f MB, budget %.2f MB)\n", n, b, b / 1048576, l / 1048576 }'
  if (($2 > $3)); then
    echo "warning: $1 is over its size budget" >&2
  fi
}
echo "== sizes"
check_size Kestralix.exe "$(stat -c %s "$dist/Kestralix.exe")" $((1024 * 1024))
check_size JkDefrag.dll "$(stat -c %s "$dist/JkDefrag.dll")" $((400 * 1024))
check_size "$setup_name" "$setup_bytes" $((1024 * 1024))
