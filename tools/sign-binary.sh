#!/usr/bin/env bash
# Signs one Windows binary in place with Authenticode (SHA-256), with Debian's
# osslsigncode.
#
#   tools/sign-binary.sh <file>
#
# KX_SIGN_CERT   the certificate (PEM; its chain after it)
# KX_SIGN_KEY    its private key (PEM)
# KX_SIGN_PASS   the key's password, when it has one
# KX_SIGN_CA     what the signature is verified against before the file is
#                replaced (default KX_SIGN_CERT: a self-made certificate)
# KX_SIGN_TIMESTAMP  a timestamp server (RFC 3161 URL): the signature then
#                outlives the certificate. When the server cannot be reached
#                the file is signed without one, and the script says so.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <file>" >&2; exit 2; }
file=$1
: "${KX_SIGN_CERT:?KX_SIGN_CERT names no certificate}" "${KX_SIGN_KEY:?KX_SIGN_KEY names no key}"
command -v osslsigncode >/dev/null || { echo "osslsigncode is missing: run tools/setup.sh" >&2; exit 1; }
signed=$(mktemp "$file.XXXXXX")
trap 'rm -f "$signed"' EXIT
sign() {
  rm -f "$signed"
  osslsigncode sign -certs "$KX_SIGN_CERT" -key "$KX_SIGN_KEY" ${KX_SIGN_PASS:+-pass "$KX_SIGN_PASS"} -h sha256 \
    -n "Kestralix Free" "$@" -in "$file" -out "$signed" >/dev/null
}
if [ -n "${KX_SIGN_TIMESTAMP:-}" ] && sign -ts "$KX_SIGN_TIMESTAMP" 2>/dev/null; then
  echo "signed $(basename "$file") (timestamp from $KX_SIGN_TIMESTAMP)"
else
  sign
  if [ -n "${KX_SIGN_TIMESTAMP:-}" ]; then
    echo "signed $(basename "$file") WITHOUT a timestamp: $KX_SIGN_TIMESTAMP cannot be reached"
  else
    echo "signed $(basename "$file") without a timestamp (KX_SIGN_TIMESTAMP names no server)"
  fi
fi
# Checked the way Windows reads it before it replaces the file.
osslsigncode verify -CAfile "${KX_SIGN_CA:-$KX_SIGN_CERT}" -in "$signed" >/dev/null ||
  { echo "the signature of $file does not verify against ${KX_SIGN_CA:-$KX_SIGN_CERT}" >&2; exit 1; }
mv "$signed" "$file"
trap - EXIT
