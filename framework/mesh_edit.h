// Combining, cutting and extracting meshes. Appending, merging and the extractions are members of
// the mesh records (framework/mesh.h); this header adds the clipped copy.
#pragma once

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// Writes into output a copy of input reduced to the non-positive side of the plane (point, normal,
// in world space); triangles that cross the plane are cut. The output keeps the input's placement.
void ClipMeshByPlane(LMXMeshExt& output, const LMXMeshExt& input, Vec3 planePoint, Vec3 planeNormal);

}  // namespace LMX
