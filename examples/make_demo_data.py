#!/usr/bin/env python3
"""Makes the demo's input scans: a closed triangle mesh of a scanned knob (binary STL), a
coloured point cloud of a scanned bracket (binary little-endian PLY), a point cloud with
normals of a 100 x 70 x 40 mm block as its scanner saw it, turned and shifted off the block's
place in the part (binary PLY), all with a little scan noise, and a scan of the machined plate
that the deviation demo compares with its CAD body (a triangle mesh, binary PLY): seen from
above, so without its bottom face, a little off its place, noisy, and with a worn corner.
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


# The deviation demo's CAD body, in millimetres: a 120 x 80 x 20 plate centred on the origin
# (z from -10 to 10) with a boss of radius 15 and height 15 on its top face.
PLATE = (120.0, 80.0, 20.0)
BOSS_RADIUS, BOSS_HEIGHT = 15.0, 15.0


def plate_scan(step=1.0):
    """The plate as a scanner sees it from above: its top, sides and the boss as triangle grids of
    about `step` mm, shifted by 0.15 mm and turned by 0.2 degrees about z, with 0.02 mm noise and
    a corner worn down by up to 0.4 mm."""
    rnd = random.Random(17)
    hx, hy, hz = PLATE[0] / 2, PLATE[1] / 2, PLATE[2] / 2
    verts, tris = [], []

    def grid(corner, du, dv, nu, nv, keep=lambda p: True):
        """A grid of (nu + 1) x (nv + 1) points corner + i du / nu + j dv / nv; triangles whose
        corners are all kept."""
        index = {}
        for j in range(nv + 1):
            for i in range(nu + 1):
                p = tuple(corner[k] + du[k] * i / nu + dv[k] * j / nv for k in range(3))
                if keep(p):
                    index[(i, j)] = len(verts)
                    verts.append(p)
        for j in range(nv):
            for i in range(nu):
                a, b, c, d = (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1)
                if all(q in index for q in (a, b, d)):
                    tris.append((index[a], index[b], index[d]))
                if all(q in index for q in (a, d, c)):
                    tris.append((index[a], index[d], index[c]))

    n = lambda length: max(1, int(round(length / step)))
    # Top face, the boss's footprint left open; sides wound outwards.
    grid((-hx, -hy, hz), (2 * hx, 0, 0), (0, 2 * hy, 0), n(2 * hx), n(2 * hy),
         keep=lambda p: p[0] ** 2 + p[1] ** 2 >= (BOSS_RADIUS - 0.5 * step) ** 2)
    grid((-hx, -hy, -hz), (2 * hx, 0, 0), (0, 0, 2 * hz), n(2 * hx), n(2 * hz))
    grid((hx, hy, -hz), (-2 * hx, 0, 0), (0, 0, 2 * hz), n(2 * hx), n(2 * hz))
    grid((-hx, hy, -hz), (0, -2 * hy, 0), (0, 0, 2 * hz), n(2 * hy), n(2 * hz))
    grid((hx, -hy, -hz), (0, 2 * hy, 0), (0, 0, 2 * hz), n(2 * hy), n(2 * hz))
    # The boss: its side as a revolved grid and its top as a fan of rings.
    segments = n(2 * math.pi * BOSS_RADIUS)
    rows = n(BOSS_HEIGHT)
    base = len(verts)
    for j in range(rows + 1):
        for i in range(segments):
            a = 2 * math.pi * i / segments
            verts.append((BOSS_RADIUS * math.cos(a), BOSS_RADIUS * math.sin(a), hz + BOSS_HEIGHT * j / rows))
    for j in range(rows):
        for i in range(segments):
            a, b = base + j * segments + i, base + j * segments + (i + 1) % segments
            tris.append((a, b, b + segments))
            tris.append((a, b + segments, a + segments))
    rings = n(BOSS_RADIUS)
    centre = len(verts)
    verts.append((0.0, 0.0, hz + BOSS_HEIGHT))
    first = len(verts)
    for r in range(1, rings + 1):
        for i in range(segments):
            a = 2 * math.pi * i / segments
            rad = BOSS_RADIUS * r / rings
            verts.append((rad * math.cos(a), rad * math.sin(a), hz + BOSS_HEIGHT))
    for i in range(segments):
        tris.append((centre, first + i, first + (i + 1) % segments))
    for r in range(rings - 1):
        for i in range(segments):
            a = first + r * segments + i
            b = first + r * segments + (i + 1) % segments
            tris.append((a, a + segments, b + segments))
            tris.append((a, b + segments, b))

    # Wear, placement error and noise.
    turn = math.radians(0.2)
    cs, sn = math.cos(turn), math.sin(turn)
    out = []
    for x, y, z in verts:
        wear = max(0.0, 1.0 - math.hypot(x - hx, y - hy) / 30.0)
        if z >= hz - 1e-6:
            z -= 0.4 * wear * wear
        x, y = cs * x - sn * y + 0.15, sn * x + cs * y
        out.append((x + rnd.gauss(0, 0.02), y + rnd.gauss(0, 0.02), z + 0.1 + rnd.gauss(0, 0.02)))
    return out, tris


def write_mesh_ply(path, verts, tris):
    header = ("ply\nformat binary_little_endian 1.0\ncomment Kelvane demo plate scan\n"
              f"element vertex {len(verts)}\n"
              "property float x\nproperty float y\nproperty float z\n"
              f"element face {len(tris)}\n"
              "property list uchar int vertex_indices\nend_header\n")
    vertex = struct.Struct("<3f").pack
    face = struct.Struct("<B3i").pack
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(b"".join(vertex(*v) for v in verts))
        f.write(b"".join(face(3, *t) for t in tris))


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
    plate_verts, plate_tris = plate_scan()
    write_mesh_ply(os.path.join(out, "plate_scan.ply"), plate_verts, plate_tris)
    print(f"demo data: {len(tris)} triangles in knob.stl, bracket.ply, {len(block)} points in "
          f"block_scan.ply, {len(plate_tris)} triangles in plate_scan.ply in {out}")


if __name__ == "__main__":
    main()
