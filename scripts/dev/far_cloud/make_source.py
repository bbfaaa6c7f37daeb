#!/usr/bin/env python3
"""Writes far_source.las: a small cloud far from the origin (near 600000, 4000000, 100) in 1 mm
steps, laid out by hand from the published ASPRS LAS 1.2 layout (point format 2), independent of
the project's writer. The far-from-origin round-trip fixtures start from it."""
import struct
import sys

SCALE = 0.001
OFFSET = (600000.0, 4000000.0, 0.0)


def points():
    # 48 points on a slanted patch about 60 m across, with millimetre details and 16-bit colours.
    for i in range(48):
        x = 600000.0 + 1.25 * (i % 8) + 0.001 * ((i * 37) % 11) - 30.0 * (i % 3)
        y = 4000000.0 + 0.75 * (i // 8) + 0.001 * ((i * 53) % 13) + 30.0 * (i % 2)
        z = 100.0 + 0.005 * i - 0.123 * (i % 5)
        rgb = ((i * 5) % 256 * 257, (255 - i) * 257, (i * 97) % 256 * 257)
        cls = 2 if i % 4 else 6
        yield (x, y, z), rgb, cls


def main(path):
    records = []
    ints = []
    for (x, y, z), rgb, cls in points():
        X, Y, Z = (round((v - o) / SCALE) for v, o in zip((x, y, z), OFFSET))
        ints.append((X, Y, Z))
        records.append(struct.pack("<iiiHBBbBH3H", X, Y, Z, 0, 0b00001001, cls, 0, 0, 0, *rgb))
    lo = [min(p[a] for p in ints) * SCALE + OFFSET[a] for a in range(3)]
    hi = [max(p[a] for p in ints) * SCALE + OFFSET[a] for a in range(3)]
    header = bytearray(227)
    header[0:4] = b"LASF"
    header[24:26] = bytes((1, 2))
    header[26:26 + 5] = b"OTHER"
    header[58:58 + 14] = b"make_source.py"
    struct.pack_into("<HHHIIBHI", header, 90, 1, 2024, 227, 227, 0, 2, 26, len(records))
    struct.pack_into("<5I", header, 111, len(records), 0, 0, 0, 0)
    struct.pack_into("<3d3d", header, 131, SCALE, SCALE, SCALE, *OFFSET)
    struct.pack_into("<6d", header, 179, hi[0], lo[0], hi[1], lo[1], hi[2], lo[2])
    with open(path, "wb") as f:
        f.write(bytes(header) + b"".join(records))


if __name__ == "__main__":
    main(sys.argv[1])
