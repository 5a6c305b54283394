#!/usr/bin/env python3
"""Writes the seed corpus of the performance-data fuzz target: blocks laid out
as the system lays out value "238" (and a few damaged ones)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def align(n):
    return (n + 7) & ~7


def obj(title, counters, idle, with_instances=True):
    """One PERF_OBJECT_TYPE with its definitions and instances; 8-byte counters."""
    n = len(counters)
    definition_length = 64 + 40 * n
    defs = b""
    for i, c in enumerate(counters):
        defs += struct.pack("<10I", 40, c, 0, c + 1, 0, 0, 100, 0x20510500, 8, 8 + 8 * i)
    block_length = 8 + 8 * n

    def counter_block(v):
        body = struct.pack("<II", block_length, 0)
        for c in counters:
            body += struct.pack("<q", v if c == 6 else -1 - v)
        return body

    body = b""
    if not with_instances:
        body = counter_block(idle[0] if idle else 0)
    else:
        for i, v in enumerate(idle):
            name = ("_Total" if i == len(idle) - 1 and len(idle) > 1 else str(i)).encode("utf-16-le") + b"\0\0"
            length = align(24 + len(name))
            inst = struct.pack("<IIIiII", length, 0, 0, -1, 24, len(name)) + name
            body += inst.ljust(length, b"\0") + counter_block(v)
    total = definition_length + len(body)
    header = struct.pack("<IIIIIIIIIiiIqq", total, definition_length, 64, title, 0, title + 1, 0, 100, n, 0,
                         len(idle) if with_instances else -1, 0, 0, 0)
    return header + defs + body


def block(objects, time=(2026, 12, 6, 12, 21, 5, 7, 0)):
    name = "TESTPC".encode("utf-16-le") + b"\0\0"
    header_length = align(88 + len(name))
    body = b"".join(objects)
    head = b"P\0E\0R\0F\0" + struct.pack("<IIIIIIi", 1, 1, 1, header_length + len(body), header_length,
                                         len(objects), -1)
    head += struct.pack("<8H", *time) + b"\0" * 4 + struct.pack("<qqqII", 0, 0, 0, len(name), 88)
    return (head + name).ljust(header_length, b"\0") + body


SECOND = 10_000_000
seeds = {
    "windows-4-processors": block([obj(2, [10, 12], [1], False), obj(238, [6, 142, 144, 1746, 1748],
                                                                    [5 * SECOND, 7 * SECOND, 9 * SECOND,
                                                                     11 * SECOND, 32 * SECOND]),
                                   obj(234, [200, 6], [1, 2, 3])]),
    "one-processor": block([obj(238, [6], [123456789])]),
    "idle-counter-last": block([obj(238, [142, 144, 6], [1, 2])]),
    "no-objects-as-wine": block([]),
    "no-idle-counter": block([obj(238, [142, 144], [1, 2])]),
    "no-instances": block([obj(238, [6], [5], False)]),
    "bad-system-time": block([obj(238, [6], [1])], (2026, 13, 0, 1, 0, 0, 0, 0)),
    "zero-buffer": b"\0" * 8192,
}
seeds["truncated"] = seeds["windows-4-processors"][:600]  # inside the processor instances
os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(data)
