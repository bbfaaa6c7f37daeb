#!/usr/bin/python3
"""Writes the big-endian PLY fixture of tests/fixtures/formats with VTK (Debian: python3-vtk9).
Run with the system interpreter: /usr/bin/python3 scripts/dev/make_vtk_fixtures.py tests/fixtures/formats
The pyramid matches scripts/dev/make_format_fixtures.cpp (Open3D)."""
import sys
import vtk

out = sys.argv[1] if len(sys.argv) > 1 else "."
points = vtk.vtkPoints()
for p in [(0, 0, 0), (2, 0, 0), (2, 2, 0), (0, 2, 0), (1, 1, 1.5)]:
    points.InsertNextPoint(p)
polys = vtk.vtkCellArray()
for tri in [(0, 2, 1), (0, 3, 2), (0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)]:
    polys.InsertNextCell(3, tri)
normals = vtk.vtkFloatArray()
normals.SetNumberOfComponents(3)
normals.SetName("Normals")
for n in [(0, 0, -1), (1, 0, 0), (0, 1, 0), (-1, 0, 0), (0, 0, 1)]:
    normals.InsertNextTuple3(*n)
colours = vtk.vtkUnsignedCharArray()
colours.SetNumberOfComponents(3)
colours.SetName("RGB")
for c in [(255, 0, 0), (0, 255, 0), (0, 0, 255), (51, 102, 153), (255, 255, 255)]:
    colours.InsertNextTuple3(*c)
mesh = vtk.vtkPolyData()
mesh.SetPoints(points)
mesh.SetPolys(polys)
mesh.GetPointData().SetNormals(normals)
mesh.GetPointData().AddArray(colours)

writer = vtk.vtkPLYWriter()
writer.SetFileName(out + "/vtk_pyramid_big_endian.ply")
writer.SetInputData(mesh)
writer.SetFileTypeToBinary()
writer.SetDataByteOrderToBigEndian()
writer.SetArrayName("RGB")
writer.SetColorModeToDefault()
writer.Write()
