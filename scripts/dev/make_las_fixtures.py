#!/usr/bin/env python3
"""Writes small uncompressed LAS files straight from the published ASPRS layout (LAS 1.0 to 1.4,
public header block, variable-length records, point data record formats 0 to 10, the extra-bytes
record and extended records), independently of the C++ writer, and a manifest of every value
they hold for the tests to check.

Usage: python3 scripts/dev/make_las_fixtures.py [output folder]   (default tests/fixtures/las)

Only the standard library is used; the output is the same on every run.
"""
import json
import os
import struct
import sys

# Bytes of each point data record format's own fields.
RECORD_LENGTH = {0: 20, 1: 28, 2: 26, 3: 34, 4: 57, 5: 63, 6: 30, 7: 36, 8: 38, 9: 59, 10: 67}
HEADER_SIZE = {0: 227, 1: 227, 2: 227, 3: 235, 4: 375}
GPS = {1, 3, 4, 5, 6, 7, 8, 9, 10}
RGB = {2, 3, 5, 7, 8, 10}
NIR = {8, 10}
WAVE = {4, 5, 9, 10}

# The files: (name, minor version, point format, colour kind, options).
#   colour kind: "16" full 16-bit values, "8" 8-bit values stored in the 16-bit fields, as many
#   writers do; None for formats without colour.
FILES = [
    ("asprs_v10_f0.las", 0, 0, None, {}),
    ("asprs_v10_f1.las", 0, 1, None, {}),
    ("asprs_v11_f1.las", 1, 1, None, {}),
    ("asprs_v12_f2_rgb8.las", 2, 2, "8", {}),
    ("asprs_v12_f3_rgb16.las", 2, 3, "16", {}),
    ("asprs_v12_f0_extra.las", 2, 0, None, {"undocumented": 3}),
    ("asprs_v13_f4.las", 3, 4, None, {}),
    ("asprs_v13_f5_rgb16.las", 3, 5, "16", {}),
    ("asprs_v14_f1.las", 4, 1, None, {}),
    ("asprs_v14_f6_classes.las", 4, 6, None, {"far": True}),
    ("asprs_v14_f7_rgb16_extra.las", 4, 7, "16", {"described": True}),
    ("asprs_v14_f8_rgb8.las", 4, 8, "8", {}),
    ("asprs_v14_f9.las", 4, 9, None, {}),
    ("asprs_v14_f10_rgb16.las", 4, 10, "16", {"evlr": True}),
]

COUNT = 24


def text(value, size):
    data = value.encode("ascii")
    return data + b"\0" * (size - len(data))


def vlr(minor, user, record_id, payload, description):
    reserved = 0xAABB if minor == 0 else 0  # LAS 1.0 calls it the record signature
    return struct.pack("<H16sHH32s", reserved, text(user, 16), record_id, len(payload),
                       text(description, 32)) + payload


def evlr(user, record_id, payload, description):
    return struct.pack("<H16sHQ32s", 0, text(user, 16), record_id, len(payload), text(description, 32)) + payload


def extra_bytes_descriptor(data_type, name, description, options=0, scale=0.0, offset=0.0, lo=None, hi=None):
    """One 192-byte descriptor of the extra-bytes record (anytype fields upcast to 8 bytes)."""
    def any3(value):
        if value is None:
            return b"\0" * 24
        fmt = "<d" if data_type in (9, 10) else ("<q" if data_type in (2, 4, 6, 8) else "<Q")
        return struct.pack(fmt, value) + b"\0" * 16
    return (struct.pack("<2sBB32s4s", b"\0\0", data_type, options, text(name, 32), b"\0" * 4)
            + any3(None) + any3(lo) + any3(hi)
            + struct.pack("<3d", scale, 0, 0) + struct.pack("<3d", offset, 0, 0)
            + text(description, 32))


def make_points(fmt, colour, far):
    """Deterministic values of every field, varied per point and per format."""
    points = []
    for i in range(COUNT):
        p = {
            "X": (i * 7919 + fmt * 31) % 20000 - 10000,
            "Y": (i * 104729) % 50000 - 25000 + fmt,
            "Z": (i * i * 37) % 5000 - 2000,
            "intensity": (i * 3001 + fmt) % 65536,
            "userData": (i * 11 + fmt) % 256,
            "pointSourceId": 100 + i,
            "scanDirection": i % 2,
            "edge": 1 if i % 7 == 0 else 0,
            "synthetic": 1 if i % 3 == 0 else 0,
            "keyPoint": 1 if i % 4 == 0 else 0,
            "withheld": 1 if i % 5 == 0 else 0,
        }
        if fmt >= 6:
            p["returnNumber"] = 1 + i % 15
            p["numberOfReturns"] = 15
            # The full byte: classes 32 and above included.
            p["classification"] = [2, 6, 40, 64, 255, 18, 19, 22, 33, 128][i % 10] if i < 20 else i
            p["overlap"] = 1 if i % 6 == 0 else 0
            p["scannerChannel"] = i % 4
            p["scanAngleRaw"] = (i * 1000) % 30001 - 15000  # steps of 0.006 degrees
        else:
            p["returnNumber"] = 1 + i % 5
            p["numberOfReturns"] = 5
            p["classification"] = (i * 5 + fmt) % 32
            p["overlap"] = 0
            p["scanAngleRaw"] = (i * 9) % 181 - 90
        if fmt in GPS:
            p["gpsTime"] = 300000.0 + i * 0.125 + fmt
        if fmt in RGB:
            if colour == "8":
                p["rgb"] = [(i * 10) % 256, (255 - i * 7) % 256, (i * 31 + fmt) % 256]
            else:
                p["rgb"] = [(i * 2731 + 300) % 65536, (65535 - i * 2111) % 65536, (i * 977 + fmt * 1000) % 65536]
        if fmt in NIR:
            p["nir"] = (i * 9) % 256 if colour == "8" else (i * 2600 + 4000) % 65536
        points.append(p)
    if far:
        for p in points:
            p["X"] += 1500000000
    return points


def pack_point(fmt, p, extra):
    if fmt >= 6:
        returns = p["returnNumber"] | p["numberOfReturns"] << 4
        flags = (p["synthetic"] | p["keyPoint"] << 1 | p["withheld"] << 2 | p["overlap"] << 3
                 | p["scannerChannel"] << 4 | p["scanDirection"] << 6 | p["edge"] << 7)
        out = struct.pack("<iiiHBBBBhH", p["X"], p["Y"], p["Z"], p["intensity"], returns, flags,
                          p["classification"], p["userData"], p["scanAngleRaw"], p["pointSourceId"])
        out += struct.pack("<d", p["gpsTime"])
        if fmt in RGB:
            out += struct.pack("<3H", *p["rgb"])
        if fmt in NIR:
            out += struct.pack("<H", p["nir"])
    else:
        returns = p["returnNumber"] | p["numberOfReturns"] << 3 | p["scanDirection"] << 6 | p["edge"] << 7
        cls = p["classification"] | p["synthetic"] << 5 | p["keyPoint"] << 6 | p["withheld"] << 7
        out = struct.pack("<iiiHBBbBH", p["X"], p["Y"], p["Z"], p["intensity"], returns, cls,
                          p["scanAngleRaw"], p["userData"], p["pointSourceId"])
        if fmt in GPS:
            out += struct.pack("<d", p["gpsTime"])
        if fmt in RGB:
            out += struct.pack("<3H", *p["rgb"])
    if fmt in WAVE:
        # Descriptor index 0: the point has no waveform packet.
        out += struct.pack("<BQIffff", 0, 0, 0, 0.0, 0.0, 0.0, 0.0)
    assert len(out) == RECORD_LENGTH[fmt], (fmt, len(out))
    return out + extra


def build(name, minor, fmt, colour, options):
    far = options.get("far", False)
    points = make_points(fmt, colour, far)
    scale = (0.01, 0.01, 0.001)
    offset = (0.0, 0.0, 0.0) if minor <= 1 else (512345.5, 4105678.25, 120.0)
    if far:
        scale = (0.001, 0.001, 0.001)
        offset = (-1000000.0, 4000000.0, -50.0)

    records = []
    extra_size = 0
    extra_values = []
    if options.get("undocumented"):
        extra_size = options["undocumented"]
        extra_values = [bytes([(i * 3 + k) % 256 for k in range(extra_size)]) for i in range(COUNT)]
    if options.get("described"):
        # "echo width" as a float, "reflectance" as an unsigned short with a scale of 0.01.
        records.append(vlr(minor, "LASF_Spec", 4,
                           extra_bytes_descriptor(9, "echo width", "pulse width in ns")
                           + extra_bytes_descriptor(3, "reflectance", "percent", options=0b01110,
                                                    scale=0.01, lo=0, hi=10000),
                           "Extra Bytes Record"))
        extra_size = 6
        extra_values = [struct.pack("<fH", 1.5 + i * 0.25, i * 400) for i in range(COUNT)]
    if fmt >= 6:
        wkt = b'LOCAL_CS["arbitrary",UNIT["metre",1]]\0'
        records.append(vlr(minor, "LASF_Projection", 2112, wkt, "OGC WKT"))
    records.append(vlr(minor, "KelvaneFixture", 7, b"hello\0", "a user record"))

    header_size = HEADER_SIZE[minor]
    start_signature = b"\xdd\xcc" if minor == 0 else b""  # LAS 1.0: 0xCCDD before the points
    point_offset = header_size + sum(len(r) for r in records) + len(start_signature)
    record_length = RECORD_LENGTH[fmt] + extra_size
    body = b"".join(pack_point(fmt, p, extra_values[i] if extra_values else b"") for i, p in enumerate(points))

    coords = [[p[k] * s + o for k, s, o in zip(("X", "Y", "Z"), scale, offset)] for p in points]
    lo = [min(c[a] for c in coords) for a in range(3)]
    hi = [max(c[a] for c in coords) for a in range(3)]
    by_return = [0] * 15
    for p in points:
        by_return[p["returnNumber"] - 1] += 1

    legacy = fmt < 6
    global_encoding = 0
    if minor >= 2 and fmt in GPS:
        global_encoding |= 1  # adjusted standard GPS time
    if fmt >= 6:
        global_encoding |= 1 << 4  # coordinate system as WKT, required for formats 6 to 10
    source_or_reserved = struct.pack("<I", 0) if minor == 0 else struct.pack("<HH", 7 + fmt, global_encoding)
    head = b"LASF" + source_or_reserved
    head += struct.pack("<IHH8s", 0x12345678, 0x9ABC, 0xDEF0, b"kelvane!")  # project GUID
    head += struct.pack("<BB", 1, minor)
    head += text("ASPRS LAYOUT", 32) + text("make_las_fixtures.py", 32)
    head += struct.pack("<HH", 40 + fmt, 2024)
    head += struct.pack("<HIIBH", header_size, point_offset, len(records), fmt, record_length)
    head += struct.pack("<I", COUNT if legacy else 0)
    head += struct.pack("<5I", *(by_return[:5] if legacy else [0] * 5))
    head += struct.pack("<3d", *scale) + struct.pack("<3d", *offset)
    head += struct.pack("<6d", hi[0], lo[0], hi[1], lo[1], hi[2], lo[2])
    tail = b""
    evlrs = []
    if options.get("evlr"):
        evlrs.append(evlr("KelvaneFixture", 9, b"after the points\0", "an extended record"))
    if minor >= 3:
        head += struct.pack("<Q", 0)  # start of waveform data packet record: none
    if minor >= 4:
        first_evlr = point_offset + len(body) if evlrs else 0
        head += struct.pack("<QI", first_evlr, len(evlrs))
        head += struct.pack("<Q", COUNT) + struct.pack("<15Q", *by_return)
        tail = b"".join(evlrs)
    assert len(head) == header_size, (name, len(head))

    data = head + b"".join(records) + start_signature + body + tail
    assert len(head) + sum(len(r) for r in records) + len(start_signature) == point_offset

    expected = {
        "version": [1, minor],
        "pointFormat": fmt,
        "recordLength": record_length,
        "extraBytes": extra_size,
        "count": COUNT,
        "scale": list(scale),
        "offset": list(offset),
        "min": lo,
        "max": hi,
        "records": [[r[2:18].rstrip(b"\0").decode(), struct.unpack("<H", r[18:20])[0], False] for r in records]
        + [[e[2:18].rstrip(b"\0").decode(), struct.unpack("<H", e[18:20])[0], True] for e in evlrs],
        "colour": colour,
        "points": [dict(p, xyz=c) for p, c in zip(points, coords)],
    }
    return data, expected


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "tests", "fixtures", "las")
    os.makedirs(out, exist_ok=True)
    manifest = {}
    for name, minor, fmt, colour, options in FILES:
        data, expected = build(name, minor, fmt, colour, options)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        manifest[name] = expected
    with open(os.path.join(out, "asprs_expected.json"), "w") as f:
        json.dump(manifest, f, indent=None, separators=(",", ":"), sort_keys=True)
        f.write("\n")
    print(f"wrote {len(FILES)} files and asprs_expected.json to {out}")


if __name__ == "__main__":
    main()
