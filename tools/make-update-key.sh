#!/usr/bin/env bash
# Makes an update signing key pair (ECDSA P-256) and prints the public key in
# the form the program holds (128 hex digits, X || Y) on standard output.
#
#   tools/make-update-key.sh <private-key.pem>     make a new key, print its public key
#   tools/make-update-key.sh --public <key.pem>    print the public key of an existing key
#
# The private key is written with owner-only access and never inside the
# repository's tracked files (an ignored folder such as build/ is fine for
# test keys).
set -euo pipefail

usage() { echo "usage: $0 [--public] <private-key.pem>" >&2; exit 2; }

public_hex() {
  # The DER public key ends with the uncompressed point 04 || X || Y.
  openssl ec -in "$1" -pubout -outform DER 2>/dev/null | tail -c 64 | od -An -v -tx1 | tr -d ' \n'
  echo
}

[ $# -ge 1 ] || usage
if [ "$1" = "--public" ]; then
  [ $# -eq 2 ] || usage
  public_hex "$2"
  exit 0
fi
[ $# -eq 1 ] || usage
key=$1
[ -e "$key" ] && { echo "$key exists; not overwritten" >&2; exit 1; }

repo=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mkdir -p "$(dirname "$key")" && cd "$(dirname "$key")" && pwd)
case "$dir/" in
  "$repo"/*)
    if ! git -C "$repo" check-ignore -q "$dir/$(basename "$key")"; then
      echo "refusing to write a private key where git would track it: $key" >&2
      exit 1
    fi ;;
esac

(umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$key")
public_hex "$key"
