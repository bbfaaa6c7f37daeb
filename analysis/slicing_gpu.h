// Planar sections with the renderer's compute programs: the point slab and the mesh section of
// analysis/sections.h run over the vertex and index buffers an entity already has on the GPU, and
// their 2D plane points are read back. Call with the host's OpenGL context current, after the
// renderer's Init built the compute programs; the program and buffer bindings are left as they
// are (the frame restores the OpenGL state).
//
// The section sorts vertices against the plane exactly as the processor's does (PlaneSide in
// analysis/sections.h) and gives the same segments. The slab differs in settled ways: it keeps
// |d| <= threshold (the processor keeps |z| < tolerance) and measures d with the normalised plane
// equation; no point is divided by w. The order of the points read back is whatever the GPU's
// atomic counter gave (a segment's two points stay adjacent and in edge order): sort before
// comparing.
#pragma once

#include <vector>

#include "viewer/entity.h"
#include "framework/math.h"

namespace LMX {

// Appends (x, y) in plane coordinates of every uploaded vertex whose distance to the plane is at
// most threshold. Reads exactly the positions the entity's mesh buffer holds (a large point cloud
// is uploaded thinned, so that may be fewer than its record). Sets the renderer's clip plane 0 to
// the plane. False, vector unchanged, without an uploaded mesh buffer, without the compute
// program, or for a frame whose normal is zero or not finite.
bool SlicePointsByPlaneGpu(std::vector<Vec2>& out, const LMXEntity* source, const Mat4& frame, float threshold);

// Appends two plane points per uploaded triangle that crosses the plane (a segment). Sets the
// renderer's clip plane 0 to the plane. False, vector unchanged, in the cases above or when the
// buffer holds no triangles.
bool SliceMeshByPlaneGpu(std::vector<Vec2>& out, const LMXEntity* source, const Mat4& frame);

// The most vertices or triangles one dispatch covers; 0 (the default) means the device's limit.
// Larger inputs run as several dispatches over aligned ranges of the buffers. Tests lower it.
size_t& GpuSliceChunkLimit();

}  // namespace LMX
