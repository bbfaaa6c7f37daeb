#!/usr/bin/python3
"""Writes the text point-list fixtures of tests/fixtures/formats with NumPy's savetxt (Debian:
python3-numpy), as a user exports a point array: values separated by tabs, comma-separated
values under a header row (also with CRLF line ends and a byte-order mark), and colours after the
position under a header naming the columns.
Run with the system interpreter: /usr/bin/python3 scripts/dev/make_numpy_fixtures.py tests/fixtures/formats
The cloud is the 4-point cloud of scripts/dev/make_format_fixtures.cpp (Open3D)."""
import os
import sys

import numpy as np

out = sys.argv[1] if len(sys.argv) > 1 else "."
points = np.array([[0, 0, 1], [0.5, -0.25, 2], [1, -0.5, 3], [1.5, -0.75, 4]], dtype=np.float64)
np.savetxt(os.path.join(out, "numpy_points_tabs.asc"), points, delimiter="\t")
np.savetxt(os.path.join(out, "numpy_points_header.csv"), points, delimiter=",", header="x,y,z", comments="")
# As Windows tools write text: CRLF line ends and a UTF-8 byte-order mark, under a header row.
np.savetxt(os.path.join(out, "numpy_points_crlf_bom.csv"), points, delimiter=",", header="x,y,z", comments="",
           newline="\r\n", encoding="utf-8-sig")
# Colours after the position under a header naming the columns behind "//": colours, not normals.
coloured = np.hstack([points, np.array([[255, 0, 0], [0, 128, 0], [0, 0, 255], [10, 20, 30]], dtype=np.float64)])
np.savetxt(os.path.join(out, "numpy_points_named_rgb.asc"), coloured, delimiter=" ", header="X Y Z R G B",
           comments="//", fmt=["%.6f", "%.6f", "%.6f", "%d", "%d", "%d"])
