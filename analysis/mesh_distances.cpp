#include "analysis/mesh_distances.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/triangle_bvh.h"
#include "framework/components.h"
#include "framework/kdtree.h"
#include "framework/mesh_parallel.h"
#include "framework/spatial.h"

namespace LMX {

using detail::BlockCount;
using detail::kBlock;
using detail::kParallelMin;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
// A vertex farther than this many reference spacings is covered only when its offset lies within
// kCoverageAngle of the reference normal.
constexpr float kCoverageSpacings = 2.3f;
constexpr float kCoverageAngle = 0.5235988f;  // 30 degrees
// Faces count as equally near (for the choice of the normal) within this relative squared distance.
constexpr float kTieTolerance = 1e-4f;

// Runs body(begin, end) over fixed blocks of [0, n), in parallel for large n.
template <typename Body>
void ForBlocks(size_t n, Body body) {
    const size_t blocks = BlockCount(n);
#pragma omp parallel for schedule(dynamic, 1) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) body(b * kBlock, std::min(n, (b + 1) * kBlock));
}

// maxDistance as a limit: NaN and values <= 0 mean none.
inline float EffectiveLimit(float maxDistance) { return maxDistance > 0 ? maxDistance : kFloatMax; }

inline bool HasNormals(const LMXMesh& mesh) {
    return !mesh.normals.empty() && mesh.normals.size() == mesh.vertices.size();
}

// Unit normal of a triangle, turned to agree with the sum of its corners' vertex normals when
// there are any; zero for a degenerate triangle.
Vec3 OrientedFaceNormal(const LMXMesh& mesh, const SurfaceHit& hit, const TriangleBvh& bvh) {
    Vec3 a, b, c;
    if (!bvh.Corners(hit, a, b, c)) return {0, 0, 0};
    Vec3 n = CrossOf(b - a, c - a);
    const float len = std::sqrt(DotOf(n, n));
    if (!(len > 0) || !std::isfinite(len)) return {0, 0, 0};
    n = n / len;
    if (HasNormals(mesh)) {
        const Face& f = mesh.faces[hit.face];
        const Vec3 sum = mesh.normals[f[0]] + mesh.normals[f[1]] + mesh.normals[f[2]];
        if (DotOf(sum, n) < 0) n = -n;
    }
    return n;
}

}  // namespace

// ---- Statistics --------------------------------------------------------------------------------

bool ComputeDeviationStats(const std::vector<float>& values, DeviationStats& stats, float limit) {
    return ComputeDeviationStats(values, {}, stats, limit);
}

bool ComputeDeviationStats(const std::vector<float>& values, const std::vector<double>& weights,
                           DeviationStats& stats, float limit) {
    const size_t n = values.size();
    if (n == 0) return false;
    const bool limited = limit > 0;  // false for NaN
    // Sums over the values used of w, w x, w x^2, w |x| and w^2.
    struct Partial {
        double weight = 0, sum = 0, squares = 0, magnitudes = 0, weights2 = 0;
        uint64_t count = 0;
        float min = kFloatMax, max = -kFloatMax;
    };
    auto accumulate = [&](bool weighted) {
        std::vector<Partial> partials(BlockCount(n));
        ForBlocks(n, [&](size_t begin, size_t end) {
            Partial p;
            for (size_t i = begin; i < end; ++i) {
                const float v = values[i];
                if (std::isnan(v)) continue;
                const float magnitude = std::fabs(v);
                if (limited && magnitude > limit) continue;
                const double d = v;
                const double w = !weighted ? 1.0 : weights[i] > 0 && std::isfinite(weights[i]) ? weights[i] : 0.0;
                p.weight += w;
                p.sum += w * d;
                p.squares += w * d * d;
                p.magnitudes += w * magnitude;
                p.weights2 += w * w;
                ++p.count;
                p.min = std::min(p.min, v);
                p.max = std::max(p.max, v);
            }
            partials[begin / kBlock] = p;
        });
        Partial total;
        for (const Partial& p : partials) {
            total.weight += p.weight;
            total.sum += p.sum;
            total.squares += p.squares;
            total.magnitudes += p.magnitudes;
            total.weights2 += p.weights2;
            total.count += p.count;
            total.min = std::min(total.min, p.min);
            total.max = std::max(total.max, p.max);
        }
        return total;
    };
    Partial total = accumulate(weights.size() == n);
    if (total.count > 0 && !(total.weight > 0 && std::isfinite(total.weight))) total = accumulate(false);
    if (total.count == 0) {
        stats.Reset();
        return false;
    }
    const double weight = total.weight;
    stats.limit = limit;
    stats.min = total.min;
    stats.max = total.max;
    stats.mean = float(total.sum / weight);
    stats.meanAbs = float(total.magnitudes / weight);
    // The unbiased variance for weights: the spread about the mean over W - sum(w^2) / W, which is
    // count - 1 for equal weights. The weight of one value only: NaN; so is a variance below 0
    // from rounding.
    const double dof = weight - total.weights2 / weight;
    const double variance = (total.squares - total.sum * total.sum / weight) / dof;
    stats.stdDev = dof > 1e-9 * weight ? float(std::sqrt(variance)) : kNaN;
    stats.rms = float(std::sqrt(total.squares / weight));
    stats.count = total.count;
    stats.fraction = float(double(total.count)) / float(n);
    return true;
}

void ComputeVertexAreas(std::vector<double>& areas, const LMXMesh& mesh) {
    areas.clear();
    if (mesh.faces.empty()) return;
    const size_t n = mesh.vertices.size();
    areas.assign(n, 0.0);
    for (const Face& f : mesh.faces) {
        if (f[0] >= n || f[1] >= n || f[2] >= n) continue;
        const Vec3 a = mesh.vertices[f[0]], b = mesh.vertices[f[1]], c = mesh.vertices[f[2]];
        const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
        const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
        const double third = std::sqrt(x * x + y * y + z * z) / 6.0;
        if (!std::isfinite(third)) continue;
        for (uint32_t i : f) areas[i] += third;
    }
}

// ---- Nearest points ----------------------------------------------------------------------------

namespace {

// Nearest tree point of every measured vertex; false for an empty tree (values NaN).
bool SearchNearest(const PointKdTree& tree, const LMXMesh& measured, std::vector<float>& distances,
                   std::vector<uint32_t>& indices) {
    const size_t n = measured.vertices.size();
    indices.assign(n, kNoIndex);
    if (tree.Size() == 0) {
        distances.assign(n, kNaN);
        return false;
    }
    distances.assign(n, 0.0f);
    ForBlocks(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            uint32_t index;
            float squared;
            if (tree.Nearest(measured.vertices[i], index, squared)) {
                indices[i] = index;
                distances[i] = std::sqrt(squared);
            }
        }
    });
    return true;
}

// Every (count / 400 + 1)-th point's mean distance to its ten nearest.
float ReferenceSpacing(const PointKdTree& tree, const std::vector<Vec3>& points) {
    if (points.empty()) return kNaN;
    uint64_t stride = points.size() / 400;
    if (stride == 0) stride = 1;
    return KnnMeanDistance(tree, points, 10, stride);
}

}  // namespace

bool NearestPointDistances(std::vector<float>& distances, std::vector<uint32_t>& indices,
                           const std::vector<Vec3>& referencePoints, const LMXMesh& measured, Vec3 boxMin,
                           Vec3 boxMax) {
    const PointKdTree tree(referencePoints, boxMin, boxMax);
    return SearchNearest(tree, measured, distances, indices);
}

float NearestPointDistancesWithSpacing(std::vector<float>& distances, std::vector<uint32_t>& indices,
                                       const LMXMesh& reference, const LMXMesh& measured, Vec3 boxMin, Vec3 boxMax) {
    const PointKdTree tree(reference.vertices, boxMin, boxMax);
    if (!SearchNearest(tree, measured, distances, indices)) return kNaN;
    return ReferenceSpacing(tree, reference.vertices);
}

uint64_t ComputeNormalDistances(std::vector<float>& distances, const LMXMesh& reference,
                                const std::vector<Vec3>& referenceNormals, const LMXMesh& measured, float maxDistance,
                                Vec3 boxMin, Vec3 boxMax) {
    const size_t n = measured.vertices.size();
    if (reference.vertices.empty() || referenceNormals.size() != reference.vertices.size()) {
        distances.assign(n, kNaN);
        return n;
    }
    std::vector<uint32_t> indices;
    const float spacing = NearestPointDistancesWithSpacing(distances, indices, reference, measured, boxMin, boxMax);
    const float farAway = kCoverageSpacings * spacing;
    const float minCos = std::cos(kCoverageAngle);
    const float limit = EffectiveLimit(maxDistance);
    std::vector<uint64_t> rejected(BlockCount(n), 0);
    ForBlocks(n, [&](size_t begin, size_t end) {
        uint64_t count = 0;
        for (size_t i = begin; i < end; ++i) {
            if (indices[i] == kNoIndex) {
                distances[i] = kNaN;
                ++count;
                continue;
            }
            const Vec3 normal = referenceNormals[indices[i]];
            if (normal == Vec3{0, 0, 0}) {
                distances[i] = kNaN;
                ++count;
                continue;
            }
            const Vec3 offset = measured.vertices[i] - reference.vertices[indices[i]];
            if (offset == Vec3{0, 0, 0}) continue;  // on the reference point: 0
            const float t = distances[i];
            const float c = DotOf(offset, normal) / std::sqrt(DotOf(offset, offset));
            const float u = t * c;
            if (std::fabs(u) > limit || (std::fabs(t) > farAway && std::fabs(c) < minCos)) {
                distances[i] = kNaN;
                ++count;
            } else {
                distances[i] = u;
            }
        }
        rejected[begin / kBlock] = count;
    });
    uint64_t total = 0;
    for (uint64_t c : rejected) total += c;
    return total;
}

bool ComputeSignedNearestDistances(std::vector<float>& distances, const std::vector<Vec3>& referencePoints,
                                   const std::vector<Vec3>& referenceNormals, const LMXMesh& measured, Vec3 boxMin,
                                   Vec3 boxMax) {
    if (referencePoints.empty() || referenceNormals.size() != referencePoints.size()) {
        distances.assign(measured.vertices.size(), kNaN);
        return false;
    }
    std::vector<uint32_t> indices;
    NearestPointDistances(distances, indices, referencePoints, measured, boxMin, boxMax);
    ForBlocks(distances.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (indices[i] == kNoIndex) continue;
            const Vec3 offset = measured.vertices[i] - referencePoints[indices[i]];
            if (DotOf(offset, referenceNormals[indices[i]]) < 0) distances[i] = -std::fabs(distances[i]);
        }
    });
    return true;
}

// ---- Surface distances -------------------------------------------------------------------------

uint64_t ComputeSurfaceDistances(std::vector<float>& distances, const LMXMesh& reference, const LMXMesh& measured,
                                 float maxDistance) {
    const size_t n = measured.vertices.size();
    distances.assign(n, kNaN);
    const TriangleBvh bvh(reference.vertices, reference.faces);
    if (bvh.Empty()) return n;
    const bool signedValues = HasNormals(reference);
    const float limit = EffectiveLimit(maxDistance);
    // The search bound: a little beyond the limit, which is applied to the values afterwards.
    const float bound = limit < kFloatMax ? limit * limit * (1.0f + 1e-5f) : std::numeric_limits<float>::infinity();
    float farAway = std::numeric_limits<float>::infinity();
    if (signedValues) {
        std::vector<Vec3> lengths;
        ComputeFaceEdgeLengths(lengths, reference, reference.faces);
        farAway = kCoverageSpacings * MeanOfComponents(lengths);
    }
    const float minCos = std::cos(kCoverageAngle);
    std::vector<uint64_t> rejected(BlockCount(n), 0);
    ForBlocks(n, [&](size_t begin, size_t end) {
        std::vector<SurfaceHit> near;
        uint32_t hint = kNoFace;
        uint64_t count = 0;
        for (size_t i = begin; i < end; ++i) {
            const Vec3 v = measured.vertices[i];
            SurfaceHit hit;
            if (!bvh.Closest(v, hit, bound, hint)) {
                ++count;
                continue;
            }
            hint = hit.slot;
            const float t = std::sqrt(hit.squaredDistance);
            if (t > limit) {
                ++count;
                continue;
            }
            if (!signedValues || t == 0) {
                distances[i] = t;
                continue;
            }
            // The side: the face normal that lies nearest in direction to the offset, among the
            // faces as near as the closest one (one face when the point lies inside it).
            float bestCos = 0;
            uint32_t bestFace = kNoFace;
            auto consider = [&](const SurfaceHit& h) {
                const Vec3 normal = OrientedFaceNormal(reference, h, bvh);
                const Vec3 offset = v - h.point;
                const float len = std::sqrt(DotOf(offset, offset));
                if (!(len > 0)) return;
                const float c = DotOf(offset, normal) / len;
                if (std::fabs(c) > std::fabs(bestCos) || (std::fabs(c) == std::fabs(bestCos) && h.face < bestFace)) {
                    bestCos = c;
                    bestFace = h.face;
                }
            };
            if (hit.interior) {
                consider(hit);
            } else {
                bvh.FacesWithin(v, hit.squaredDistance * (1.0f + kTieTolerance), near);
                for (const SurfaceHit& h : near) consider(h);
            }
            if (bestFace == kNoFace || (t > farAway && std::fabs(bestCos) < minCos)) {
                ++count;
                continue;
            }
            distances[i] = bestCos < 0 ? -t : t;
        }
        rejected[begin / kBlock] = count;
    });
    uint64_t total = 0;
    for (uint64_t c : rejected) total += c;
    return total;
}

bool ComputePointToMeshDistances(std::vector<float>& distances, LMXMeshExt& measuredCopy, const LMXMeshExt& reference,
                                 const LMXMeshExt& measured, float maxDistance, Vec3 boxMin, Vec3 boxMax) {
    measuredCopy = measured;
    measuredCopy.ApplyTransform();
    if (reference.vertices.empty() || measured.vertices.empty()) {
        distances.assign(measured.vertices.size(), kNaN);
        return false;
    }
    const float limit = EffectiveLimit(maxDistance);
    // The reference in world coordinates: copied only when it has a placement to bake in.
    LMXMeshExt baked;
    const bool placed = !(reference.translation == Vec3{0, 0, 0}) || !(reference.rotation == Quat{0, 0, 0, 1});
    if (placed) {
        baked = reference;
        baked.ApplyTransform();
    }
    const LMXMeshExt& referenceCopy = placed ? baked : reference;
    if (referenceCopy.HasFaces()) {
        ComputeSurfaceDistances(distances, referenceCopy, measuredCopy, limit);
    } else if (HasNormals(referenceCopy)) {
        ComputeNormalDistances(distances, referenceCopy, referenceCopy.normals, measuredCopy, limit, boxMin, boxMax);
    } else {
        std::vector<uint32_t> indices;
        NearestPointDistances(distances, indices, referenceCopy.vertices, measuredCopy, boxMin, boxMax);
        if (limit < kFloatMax)
            for (float& d : distances)
                if (std::fabs(d) > limit) d = kNaN;
    }
    return true;
}

// ---- Selection and area ------------------------------------------------------------------------

bool SelectVerticesByDistance(std::vector<uint32_t>& indices, const LMXMeshExt& reference, const LMXMeshExt& measured,
                              float limit) {
    if (std::isnan(limit)) return false;
    // The box hint: the measured mesh's box corners in world coordinates.
    const Mat4 model = measured.GetModelMatrix();
    const Vec3 boxMin = Mat4TransformPoint(model, measured.boxMin);
    const Vec3 boxMax = Mat4TransformPoint(model, measured.boxMax);
    std::vector<float> d;
    LMXMeshExt copy;
    if (!ComputePointToMeshDistances(d, copy, reference, measured, kFloatMax, boxMin, boxMax) || d.empty())
        return false;
    indices.clear();
    indices.reserve(d.size());
    if (limit >= 0)
        detail::ParallelSelect(d.size(), indices, [&](size_t i) { return std::fabs(d[i]) > limit; });
    else
        detail::ParallelSelect(d.size(), indices, [&](size_t i) { return std::fabs(d[i]) < -limit; });
    return true;
}

float ComputeAreaFractionByDistance(LMXMeshExt& working, float& area, const LMXMeshExt& reference,
                                    const LMXMeshExt& measured, float limit, float relativeMin) {
    area = kNaN;
    ComponentList parts;
    std::vector<float> measures;
    FindMinorComponents(parts, measures, reference, 4, 0.0f, 0.0f);
    double referenceArea = 0;
    for (float m : measures) referenceArea += m;
    if (!(referenceArea > 0)) return kNaN;

    std::vector<uint32_t> chosen;
    if (!SelectVerticesByDistance(chosen, reference, measured, limit)) return kNaN;
    working = measured;
    // Nothing chosen removes nothing: the whole measured surface lies outside the band.
    if (!chosen.empty()) working.RemoveVertices(chosen);

    // What is left: the measures of the parts the last pass kept (minor parts come last).
    double left = 0;
    const float absoluteMin = float(relativeMin * referenceArea);
    for (int pass = 0; pass < 3 && !working.vertices.empty(); ++pass) {
        const uint64_t minor = FindMinorComponents(parts, measures, working, 0, 0.0f, absoluteMin);
        left = 0;
        for (size_t i = 0; i + parts.size() < measures.size(); ++i) left += measures[i];
        if (minor == 0) break;
        working.RemoveVertices(std::vector<uint32_t>(parts.vertices.begin(), parts.vertices.end()));
    }
    if (working.vertices.empty()) left = 0;
    area = float(left);
    return float(left / referenceArea);
}

}  // namespace LMX
