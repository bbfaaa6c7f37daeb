// Spatial queries over point arrays: neighbourhoods through the KD-tree, point spacing, nearest
// vertices, bounding boxes and centres, and the screen-space tests of the selection tools.
// Empty inputs give NaN, -1, false or nothing; nothing keeps state between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/kdtree.h"
#include "framework/math.h"
#include "framework/mesh.h"
#include "framework/mesh_topology.h"

namespace LMX {

// ---- KD-tree queries --------------------------------------------------------------------------

// Mean distance from the points 0, stride + 1, 2 (stride + 1), ... to their k nearest tree points
// (a point of the tree counts itself at distance 0). NaN for no points or k = 0.
float KnnMeanDistance(const PointKdTree& tree, const std::vector<Vec3>& points, size_t k, uint64_t stride);
// For every query vertex the nearest tree point (-1 when none) and the distance to it (0 when none).
void FindNearestPoints(const PointKdTree& tree, const LMXMesh& query, std::vector<int32_t>& indices,
                       std::vector<float>& distances);
// Appends every tree point closer than radius, in the tree's order; returns the number found.
size_t FindRadiusNeighbours(const PointKdTree& tree, Vec3 point, float radius, std::vector<uint32_t>& out);
// In index order, each point not yet marked marks every other point closer than radius.
void MarkPointsWithinRadius(const PointKdTree& tree, float radius, BitMask& mask);
// map[i] = the earliest unmerged point closer than distance that absorbed i, or i itself.
// Returns the number of points merged; the map has no chains.
uint64_t BuildMergeMap(const PointKdTree& tree, float distance, std::vector<uint32_t>& map);

// ---- Spacing ----------------------------------------------------------------------------------

// Mean distance of about sampleCount vertices to their ten nearest (themselves included).
float ComputeAveragePointSpacing(const LMXMesh& mesh, Vec3 boxMin, Vec3 boxMax, uint64_t sampleCount);
// Per face with corners A, B, C: (|A - B|, |B - C|, |C - A|). Faces naming a missing vertex are left out.
void ComputeFaceEdgeLengths(std::vector<Vec3>& out, const LMXMesh& mesh, const std::vector<Face>& faces);
// Mean of all 3n floats; NaN for an empty array.
float MeanOfComponents(const std::vector<Vec3>& array);

// ---- Linear search ----------------------------------------------------------------------------

// Index of the vertex nearest to q strictly within maxDistance (the first of equally near ones), or -1.
int64_t FindNearestVertex(Vec3 q, const LMXMesh& mesh, float maxDistance);

// ---- Boxes and centres ------------------------------------------------------------------------

void ComputeBoundingBox(Vec3& min, Vec3& max, const std::vector<Vec3>& points);
void ComputeBoundingBox2D(Vec2& min, Vec2& max, const std::vector<Vec2>& points);
void ComputeTransformedBoundingBox(Vec3& min, Vec3& max, const std::vector<Vec3>& points, const Mat4& m);
void ComputeCentroid(Vec3& out, const std::vector<Vec3>& points);
// World-space box of the listed meshes' stored boxes; false (min, max untouched) when none has vertices.
bool ComputeMeshesBoundingBox(Vec3& min, Vec3& max, const std::vector<LMXMeshExt*>& meshes);
// Unit mean normal direction of the listed meshes in world space; false when there is none.
bool ComputeAverageNormal(Vec3& out, const std::vector<LMXMeshExt*>& meshes);
// Normalises in place and returns the length before (a zero vector becomes NaN).
float Vec3Normalize(Vec3& v);

// ---- Screen-space selection (pixels) ----------------------------------------------------------

void ToPoints2D(std::vector<Vec2>& out, const std::vector<Vec3>& points);
// Corners are taken as whole pixels of the view: negative coordinates count as 0.
void SelectPointsInRect(std::vector<uint32_t>& out, const std::vector<Vec2>& points, Vec2 corner1, Vec2 corner2);
// The circle centred in the corners' rectangle that passes through its corners.
void SelectPointsInCircle(std::vector<uint32_t>& out, const std::vector<Vec2>& points, Vec2 corner1,
                          Vec2 corner2);
// Rectangles that only touch overlap; a rectangle of zero width or height overlaps nothing.
bool RectsOverlap(Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2);

}  // namespace LMX
