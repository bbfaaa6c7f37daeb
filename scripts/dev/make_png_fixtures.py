#!/usr/bin/env python3
"""Writes the small PNG fixtures of tests/fixtures/images with Python's zlib (an encoder
independent of the one the framework uses). Pixel values follow simple formulas that the tests
recompute."""
import struct
import sys
import zlib
from pathlib import Path


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, bit_depth, colour_type, channels, sample):
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter: none
        for x in range(width):
            for c in range(channels):
                v = sample(x, y, c)
                raw += struct.pack(">H", v) if bit_depth == 16 else bytes([v])
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "tests/fixtures/images")
    out.mkdir(parents=True, exist_ok=True)
    # 16-bit grey, 3 x 2: value 1000 * (x + 3 y) + 7
    (out / "grey16.png").write_bytes(png(3, 2, 16, 0, 1, lambda x, y, c: 1000 * (x + 3 * y) + 7))
    # 16-bit RGBA, 2 x 2: value 4096 * c + 256 * x + y
    (out / "rgba16.png").write_bytes(png(2, 2, 16, 6, 4, lambda x, y, c: 4096 * c + 256 * x + y))
    # 8-bit RGB, 4 x 3: value 10 * x + 50 * y + c
    (out / "rgb8.png").write_bytes(png(4, 3, 8, 2, 3, lambda x, y, c: 10 * x + 50 * y + c))


if __name__ == "__main__":
    main()
