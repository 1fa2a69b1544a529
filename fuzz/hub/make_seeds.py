#!/usr/bin/env python3
"""Writes the seed corpus of zip_fuzz: small archives of one or two entries,
stored and deflated, and the same archives bent out of shape (bytes after
the deflated stream, a stream cut short, sizes that lie, a bad CRC).
Usage: make_seeds.py [corpus folder]"""
import os
import struct
import sys
import zlib


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def archive(entries):
    """entries: (name, method, payload, crc, csize, usize)."""
    out, cd = b"", b""
    for name, method, payload, crc, csize, usize in entries:
        off = len(out)
        n = name.encode()
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, csize, usize, len(n), 0) + n + payload
        cd += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc, csize, usize,
                          len(n), 0, 0, 0, 0, 0, off) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(cd), len(out), 0)
    return out + cd + end


def entry(name, data, method=8, payload=None, crc=None, csize=None, usize=None):
    if payload is None:
        payload = deflate(data) if method == 8 else data
    return (name, method, payload, zlib.crc32(data) if crc is None else crc,
            len(payload) if csize is None else csize, len(data) if usize is None else usize)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    text = b"".join(b"1.0.%d.0|1.0.%d.255|CN|region %d\n" % (i, i, i) for i in range(60))
    packed = deflate(text)
    seeds = {
        "stored": archive([entry("ip2region_v4.xdb", text, method=0)]),
        "deflated": archive([entry("ip2region_v4.xdb", text)]),
        "two_entries": archive([entry("data/ip2region_v6.xdb", text), entry("readme.txt", b"x", method=0)]),
        "trailing_bytes": archive([entry("ip2region_v4.xdb", text, payload=packed + b"tail" * 4)]),
        "cut_stream": archive([entry("ip2region_v4.xdb", text, payload=packed[: len(packed) // 2])]),
        "usize_small": archive([entry("ip2region_v4.xdb", b"\0" * 65536, usize=100)]),
        "usize_large": archive([entry("ip2region_v4.xdb", text, usize=len(text) + 1)]),
        "csize_past_end": archive([entry("ip2region_v4.xdb", text, csize=len(packed) + 999)]),
        "bad_crc": archive([entry("ip2region_v4.xdb", text, crc=1)]),
        "empty_archive": archive([]),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
