#!/usr/bin/env python3
"""SHA-256 of a PE file without what Authenticode signing changes.

    tools/pe-image-hash.py <file>                 prints the digest in hex
    tools/pe-image-hash.py <file> --header <h>    writes it as a C++ header

The checksum field, the certificate table's directory entry and the table
itself (at the end of the file) are left out, so the digest of a signed file
is that of the file as built. The program computes the same when it checks
JkDefrag.dll (src/defrag/LibraryImageHash.cpp); the build embeds this one.
"""
import hashlib
import struct
import sys


def hashed_ranges(image):
    if len(image) < 0x40 or image[:2] != b"MZ":
        raise ValueError("not a PE file")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    if magic not in (0x10B, 0x20B):
        raise ValueError("unknown optional header")
    directories = optional + (96 if magic == 0x10B else 112)
    checksum = optional + 64
    certificate_entry = directories + 4 * 8
    count = struct.unpack_from("<I", image, directories - 4)[0]
    if count < 5 or certificate_entry + 8 > optional + optional_size:
        raise ValueError("no certificate table entry")
    table_offset, table_size = struct.unpack_from("<II", image, certificate_entry)
    end = len(image)
    if table_size:
        if table_offset < certificate_entry + 8 or len(image) - table_offset != table_size:
            raise ValueError("the certificate table is not at the end of the file")
        end = table_offset
    return [(0, checksum), (checksum + 4, certificate_entry), (certificate_entry + 8, end)]


def digest(path):
    with open(path, "rb") as f:
        image = f.read()
    h = hashlib.sha256()
    for start, stop in hashed_ranges(image):
        h.update(image[start:stop])
    return h.digest()


def main(argv):
    if len(argv) == 2:
        print(digest(argv[1]).hex())
        return 0
    if len(argv) == 4 and argv[2] == "--header":
        value = digest(argv[1])
        body = ", ".join("0x%02x" % b for b in value)
        text = ("// Made by tools/pe-image-hash.py from the library this program was built with.\n"
                "#pragma once\n\n#include \"defrag/LibraryImageHash.h\"\n\n"
                "inline constexpr kx::LibraryDigest kBuiltDefragLibraryDigest{%s};\n" % body)
        try:
            with open(argv[3], encoding="ascii") as f:
                if f.read() == text:
                    return 0  # unchanged: what includes it is not rebuilt
        except OSError:
            pass
        with open(argv[3], "w", encoding="ascii") as f:
            f.write(text)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
