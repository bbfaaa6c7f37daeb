// TEMPORARY: stand-ins for functions that other parts of the framework provide and that have not
// landed yet (the mesh algorithms). Each forwards to,
// or stands in for, the function named beside it; this file goes once those land.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX::pending {

// LMXMeshExt::DecimateByStep, LMXMeshExt::ExtractByVertices.
void DecimateByStep(LMXMeshExt& mesh, uint32_t step);
void ExtractByVertices(LMXMeshExt& out, const LMXMeshExt& source, const std::vector<uint32_t>& list);
// ComputeVertexNormals, ComputeMeshesBoundingBox, ComputeAverageNormal, RectsOverlap.
void ComputeVertexNormals(std::vector<Vec3>& normals, const std::vector<Vec3>& vertices,
                          const std::vector<Face>& faces);
bool MeshesBoundingBox(Vec3& min, Vec3& max, const std::vector<LMXMeshExt*>& meshes);
bool AverageNormal(Vec3& out, const std::vector<LMXMeshExt*>& meshes);
bool RectsOverlap(Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2);

}  // namespace LMX::pending
