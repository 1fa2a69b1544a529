#!/usr/bin/env python3
"""Writes the seed corpus of ipgeo_fuzz in its compact form (see the
comment at the top of ipgeo_fuzz.cpp): small IPv4 and IPv6 files, and the
same files bent out of shape. Usage: make_seeds.py [corpus folder]"""
import os
import struct
import sys

TAIL = 256 + 524288  # where the data after the vector index starts


def header(structure, ip_version, width=4):
    h = struct.pack("<HHIIIHH", structure, 1, 1700000000, 0, 0, ip_version, width)
    return h + b"\0" * (256 - len(h))


def v4(a, b, c, d):
    return bytes([d, c, b, a])  # a little-endian number


def v6(prefix, fill):
    return bytes(prefix) + bytes([fill]) * (16 - len(prefix))


def compact(head, segments, addr_len):
    """segments: (prefix b0, b1, [(start, end, region)]) -> compact input."""
    data = bytearray()
    texts = {}
    for _, _, recs in segments:
        for _, _, region in recs:
            if region and region not in texts:
                texts[region] = TAIL + len(data)
                data += region
    cells = []
    for b0, b1, recs in segments:
        first = len(data)
        for start, end, region in recs:
            data += start + end + struct.pack("<HI", len(region), texts.get(region, 0))
        last = len(data) - (2 * addr_len + 6)
        cells.append(bytes([b0, b1]) + struct.pack("<II", first + 1, last + 1))
    return b"\x01" + head + bytes([len(cells)]) + b"".join(cells) + bytes(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    sz = "中国|广东省|深圳市|电信|CN".encode()
    bj = "中国|北京|北京市|联通|CN".encode()
    us = "美国|0|0|0|US".encode()
    v4segs = [
        (113, 88, [(v4(113, 88, 1, 0), v4(113, 88, 1, 255), sz), (v4(113, 88, 3, 0), v4(113, 88, 3, 255), bj)]),
        (8, 8, [(v4(8, 8, 8, 0), v4(8, 8, 8, 255), us)]),
        (1, 0, [(v4(1, 0, 0, 0), v4(1, 0, 0, 255), b"")]),
    ]
    v6segs = [(0x24, 0x0E, [(v6([0x24, 0x0E], 0), v6([0x24, 0x0E], 0xFF), sz)])]
    good4 = compact(header(3, 4), v4segs, 4)
    seeds = {
        "v4": good4,
        "v4_structure2": compact(header(2, 0, 0), v4segs, 4),
        "v6": compact(header(3, 6), v6segs, 16),
        "v6_as_v4_header": compact(header(3, 4), v6segs, 16),
        "v4_cut_records": good4[:-9],
        "v4_width1": compact(header(3, 4, 1), v4segs, 4),
        "header_only": b"\x00" + header(3, 4),
        "empty_raw": b"\x00",
        "address_v4": b"113.88.1.7",
        "address_v6": b"::ffff:10.0.0.1",
    }
    # A record whose region pointer runs past the end.
    bad = bytearray(good4)
    i = bad.index(v4(113, 88, 1, 0) + v4(113, 88, 1, 255))
    bad[i + 10:i + 14] = struct.pack("<I", 0xFFFFFF00)
    seeds["v4_region_past_end"] = bytes(bad)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
