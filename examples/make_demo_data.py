#!/usr/bin/env python3
"""Makes the demo's input scans: a closed triangle mesh of a scanned knob (binary STL), a
coloured point cloud of a scanned bracket (binary little-endian PLY) and a point cloud with
normals of a 100 x 70 x 40 mm block as its scanner saw it, turned and shifted off the block's
place in the part (binary PLY), all with a little scan noise.
Usage: make_demo_data.py <output folder>"""
import math
import os
import random
import struct
import sys


def knob_mesh(rings=360, segments=420):
    """A revolved knob with knurled grooves: rings x segments quads, closed by two fans."""
    rnd = random.Random(11)
    verts = []
    for i in range(rings + 1):
        t = i / rings                      # 0 bottom .. 1 top
        z = 40.0 * t
        base = 25.0 + 6.0 * math.sin(math.pi * t) - 8.0 * t * t
        for j in range(segments):
            a = 2.0 * math.pi * j / segments
            knurl = 0.8 * math.cos(24 * a) if 0.15 < t < 0.85 else 0.0
            r = base + knurl + rnd.gauss(0.0, 0.02)
            verts.append((r * math.cos(a), r * math.sin(a), z + rnd.gauss(0.0, 0.02)))
    bottom = len(verts)
    verts.append((0.0, 0.0, 0.0))
    top = len(verts)
    verts.append((0.0, 0.0, 40.0))
    tris = []
    for i in range(rings):
        for j in range(segments):
            a = i * segments + j
            b = i * segments + (j + 1) % segments
            c = a + segments
            d = b + segments
            tris.append((a, b, d))
            tris.append((a, d, c))
    for j in range(segments):
        tris.append((bottom, (j + 1) % segments, j))
        last = rings * segments
        tris.append((top, last + j, last + (j + 1) % segments))
    return verts, tris


def write_stl(path, verts, tris):
    with open(path, "wb") as f:
        f.write(b"Kelvane demo knob".ljust(80, b" "))
        f.write(struct.pack("<I", len(tris)))
        pack = struct.Struct("<12fH").pack
        out = []
        for a, b, c in tris:
            pa, pb, pc = verts[a], verts[b], verts[c]
            ux, uy, uz = pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]
            vx, vy, vz = pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]
            nx, ny, nz = uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx
            n = math.sqrt(nx * nx + ny * ny + nz * nz) or 1.0
            out.append(pack(nx / n, ny / n, nz / n, *pa, *pb, *pc, 0))
        f.write(b"".join(out))


def bracket_cloud(count=250000):
    """Points on the faces of an L-shaped bracket with a hole, coloured by height."""
    rnd = random.Random(5)
    pts = []
    while len(pts) < count:
        face = rnd.random()
        if face < 0.45:                     # base plate 120 x 60, top face at z = 8
            x, y, z = rnd.uniform(-60, 60), rnd.uniform(-30, 30), 8.0
            if (x - 30) ** 2 + y ** 2 < 100:
                continue                    # the bolt hole
        elif face < 0.85:                   # upright plate at x = -60 .. -52, 70 high
            x, y, z = -52.0, rnd.uniform(-30, 30), rnd.uniform(8, 78)
        else:                               # the front edges
            x, y, z = rnd.uniform(-60, 60), -30.0, rnd.uniform(0, 8)
        x += rnd.gauss(0, 0.05)
        y += rnd.gauss(0, 0.05)
        z += rnd.gauss(0, 0.05)
        shade = int(80 + 170 * min(1.0, z / 78.0))
        pts.append((x + 150.0, y, z, shade, 120, 255 - shade))
    return pts


def write_ply(path, pts):
    header = ("ply\nformat binary_little_endian 1.0\ncomment Kelvane demo bracket scan\n"
              f"element vertex {len(pts)}\n"
              "property float x\nproperty float y\nproperty float z\n"
              "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n")
    pack = struct.Struct("<3f3B").pack
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(b"".join(pack(*p) for p in pts))


def block_scan(step=0.6, degrees=12.0, axis=(1.0, 2.0, 3.0), shift=(8.0, -5.0, 3.0)):
    """Points and outward normals on the faces of the block (centred on the origin, millimetres),
    each point moved by a rotation about `axis` and the shift: the scanner's frame."""
    rnd = random.Random(9)
    half = (50.0, 35.0, 20.0)
    n = math.sqrt(sum(c * c for c in axis))
    ux, uy, uz = (c / n for c in axis)
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    rot = [[c + ux * ux * (1 - c), ux * uy * (1 - c) - uz * s, ux * uz * (1 - c) + uy * s],
           [uy * ux * (1 - c) + uz * s, c + uy * uy * (1 - c), uy * uz * (1 - c) - ux * s],
           [uz * ux * (1 - c) - uy * s, uz * uy * (1 - c) + ux * s, c + uz * uz * (1 - c)]]
    turn = lambda v: tuple(sum(rot[i][k] * v[k] for k in range(3)) for i in range(3))
    pts = []
    for ax in range(3):
        u, v = (ax + 1) % 3, (ax + 2) % 3
        for side in (-1.0, 1.0):
            count_u, count_v = int(2 * half[u] / step), int(2 * half[v] / step)
            for i in range(count_u):
                for j in range(count_v):
                    p = [0.0, 0.0, 0.0]
                    p[ax] = side * half[ax]
                    p[u] = -half[u] + (i + 0.5) * step
                    p[v] = -half[v] + (j + 0.5) * step
                    p = [x + rnd.gauss(0, 0.03) for x in p]
                    normal = [0.0, 0.0, 0.0]
                    normal[ax] = side
                    q = turn(p)
                    pts.append((q[0] + shift[0], q[1] + shift[1], q[2] + shift[2]) + turn(normal))
    return pts


def write_ply_normals(path, pts, comment):
    header = ("ply\nformat binary_little_endian 1.0\n"
              f"comment {comment}\nelement vertex {len(pts)}\n"
              "property float x\nproperty float y\nproperty float z\n"
              "property float nx\nproperty float ny\nproperty float nz\nend_header\n")
    pack = struct.Struct("<6f").pack
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(b"".join(pack(*p) for p in pts))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    verts, tris = knob_mesh()
    write_stl(os.path.join(out, "knob.stl"), verts, tris)
    write_ply(os.path.join(out, "bracket.ply"), bracket_cloud())
    block = block_scan()
    write_ply_normals(os.path.join(out, "block_scan.ply"), block, "Kelvane demo block scan")
    print(f"demo data: {len(tris)} triangles in knob.stl, bracket.ply, {len(block)} points in "
          f"block_scan.ply in {out}")


if __name__ == "__main__":
    main()
