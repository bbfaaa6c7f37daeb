// What every mesh writer refuses before it writes anything: a mesh without a vertex, a vertex
// that is not a finite number, and a face that names a vertex the mesh does not have (a file no
// reader could use); formats of triangles only (STL) also refuse a mesh without a face.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/mesh.h"

namespace LMX {

// True when every corner of every face is below vertexCount.
bool FacesInRange(const std::vector<Face>& faces, size_t vertexCount);
// False, with the log line "<format> export refused: <why>", for a mesh that must not be written.
bool CanWriteMesh(const LMXMesh& mesh, const char* format, bool needsTriangles = false);

}  // namespace LMX
