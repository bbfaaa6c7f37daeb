#include "analysis/surface_fit.h"

#include <algorithm>
#include <cmath>

#include "analysis/triangle_bvh.h"
#include "framework/kdtree.h"
#include "framework/mesh_parallel.h"

namespace LMX {

using detail::BlockCount;
using detail::kBlock;
using detail::kParallelMin;

SurfaceFit SurfaceFit::Weighted() const {
    SurfaceFit w = *this;
    if (represented <= measured || measured == 0) {
        w.represented = 0;
        return w;
    }
    // Each measured point stands for represented / measured points of the set.
    const double scale = static_cast<double>(represented) / static_cast<double>(measured);
    w.measured = represented;
    w.inliers = static_cast<uint64_t>(std::llround(static_cast<double>(inliers) * scale));
    w.sumSquares = sumSquares * scale;
    w.sumSquaresAll = sumSquaresAll * scale;
    w.represented = 0;
    return w;
}

void SurfaceFit::Add(const SurfaceFit& part) {
    *this = Weighted();
    const SurfaceFit other = part.Weighted();
    whole = measured == 0 ? other.whole : whole && (other.whole || other.measured == 0);
    measured += other.measured;
    inliers += other.inliers;
    sumSquares += other.sumSquares;
    sumSquaresAll += other.sumSquaresAll;
    limit = std::max(limit, other.limit);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    rms = inliers > 0 ? static_cast<float>(std::sqrt(sumSquares / static_cast<double>(inliers))) : nan;
    rmsAll = whole && measured > 0 ? static_cast<float>(std::sqrt(sumSquaresAll / static_cast<double>(measured))) : nan;
    overlap = measured > 0 ? static_cast<float>(static_cast<double>(inliers) / static_cast<double>(measured)) : 0.0f;
}

struct SurfaceFitMeter::Impl {
    std::unique_ptr<TriangleBvh> surface;  // every fixed face, world coordinates
    std::vector<Vec3> points;              // vertices of fixed meshes without faces, world coordinates
    std::unique_ptr<PointKdTree> pointTree;

    // Squared distance of q to the nearest fixed surface or point within bound (infinity beyond).
    float SquaredDistance(Vec3 q, float bound, uint32_t& hint) const {
        float best = std::numeric_limits<float>::infinity();
        if (surface) {
            SurfaceHit hit;
            if (surface->Closest(q, hit, bound, hint)) {
                best = hit.squaredDistance;
                hint = hit.slot;
            }
        }
        if (pointTree) {
            uint32_t index = 0;
            float d2 = 0;
            const float limit = std::min(bound, best);
            if (std::isinf(limit) ? pointTree->Nearest(q, index, d2) : pointTree->NearestWithin(q, limit, index, d2))
                best = std::min(best, d2);
        }
        return best;
    }
};

SurfaceFitMeter::SurfaceFitMeter(const std::vector<const LMXMeshExt*>& fixed) : mImpl(std::make_unique<Impl>()) {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    for (const LMXMeshExt* mesh : fixed) {
        if (!mesh || mesh->vertices.empty()) continue;
        const Mat4 m = mesh->GetModelMatrix();
        if (mesh->HasFaces()) {
            const size_t base = vertices.size();
            vertices.insert(vertices.end(), mesh->vertices.begin(), mesh->vertices.end());
            TransformPoints(vertices, m, base);
            for (const Face& f : mesh->faces) {
                if (f[0] >= mesh->vertices.size() || f[1] >= mesh->vertices.size() || f[2] >= mesh->vertices.size())
                    continue;
                faces.push_back({static_cast<uint32_t>(f[0] + base), static_cast<uint32_t>(f[1] + base),
                                 static_cast<uint32_t>(f[2] + base)});
            }
        } else {
            const size_t base = mImpl->points.size();
            mImpl->points.insert(mImpl->points.end(), mesh->vertices.begin(), mesh->vertices.end());
            TransformPoints(mImpl->points, m, base);
        }
    }
    if (!faces.empty()) {
        mImpl->surface = std::make_unique<TriangleBvh>(vertices, faces);
        if (mImpl->surface->Empty()) mImpl->surface.reset();
    }
    mImpl->points.erase(std::remove_if(mImpl->points.begin(), mImpl->points.end(),
                                       [](Vec3 p) { return !IsFinite(p); }),
                        mImpl->points.end());
    if (!mImpl->points.empty()) mImpl->pointTree = std::make_unique<PointKdTree>(mImpl->points);
}

SurfaceFitMeter::~SurfaceFitMeter() = default;

bool SurfaceFitMeter::Empty() const { return !mImpl->surface && !mImpl->pointTree; }

SurfaceFit SurfaceFitMeter::Measure(const std::vector<Vec3>& points, const Mat4& pose, float limit,
                                    size_t maxSamples, bool whole, std::vector<uint8_t>* within,
                                    uint64_t finite) const {
    SurfaceFit fit;
    fit.limit = limit;
    if (within) within->clear();
    if (points.empty() || Empty()) return fit;
    const size_t stride = maxSamples == 0 ? 1 : std::max<size_t>(1, (points.size() + maxSamples - 1) / maxSamples);
    const size_t n = (points.size() + stride - 1) / stride;
    const bool bounded = limit > 0 && std::isfinite(limit);
    const float bound = bounded ? limit * limit : std::numeric_limits<float>::infinity();
    const float search = whole ? std::numeric_limits<float>::infinity() : bound;
    // Per block: measured, inliers, sums of squares; added in block order afterwards.
    const size_t blocks = BlockCount(n);
    std::vector<uint64_t> measured(blocks, 0), inliers(blocks, 0);
    std::vector<double> sums(blocks, 0.0), sumsAll(blocks, 0.0);
    if (within) within->assign(n, 0);
#pragma omp parallel for schedule(dynamic, 1) if (n > kParallelMin / 8) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        uint32_t hint = kNoFace;
        const size_t end = std::min(n, (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i) {
            const Vec3 p = points[i * stride];
            if (!IsFinite(p)) continue;
            const Vec3 q = Mat4TransformPoint(pose, p);
            ++measured[b];
            const float d2 = mImpl->SquaredDistance(q, search, hint);
            if (whole) sumsAll[b] += d2;
            if (d2 <= bound) {
                ++inliers[b];
                sums[b] += d2;
                if (within) (*within)[i] = 1;
            }
        }
    }
    for (size_t b = 0; b < blocks; ++b) {
        SurfaceFit part;
        part.measured = measured[b];
        part.inliers = inliers[b];
        part.sumSquares = sums[b];
        part.whole = whole;
        part.sumSquaresAll = sumsAll[b];
        fit.Add(part);
    }
    fit.whole = whole;
    if (whole && fit.measured > 0)
        fit.rmsAll = static_cast<float>(std::sqrt(fit.sumSquaresAll / static_cast<double>(fit.measured)));
    // The sample stands for every finite point of the set.
    if (stride > 1) {
        if (finite == 0)
            for (const Vec3& p : points) finite += IsFinite(p);
        fit.represented = finite;
    }
    return fit;
}

SurfaceFit SurfaceFitMeter::Measure(const LMXMeshExt& mesh, float limit, size_t maxSamples, bool whole) const {
    return Measure(mesh.vertices, mesh.GetModelMatrix(), limit, maxSamples, whole);
}

bool HasUsablePoints(const LMXMesh& mesh) {
    Vec3 lo{0, 0, 0}, hi{0, 0, 0};
    size_t finite = 0;
    for (const Vec3& p : mesh.vertices) {
        if (!IsFinite(p)) continue;
        if (finite++ == 0) {
            lo = hi = p;
        } else {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    }
    if (finite < 3) return false;
    const Vec3 d = hi - lo;
    const double diagonal = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    return std::isfinite(diagonal) && diagonal > 0;
}

}  // namespace LMX
