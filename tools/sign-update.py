#!/usr/bin/env python3
"""Writes and signs the update information file for a release.

  tools/sign-update.py --key KEY.pem --version 4.71 --base /update_4/4.71/ \
      --root RELEASE_DIR [--date 02/14/2009] [-o autoupgrade.inf] FILE...

lists each FILE (a path below RELEASE_DIR, as it lands in the program folder)
with its size and SHA-256 and appends the signature line.

  tools/sign-update.py --key KEY.pem --sign UNSIGNED.txt [-o OUT]

signs a prepared text as it stands (every byte of it is covered).

The signature is ECDSA P-256 over SHA-256, written as 128 hex digits of raw
r || s (OpenSSL makes DER; the program's verifier takes the raw form). The
private key is read from the given path only; keep it out of the repository.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile


def der_to_raw(der: bytes) -> bytes:
    """ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER } to r || s (32 bytes each)."""

    def read_length(data, pos):
        first = data[pos]
        pos += 1
        if first < 0x80:
            return first, pos
        count = first & 0x7F
        if count == 0 or count > 2:
            raise ValueError("bad DER length")
        return int.from_bytes(data[pos:pos + count], "big"), pos + count

    if not der or der[0] != 0x30:
        raise ValueError("signature is not a DER sequence")
    length, pos = read_length(der, 1)
    if pos + length != len(der):
        raise ValueError("bad DER sequence length")
    parts = []
    for _ in range(2):
        if der[pos] != 0x02:
            raise ValueError("expected a DER integer")
        length, pos = read_length(der, pos + 1)
        value = int.from_bytes(der[pos:pos + length], "big")
        pos += length
        if value.bit_length() > 256:
            raise ValueError("integer too large for P-256")
        parts.append(value.to_bytes(32, "big"))
    return parts[0] + parts[1]


def sign(key_path: str, data: bytes) -> str:
    with tempfile.NamedTemporaryFile(delete=False) as tmp:
        tmp.write(data)
        name = tmp.name
    try:
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_path, "-binary", name],
                             check=True, capture_output=True).stdout
    finally:
        os.unlink(name)
    return der_to_raw(der).hex()


def build_listing(args) -> bytes:
    lines = ["KXUPDATE 1", f"version={args.version}"]
    if args.date:
        lines.append(f"date={args.date}")
    base = args.base if args.base.endswith("/") else args.base + "/"
    lines.append(f"base={base}")
    for rel in args.files:
        path = os.path.join(args.root, rel)
        with open(path, "rb") as f:
            data = f.read()
        name = rel.replace(os.sep, "\\").replace("/", "\\")
        lines.append(f"file={len(data)} {hashlib.sha256(data).hexdigest()} {name}")
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--key", required=True, help="private key (PEM), kept outside the repository")
    parser.add_argument("--sign", metavar="UNSIGNED", help="sign this prepared text as it stands")
    parser.add_argument("--version")
    parser.add_argument("--date")
    parser.add_argument("--base")
    parser.add_argument("--root", default=".")
    parser.add_argument("-o", "--output", help="output file (default: standard output)")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    if args.sign:
        with open(args.sign, "rb") as f:
            body = f.read()
        if body and not body.endswith(b"\n"):
            body += b"\r\n"
    else:
        if not (args.version and args.base and args.files):
            parser.error("--version, --base and at least one FILE are needed (or --sign)")
        body = build_listing(args)
    signed = body + f"signature={sign(args.key, body)}\r\n".encode("ascii")
    if args.output:
        with open(args.output, "wb") as f:
            f.write(signed)
    else:
        sys.stdout.buffer.write(signed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
