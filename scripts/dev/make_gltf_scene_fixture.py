#!/usr/bin/env python3
"""Writes tests/fixtures/formats/scene_nodes.gltf straight from the published glTF 2.0 layout,
independent of the C++ reader and writer: two triangle meshes placed by a tree of nodes.

  node 0  root, translation (5, 0, 0), mesh 0
  node 2  root, translation (0, 0, 10), mesh 0, children 1 and 3
  node 1  child of 2: rotation 90 degrees about +z (x, y, z, w), uniform scale 2, mesh 0
  node 3  child of 2: column-major matrix, x scaled by 2, moved by (0, 3, 0), mesh 1
  node 4  root, scale (-1, 1, 1) (a mirror), mesh 0
  node 5  root of scene 1 only (not the default scene), translation (100, 100, 100), mesh 0

Mesh 0 is the triangle (0,0,0) (1,0,0) (0,1,0) with normals +z; mesh 1 is the triangle
(1,0,0) (0,1,0) (0,0,1) with normals (1,1,1)/sqrt(3). The output is the same on every run."""
import base64
import json
import math
import struct
import sys

def floats(values):
    return struct.pack("<%df" % len(values), *values)

s = 1 / math.sqrt(3)
chunks = [
    floats([0, 0, 0, 1, 0, 0, 0, 1, 0]),          # mesh 0 positions
    floats([0, 0, 1] * 3),                         # mesh 0 normals
    floats([1, 0, 0, 0, 1, 0, 0, 0, 1]),          # mesh 1 positions
    floats([s, s, s] * 3),                         # mesh 1 normals
    struct.pack("<3H", 0, 1, 2) + b"\0\0",        # indices, padded to 4 bytes
]
data = b"".join(chunks)
views, accessors, offset = [], [], 0
for i, chunk in enumerate(chunks):
    length = 6 if i == 4 else len(chunk)
    views.append({"buffer": 0, "byteOffset": offset, "byteLength": length})
    offset += len(chunk)
for i in range(4):
    pos = [[0, 0, 0], [1, 1, 0]] if i == 0 else ([[0, 0, 0], [1, 1, 1]] if i == 2 else None)
    a = {"bufferView": i, "componentType": 5126, "count": 3, "type": "VEC3"}
    if pos:
        a["min"], a["max"] = pos
    accessors.append(a)
accessors.append({"bufferView": 4, "componentType": 5123, "count": 3, "type": "SCALAR"})
half = math.sqrt(0.5)
gltf = {
    "asset": {"version": "2.0", "generator": "make_gltf_scene_fixture.py"},
    "scene": 0,
    "scenes": [{"nodes": [0, 2, 4]}, {"nodes": [5]}],
    "nodes": [
        {"mesh": 0, "translation": [5, 0, 0]},
        {"mesh": 0, "rotation": [0, 0, half, half], "scale": [2, 2, 2]},
        {"mesh": 0, "translation": [0, 0, 10], "children": [1, 3]},
        {"mesh": 1, "matrix": [2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 3, 0, 1]},
        {"mesh": 0, "scale": [-1, 1, 1]},
        {"mesh": 0, "translation": [100, 100, 100]},
    ],
    "meshes": [
        {"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 4}]},
        {"primitives": [{"attributes": {"POSITION": 2, "NORMAL": 3}, "indices": 4}]},
    ],
    "buffers": [{"byteLength": len(data),
                 "uri": "data:application/octet-stream;base64," + base64.b64encode(data).decode()}],
    "bufferViews": views,
    "accessors": accessors,
}
out = sys.argv[1] if len(sys.argv) > 1 else "tests/fixtures/formats/scene_nodes.gltf"
with open(out, "w") as f:
    json.dump(gltf, f, indent=1)
    f.write("\n")
