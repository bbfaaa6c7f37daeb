// Distances from the vertices of a measured mesh or point cloud to a reference, and the statistics
// of such a distance array. The deviation analysis colours, summarises and checks these arrays; the
// automatic alignment scores its candidate poses with them.
//
// Distance arrays hold one float per measured vertex, in vertex order; NaN marks a vertex without a
// valid distance (beyond the max distance, not covered by the reference, or nothing to measure to).
// A reference with faces is measured to its surface (the exact closest point of its triangles); a
// reference without faces to its nearest vertex. Distances are signed only where the reference has
// one normal per vertex: positive on the side the normals point to.
//
// Box hints: an optional box for the KD-tree build (all six values 0: none); the results are the
// same either way. Every loop here runs in parallel on large arrays, and the results never depend
// on the number of threads (sums are taken in fixed blocks, added in order).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// Summary of a distance array. NaN in a float field means "not computed".
struct DeviationStats {
    float min = std::numeric_limits<float>::quiet_NaN();
    float max = std::numeric_limits<float>::quiet_NaN();
    float limit = std::numeric_limits<float>::quiet_NaN();  // the magnitude limit passed in
    float mean = std::numeric_limits<float>::quiet_NaN();
    float meanAbs = std::numeric_limits<float>::quiet_NaN();
    float stdDev = std::numeric_limits<float>::quiet_NaN();  // sample standard deviation (n - 1)
    float rms = std::numeric_limits<float>::quiet_NaN();
    uint64_t count = 0;                                        // values used
    float fraction = std::numeric_limits<float>::quiet_NaN();  // count / array length

    void Reset() { *this = DeviationStats{}; }
};

// Fills the record from the values that are numbers and, when limit is a number above 0, whose
// magnitude is at most limit. An empty array: false, record untouched. No value used: false, every
// float NaN and count 0. One value used: stdDev NaN.
bool ComputeDeviationStats(const std::vector<float>& values, DeviationStats& stats, float limit);
// The same with a weight per value (the surface each one stands for, ComputeVertexAreas): mean,
// mean absolute value, RMS and standard deviation are weighted means over the values used (the
// standard deviation with the unbiased correction for such weights, n - 1 for equal ones); min,
// max, count and fraction are as above. Empty weights, weights that do not match the values, or
// values used whose weights add up to nothing (not above 0): every value weighs the same.
bool ComputeDeviationStats(const std::vector<float>& values, const std::vector<double>& weights,
                           DeviationStats& stats, float limit);

// The surface each vertex stands for: a third of the area of every face it is a corner of (0 for
// a vertex of no face). The sum is the mesh's area, however its faces are laid out; statistics
// weighted so describe its surface rather than where its vertices happen to lie. Empty for a mesh
// without faces; faces naming a missing vertex are left out.
void ComputeVertexAreas(std::vector<double>& areas, const LMXMesh& mesh);

// Distance of every vertex of measured to reference, both taken in world coordinates (their
// placements baked in); measuredCopy receives that world copy of measured, so that distance i
// belongs to its vertex i. A maxDistance <= 0 (or NaN) means none; values of larger magnitude
// become NaN. With reference normals the values are signed, and a vertex farther than 2.3 reference
// spacings whose offset makes more than 30 degrees with the reference normal is not covered (NaN).
// False (distances all NaN) when either mesh has no vertex.
bool ComputePointToMeshDistances(std::vector<float>& distances, LMXMeshExt& measuredCopy, const LMXMeshExt& reference,
                                 const LMXMeshExt& measured, float maxDistance, Vec3 boxMin = {}, Vec3 boxMax = {});

// Signed distances to the surface of a reference with faces, measured as they are (no placement):
// the exact closest point of its triangles; with normals (one per vertex) the sign is the side of
// the face normal nearest in direction to the offset, faces oriented by the vertex normals, and the
// coverage rule above applies with the mean face edge length as spacing. Answers the number of
// vertices set to NaN; every value NaN for a reference without usable faces.
uint64_t ComputeSurfaceDistances(std::vector<float>& distances, const LMXMesh& reference, const LMXMesh& measured,
                                 float maxDistance);

// Distances along the normal of the nearest reference vertex, taken as they are (no placement):
// u = t cos(angle between offset and normal), with t the distance to that vertex. NaN where the
// normal is zero, |u| > maxDistance, or t > 2.3 spacings while the angle exceeds 30 degrees. The
// normals must be one per reference point. Answers the number of values set to NaN (all of them,
// for an empty reference or normals that do not match it).
uint64_t ComputeNormalDistances(std::vector<float>& distances, const LMXMesh& reference,
                                const std::vector<Vec3>& referenceNormals, const LMXMesh& measured, float maxDistance,
                                Vec3 boxMin = {}, Vec3 boxMax = {});

// Distance to the nearest reference point, negative (sign bit set, so 0 becomes -0) where the offset
// lies behind that point's normal. False (values NaN) for an empty reference or normals that do not
// match it.
bool ComputeSignedNearestDistances(std::vector<float>& distances, const std::vector<Vec3>& referencePoints,
                                   const std::vector<Vec3>& referenceNormals, const LMXMesh& measured,
                                   Vec3 boxMin = {}, Vec3 boxMax = {});

// The nearest reference point of every measured vertex: its index and the Euclidean distance. An
// empty reference gives index -1 (as uint32) and distance NaN everywhere and answers false.
bool NearestPointDistances(std::vector<float>& distances, std::vector<uint32_t>& indices,
                           const std::vector<Vec3>& referencePoints, const LMXMesh& measured, Vec3 boxMin = {},
                           Vec3 boxMax = {});
// The same, answering the mean spacing of the reference points (ten neighbours of every
// (count / 400 + 1)-th point); NaN for an empty reference.
float NearestPointDistancesWithSpacing(std::vector<float>& distances, std::vector<uint32_t>& indices,
                                       const LMXMesh& reference, const LMXMesh& measured, Vec3 boxMin = {},
                                       Vec3 boxMax = {});

// Indices (ascending) of the measured vertices chosen by their distance to the reference, both in
// world coordinates: limit >= 0 those farther than limit, limit < 0 those nearer than -limit; NaN
// distances are never chosen. False (indices untouched) for a NaN limit or when nothing could be
// measured.
bool SelectVerticesByDistance(std::vector<uint32_t>& indices, const LMXMeshExt& reference, const LMXMeshExt& measured,
                              float limit);

// Share of the reference's area that the measured surface covers outside a distance band: the
// measured vertices chosen by SelectVerticesByDistance(limit) are removed from a copy of measured
// (working), then up to three times every part smaller than relativeMin times the reference area.
// area receives what is left. Nothing chosen means nothing removed: all of the measured surface
// counts. NaN (area NaN, working untouched) when the distances cannot be measured or the reference
// has no area.
float ComputeAreaFractionByDistance(LMXMeshExt& working, float& area, const LMXMeshExt& reference,
                                    const LMXMeshExt& measured, float limit, float relativeMin);

}  // namespace LMX
