#!/usr/bin/env bash
# tools/release.sh signs what it ships, tested on every run with a throwaway
# self-made certificate: Kestralix.exe, JkDefrag.dll, the setup program and its
# uninstaller carry SHA-256 Authenticode signatures that osslsigncode verify
# accepts, JkDefrag.dll's digest (the one built into the program) is what it
# was, and the signed program's elevated route still loads its own signed
# library. Without a certificate the release says it is unsigned.
#
# Environment (set by ctest): KX_MAKENSIS, KX_DIST (program folder), KX_BUILD
# (the build folder: its generated version), KX_WORK (scratch folder); a Wine
# prefix. Exit code 77: skipped (no makensis or osslsigncode).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in osslsigncode openssl "${KX_MAKENSIS:-makensis}"; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool not found (tools/setup.sh)"; exit 77; }
done
work=$KX_WORK
rm -rf "$work"
mkdir -p "$work/build/generated/platform"
cp -r "$KX_DIST" "$work/build/dist"
cp "$KX_BUILD/generated/platform/Version.h" "$work/build/generated/platform/"
export MAKENSIS=${KX_MAKENSIS:-makensis}

echo "-- without a certificate"
KX_RELEASE_BUILD=$work/build KX_RELEASE_PREBUILT=1 KX_RELEASE_DIR=$work/unsigned \
  "$repo/tools/release.sh" >"$work/unsigned.log" 2>&1 || { cat "$work/unsigned.log"; fail "unsigned release"; }
grep -q "the release is UNSIGNED" "$work/unsigned.log" || { cat "$work/unsigned.log"; fail "no word of an unsigned release"; }
! osslsigncode verify -in "$work/build/dist/Kestralix.exe" >/dev/null 2>&1 || fail "the unsigned program has a signature"

echo "-- with a throwaway certificate"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kestralix Test Signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
digest=$(python3 "$repo/tools/pe-image-hash.py" "$work/build/dist/JkDefrag.dll")
KX_SIGN_CERT=$work/cert.pem KX_SIGN_KEY=$work/key.pem KX_RELEASE_BUILD=$work/build KX_RELEASE_PREBUILT=1 \
  KX_RELEASE_DIR=$work/signed "$repo/tools/release.sh" >"$work/signed.log" 2>&1 ||
  { cat "$work/signed.log"; fail "signed release"; }
cat "$work/signed.log"
grep -q "without a timestamp" "$work/signed.log" || fail "no word of the missing timestamp"
setup=$(ls "$work"/signed/*-setup.exe)
for f in "$work/build/dist/Kestralix.exe" "$work/build/dist/JkDefrag.dll" "$setup"; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$f" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "$(basename "$f") does not verify"; }
  grep -qi "digest algorithm *: *sha256" "$work/verify.log" || fail "$(basename "$f") is not signed with SHA-256"
done
# The uninstaller is signed (and verified) inside the setup program's build.
[ "$(grep -c '^signed ' "$work/signed.log")" -ge 4 ] || fail "not four files signed"
[ "$(python3 "$repo/tools/pe-image-hash.py" "$work/build/dist/JkDefrag.dll")" = "$digest" ] ||
  fail "signing changed JkDefrag.dll's digest"

echo "-- the signed program accepts its signed library"
# The elevated helper's route: under Wine the real library then cannot read
# the volume, which is a reason of its own, not the refusal.
KX_DEFRAG_ELEVATION=helper wine "$work/build/dist/Kestralix.exe" /defrag C: >"$work/run.log" 2>&1 || true
tr -d '\r' <"$work/run.log"
grep -q "Drive C:" "$work/run.log" || fail "no pass of C:"
! grep -q "not the one this program was built with" "$work/run.log" || fail "the signed library was refused"
echo "PASS"
