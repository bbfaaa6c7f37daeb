#include "analysis/surface_fit.h"

#include <algorithm>
#include <cmath>

#include "analysis/round_faces.h"
#include "analysis/triangle_bvh.h"
#include "framework/kdtree.h"
#include "framework/mesh_parallel.h"

#include <Eigen/Dense>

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
    // Flags are those of one measure.
    flagLimit = 0.0f, flagged = 0;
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

namespace {

// Interpolated corner normals shorter than this (corners turned more than 120 degrees apart) tell
// no round between them.
constexpr float kLeastLiftedNormal = 0.5f;
// A face stands for a round only where its corners' normals lie within kLeastCornerCosine of each
// other, and the radii its edges tell agree within this share of the lift (a cylinder's and a
// sphere's agree exactly).
constexpr double kRoundAgreement = 0.1;

// A face that stands for a round surface (its corners' normals differ): the corners' normals
// (unit, world) and the radius the corners lie at along them (negative where the surface bows away
// from its normals: a hole). A point of the face lies on the round once carried out along the
// normal interpolated there (SurfaceFitMeter::Impl::Lift).
struct Round {
    Vec3 normals[3];
    float radius = 0.0f;
    float residual = 0.0f;  // how far the round may lie off the surface it stands for (RoundOfFace)
};

// The round a curved face stands for, from its corners (world) and their normals (the mesh's frame,
// turned by `turn`): a cylinder's or a sphere's corners lie at one radius r along their normals
// from its axis or centre, so that (p_i - p_j) . (n_i - n_j) = r |n_i - n_j|^2 along every edge.
// r is fitted over the edges; each corner then stands r back along its normal from a point of the
// axis (the line along n_i x n_j) or the centre, and `residual`, how far those points lie apart
// across the axis, is how far the round may lie off the surface: a corner that does not lie on
// the round (where another solid's face cuts a facet) or a surface that is no cylinder or sphere
// (a cone) leaves them apart. False where the normals tell no round, or the corners lie so far
// apart across the axis (more than kRoundAgreement of the lift) that the faces' own bow stands.
bool RoundOfFace(const Vec3 corners[3], Vec3 na, Vec3 nb, Vec3 nc, const Mat3& turn, Round& round,
                 float& residual) {
    const Vec3 given[3] = {na, nb, nc};
    Eigen::Vector3d n[3], p[3];
    for (int k = 0; k < 3; ++k) {
        const Vec3 turned = Mat3TransformVector(turn, given[k]);
        const float length = std::sqrt(DotOf(turned, turned));
        if (!(length > 0) || !std::isfinite(length)) return false;
        round.normals[k] = turned * (1.0f / length);
        n[k] = Eigen::Vector3d(round.normals[k].x, round.normals[k].y, round.normals[k].z);
        p[k] = Eigen::Vector3d(corners[k].x, corners[k].y, corners[k].z);
    }
    double along = 0, squares = 0, widest = 0;
    Eigen::Vector3d axis = Eigen::Vector3d::Zero();
    for (int k = 0; k < 3; ++k) {
        const int j = (k + 1) % 3;
        if (!(n[k].dot(n[j]) >= kLeastCornerCosine)) return false;
        const Eigen::Vector3d dn = n[j] - n[k];
        along += (p[j] - p[k]).dot(dn), squares += dn.squaredNorm();
        const Eigen::Vector3d across = n[k].cross(n[j]);
        if (across.norm() > widest) widest = across.norm(), axis = across / widest;
    }
    if (!(squares > 0) || !(widest > 0)) return false;
    const double r = along / squares;
    if (!std::isfinite(r) || r == 0) return false;
    round.radius = static_cast<float>(r);
    double apart = 0;
    for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d d = (p[k] - r * n[k]) - (p[(k + 1) % 3] - r * n[(k + 1) % 3]);
        apart = std::max(apart, (d - axis * axis.dot(d)).norm());
    }
    // The lift at the face's middle, where it is largest.
    const double length = ((n[0] + n[1] + n[2]) / 3).norm();
    if (!(length > kLeastLiftedNormal)) return false;
    const double lift = std::fabs(r) * (1 / length - 1);
    residual = static_cast<float>(apart);
    return std::isfinite(residual) && apart <= kRoundAgreement * lift;
}

}  // namespace

struct SurfaceFitMeter::Impl {
    std::unique_ptr<TriangleBvh> surface;  // every fixed face, world coordinates
    std::vector<float> bows;               // FaceBow of each face, in the order of the hierarchy's faces
    // The way each face faces (unit, world; zero where it has no area): its corners' order turned
    // to the side its corners' normals give, where it has them.
    std::vector<Vec3> facings;
    std::vector<float> areas;              // each face's, in the same order
    std::vector<Vec3> samples, sampleFacings;  // an even sample of the faces (FaceSamples)
    std::vector<Vec3> points;              // vertices of fixed meshes without faces, world coordinates
    std::unique_ptr<PointKdTree> pointTree;
    // The faces that stand for a round surface on their own (their corners' normals differ,
    // RoundOfFace), and per face its round or kNoFace: the faces of no fitted surface.
    std::vector<Round> rounds;
    std::vector<uint32_t> roundOf;
    // The rounds whole faces of the tessellation stand for (FitRoundFaces), and per face its
    // surface or kNoRound.
    std::vector<RoundSurface> surfaces;
    std::vector<uint32_t> surfaceOf;

    // A point measured against the surface a hit's face belongs to (MeasureOnSurface).
    struct OnSurface {
        Vec3 point;         // the nearest point of the face's surface
        Vec3 normal;        // the surface's unit normal there, the way the face faces
        float squared = 0;  // q's squared distance from it
        bool onFace = false;  // that point lies on the face (else past its end, or beyond a cut)
    };
    // q measured against the round surface that the face of its hit (the nearest face) belongs to:
    // the round's nearest point where the round's normal line through q crosses a face of that
    // surface (the face of the hit, or the face nearest to where that line meets its plane: one
    // lookup more, near a face's edges only); else, q lies past the face's end or beyond a cut,
    // and the hit's face point carried onto the round along the round's normal stands for it.
    // False where the face belongs to no fitted round (or q lies on its axis or at its centre and
    // the face point on it too).
    bool MeasureOnSurface(Vec3 q, const SurfaceHit& hit, OnSurface& out) const {
        if (hit.face >= surfaceOf.size() || surfaceOf[hit.face] == kNoRound) return false;
        const uint32_t which = surfaceOf[hit.face];
        const RoundSurface& round = surfaces[which];
        const double at[3] = {q.x, q.y, q.z};
        RoundPoint nearest;
        if (NearestOnRound(round, at, nearest) && OverSurface(round, which, nearest, hit)) {
            out.point = ToVec3(nearest.point);
            out.normal = ToVec3(nearest.normal);
            out.squared = static_cast<float>(nearest.offset * nearest.offset);
            out.onFace = true;
            return true;
        }
        // The hit's face point carried onto the round.
        const double from[3] = {hit.point.x, hit.point.y, hit.point.z};
        RoundPoint lifted;
        if (!NearestOnRound(round, from, lifted)) return false;
        out.point = ToVec3(lifted.point);
        out.normal = ToVec3(lifted.normal);
        double squared = 0;
        for (int k = 0; k < 3; ++k) squared += (at[k] - lifted.point[k]) * (at[k] - lifted.point[k]);
        out.squared = static_cast<float>(squared);
        out.onFace = false;
        return true;
    }
    // Whether the round's normal line through its point `nearest` crosses a face of the surface:
    // the hit's face, or else one along that line where the surface's faces lie (from the round in
    // to the depth of its chords).
    bool OverSurface(const RoundSurface& round, uint32_t which, const RoundPoint& nearest, const SurfaceHit& hit) const {
        auto crossed = [&](Vec3 a, Vec3 b, Vec3 c) {
            double meet[3];
            bool crosses = false;
            return NormalLineCrosses(round, nearest, a, b, c, meet, crosses) && crosses;
        };
        Vec3 a, b, c;
        if (!surface->Corners(hit, a, b, c)) return false;
        if (crossed(a, b, c)) return true;
        // The stretch of the line that the surface's faces may cross, a little longer each way
        // for the rounding of their float corners.
        const double reach = 1e-6 * std::abs(round.radius) + 1e-6 * round.depth, sign = round.radius > 0 ? 1 : -1;
        double from[3], to[3];
        for (int k = 0; k < 3; ++k) {
            const double out = sign * nearest.normal[k];
            from[k] = nearest.point[k] + out * reach;
            to[k] = nearest.point[k] - out * (round.depth + reach);
        }
        const float slack = static_cast<float>(reach) + 8 * std::numeric_limits<float>::epsilon() *
                                                            std::max({std::abs(a.x), std::abs(a.y), std::abs(a.z)});
        return surface->AnyAlong(ToVec3(from), ToVec3(to), slack, kNoFace, [&](uint32_t face, Vec3 p, Vec3 q, Vec3 r) {
            return face != hit.face && face < surfaceOf.size() && surfaceOf[face] == which && crossed(p, q, r);
        });
    }
    static Vec3 ToVec3(const double v[3]) {
        return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    }

    // The point of the round a face stands for over the face point s of a hit, and its normal there
    // (unit, on the side the face faces). False for a flat face: s and its face's own normal stand.
    bool Lift(const SurfaceHit& hit, Vec3& s, Vec3& normal) const {
        if (hit.face >= roundOf.size() || roundOf[hit.face] == kNoFace) return false;
        const Round& round = rounds[roundOf[hit.face]];
        Vec3 a, b, c;
        if (!surface->Corners(hit, a, b, c)) return false;
        float w[3];
        if (!Barycentric(hit.point, a, b, c, w)) return false;
        const Vec3 m = round.normals[0] * w[0] + round.normals[1] * w[1] + round.normals[2] * w[2];
        const float length = std::sqrt(DotOf(m, m));
        // Corners' normals so far apart that they nearly cancel tell no surface between them.
        if (!(length > kLeastLiftedNormal) || !std::isfinite(length)) return false;
        // The corners lie at the radius along their normals from the round's axis (or centre): a
        // point of the face lies at the radius times the interpolated normal's length from it,
        // along that normal, and the round at the full radius.
        s = hit.point + m * (round.radius * (1.0f / length - 1.0f));
        normal = m * (1.0f / length);
        return true;
    }
    // Barycentric weights of p (on the face) over its corners; false for a face without area.
    static bool Barycentric(Vec3 p, Vec3 a, Vec3 b, Vec3 c, float w[3]) {
        const Vec3 ab = b - a, ac = c - a, ap = p - a;
        const double d00 = DotOf(ab, ab), d01 = DotOf(ab, ac), d11 = DotOf(ac, ac);
        const double d20 = DotOf(ap, ab), d21 = DotOf(ap, ac);
        const double det = d00 * d11 - d01 * d01;
        if (!(det > 0)) return false;
        const double v = (d11 * d20 - d01 * d21) / det, u = (d00 * d21 - d01 * d20) / det;
        w[0] = static_cast<float>(1 - v - u), w[1] = static_cast<float>(v), w[2] = static_cast<float>(u);
        return true;
    }
    // The squared distance of q from the point s of the round over a hit's face point, where the
    // round faces along n. Over a face's inside, along n: q's face point lies a little aside from
    // where the round's nearest point lies over it (the face's normal is not the round's), which
    // moves the lifted point along the round, not off it.
    static float SquaredFromRound(Vec3 q, Vec3 s, Vec3 n, bool interior) {
        const Vec3 d = q - s;
        if (!interior) return DotOf(d, d);
        const float along = DotOf(d, n);
        return along * along;
    }
    // The same over a hit: against the round surface its face belongs to (MeasureOnSurface), else
    // the round the face stands for on its own (the hit's own where the face is flat).
    float SquaredLifted(Vec3 q, const SurfaceHit& hit) const {
        OnSurface on;
        if (MeasureOnSurface(q, hit, on)) return on.squared;
        Vec3 s, n;
        return Lift(hit, s, n) ? SquaredFromRound(q, s, n, hit.interior) : hit.squaredDistance;
    }
    // rounds: a face that stands for a round is measured against the round (SquaredLifted).
    float SquaredDistance(Vec3 q, float bound, uint32_t& hint, bool rounds) const {
        float best = std::numeric_limits<float>::infinity();
        if (surface) {
            SurfaceHit hit;
            if (surface->Closest(q, hit, bound, hint)) {
                best = rounds ? SquaredLifted(q, hit) : hit.squaredDistance;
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

    // The nearest face point s of q within bound (squared) and the direction a pair pulls along:
    // the face's normal inside a face, the offset to an edge or a corner (unit; the face's normal
    // where q lies on it). False beyond bound.
    // With `way` (unit), only the faces that face within `facing` (a cosine) of it.
    // rounds: a face that stands for a round pairs with the round itself (Lift).
    bool Pair(Vec3 q, float bound, uint32_t& hint, Vec3& s, Vec3& normal, const Vec3* way = nullptr,
              float facing = 0.0f, bool rounds = false) const {
        SurfaceHit hit;
        if (!surface) return false;
        const bool found = way ? surface->Closest(q, hit, bound, hint,
                                                  [&](uint32_t face) {
                                                      return face < facings.size() && DotOf(facings[face], *way) >= facing;
                                                  })
                               : surface->Closest(q, hit, bound, hint);
        if (!found) return false;
        hint = hit.slot;
        s = hit.point;
        // Inside a face, or over the round a face belongs to, the pair pulls along the surface's
        // normal; at an edge or a corner, or past a round face's end, along the offset.
        bool alongOffset = !hit.interior;
        OnSurface on;
        if (rounds && MeasureOnSurface(q, hit, on)) {
            s = on.point, normal = on.normal, alongOffset = !on.onFace;
        } else if (!rounds || !Lift(hit, s, normal)) {
            Vec3 a, b, c;
            surface->Corners(hit, a, b, c);
            normal = CrossOf(b - a, c - a);
        }
        const Vec3 offset = q - s;
        const float length = std::sqrt(DotOf(offset, offset));
        if (alongOffset && length > 0) normal = offset * (1.0f / length);
        const float n = std::sqrt(DotOf(normal, normal));
        if (!(n > 0) || !std::isfinite(n)) return false;
        normal = normal * (1.0f / n);
        return true;
    }
};

SurfaceFitMeter::SurfaceFitMeter(const std::vector<const LMXMeshExt*>& fixed) : mImpl(std::make_unique<Impl>()) {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    std::vector<uint32_t> roundOfFace;
    for (const LMXMeshExt* mesh : fixed) {
        if (!mesh || mesh->vertices.empty()) continue;
        const Mat4 m = mesh->GetModelMatrix();
        if (mesh->HasFaces()) {
            const size_t base = vertices.size();
            vertices.insert(vertices.end(), mesh->vertices.begin(), mesh->vertices.end());
            TransformPoints(vertices, m, base);
            FitRoundFaces(*mesh, mImpl->surfaces, roundOfFace);
            for (size_t face = 0; face < mesh->faces.size(); ++face) {
                const Face& f = mesh->faces[face];
                if (f[0] >= mesh->vertices.size() || f[1] >= mesh->vertices.size() || f[2] >= mesh->vertices.size())
                    continue;
                mImpl->surfaceOf.push_back(roundOfFace[face]);
                faces.push_back({static_cast<uint32_t>(f[0] + base), static_cast<uint32_t>(f[1] + base),
                                 static_cast<uint32_t>(f[2] + base)});
                // Angles and lengths are the same in the mesh's frame as in the world's.
                const bool normals = mesh->normals.size() == mesh->vertices.size();
                {
                    const Vec3 a = vertices[f[0] + base], b = vertices[f[1] + base], c = vertices[f[2] + base];
                    Vec3 facing = CrossOf(b - a, c - a);
                    if (normals) {
                        const Vec3 sum = Mat3TransformVector(Mat4UpperLeft(m), mesh->normals[f[0]] + mesh->normals[f[1]] +
                                                                                   mesh->normals[f[2]]);
                        if (DotOf(facing, sum) < 0) facing = facing * -1.0f;
                    }
                    const float length = std::sqrt(DotOf(facing, facing));
                    mImpl->facings.push_back(length > 0 && std::isfinite(length) ? facing * (1.0f / length) : Vec3{0, 0, 0});
                    mImpl->areas.push_back(std::isfinite(length) ? length / 2 : 0.0f);
                }
                const float bow = normals ? FaceBow(mesh->vertices[f[0]], mesh->vertices[f[1]], mesh->vertices[f[2]],
                                                    mesh->normals[f[0]], mesh->normals[f[1]], mesh->normals[f[2]])
                                          : std::numeric_limits<float>::infinity();
                mImpl->bows.push_back(bow);
                mImpl->roundOf.push_back(kNoFace);
                if (bow > 0 && std::isfinite(bow) && roundOfFace[face] == kNoRound) {
                    const Vec3 corners[3] = {vertices[f[0] + base], vertices[f[1] + base], vertices[f[2] + base]};
                    Round round;
                    float residual = 0.0f;
                    if (RoundOfFace(corners, mesh->normals[f[0]], mesh->normals[f[1]], mesh->normals[f[2]],
                                    Mat4UpperLeft(m), round, residual)) {
                        mImpl->roundOf.back() = static_cast<uint32_t>(mImpl->rounds.size());
                        round.residual = residual;
                        mImpl->rounds.push_back(round);
                    }
                }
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
    // An even sample of the faces by area: each face takes its share of kFaceSamples (the rest
    // carried to the next face), its points spread over it along a low-discrepancy sequence.
    if (mImpl->surface) {
        double total = 0;
        for (float a : mImpl->areas) total += std::isfinite(a) ? double(a) : 0.0;
        double carry = 0;
        for (size_t k = 0; k < faces.size() && k < mImpl->areas.size() && total > 0; ++k) {
            carry += double(mImpl->areas[k]) / total * double(kFaceSamples);
            if (!(DotOf(mImpl->facings[k], mImpl->facings[k]) > 0)) continue;
            const Vec3 a = vertices[faces[k][0]], b = vertices[faces[k][1]], c = vertices[faces[k][2]];
            for (int j = 0; carry >= 1; ++j, carry -= 1) {
                // The j-th point of a 2-D Halton sequence (bases 2 and 3), folded into the triangle.
                float u = 0, v = 0;
                for (float f = 0.5f, i = float(j + 1); i > 0; f *= 0.5f, i = std::floor(i / 2)) u += f * std::fmod(i, 2.0f);
                for (float f = 1.0f / 3, i = float(j + 1); i > 0; f /= 3, i = std::floor(i / 3)) v += f * std::fmod(i, 3.0f);
                if (u + v > 1) u = 1 - u, v = 1 - v;
                mImpl->samples.push_back(a + (b - a) * u + (c - a) * v);
                mImpl->sampleFacings.push_back(mImpl->facings[k]);
            }
        }
    }
    mImpl->points.erase(std::remove_if(mImpl->points.begin(), mImpl->points.end(),
                                       [](Vec3 p) { return !IsFinite(p); }),
                        mImpl->points.end());
    if (!mImpl->points.empty()) mImpl->pointTree = std::make_unique<PointKdTree>(mImpl->points);
}

SurfaceFitMeter::~SurfaceFitMeter() = default;

bool SurfaceFitMeter::Empty() const { return !mImpl->surface && !mImpl->pointTree; }

bool SurfaceFitMeter::HasFaces() const { return mImpl->surface != nullptr; }

const std::vector<RoundSurface>& SurfaceFitMeter::RoundSurfaces() const { return mImpl->surfaces; }

const std::vector<Vec3>& SurfaceFitMeter::FaceFacings() const { return mImpl->facings; }

const std::vector<float>& SurfaceFitMeter::FaceAreas() const { return mImpl->areas; }

void SurfaceFitMeter::FaceSamples(const std::vector<Vec3>*& points, const std::vector<Vec3>*& facings) const {
    points = &mImpl->samples;
    facings = &mImpl->sampleFacings;
}

SurfaceFit SurfaceFitMeter::Measure(const std::vector<Vec3>& points, const Mat4& pose, float limit,
                                    size_t maxSamples, bool whole, std::vector<uint8_t>* within,
                                    uint64_t finite, float flagLimit, bool rounds) const {
    SurfaceFit fit;
    fit.limit = limit;
    if (within) within->clear();
    if (points.empty() || Empty()) return fit;
    const size_t stride = SampleStride(points.size(), maxSamples);
    const size_t n = (points.size() + stride - 1) / stride;
    const bool bounded = limit > 0 && std::isfinite(limit);
    const float bound = bounded ? limit * limit : std::numeric_limits<float>::infinity();
    const bool flagged = flagLimit > 0 && std::isfinite(flagLimit);
    const float flagBound = flagged ? flagLimit * flagLimit : bound;
    const float search = whole ? std::numeric_limits<float>::infinity() : std::max(bound, flagBound);
    // Per block: measured, inliers, sums of squares; added in block order afterwards.
    const size_t blocks = BlockCount(n);
    std::vector<uint64_t> measured(blocks, 0), inliers(blocks, 0), flags(blocks, 0);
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
            const float d2 = mImpl->SquaredDistance(q, search, hint, rounds);
            if (whole) sumsAll[b] += d2;
            if (d2 <= bound) {
                ++inliers[b];
                sums[b] += d2;
            }
            if (d2 <= flagBound) {
                if (within) (*within)[i] = 1;
                ++flags[b];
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
    if (flagged) {
        fit.flagLimit = flagLimit;
        for (size_t b = 0; b < blocks; ++b) fit.flagged += flags[b];
    }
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

namespace {

// Points of a block of Converge's sample: small, so that a sample of a few thousand points is
// spread over the threads, and summed in block order whatever their number.
constexpr size_t kConvergeBlock = 256;

// The normal equations of one step: the upper triangle of J^T J and J^T r (unknowns: the turn
// times the sample's radius, then the move), and the pairs.
struct StepSums {
    double m[21] = {}, g[6] = {};
    // The squared offsets along the pairs' normals, each at most the band's square (a point
    // beyond the band counts that much).
    double misfit = 0;
    uint64_t pairs = 0;
    void AddRow(const double j[6], double r) {
        int t = 0;
        for (int a = 0; a < 6; ++a) {
            for (int b = a; b < 6; ++b) m[t++] += j[a] * j[b];
            g[a] += j[a] * r;
        }
    }
    void Add(const StepSums& o) {
        for (int i = 0; i < 21; ++i) m[i] += o.m[i];
        for (int i = 0; i < 6; ++i) g[i] += o.g[i];
        misfit += o.misfit;
        pairs += o.pairs;
    }
};

}  // namespace

Mat4 SurfaceFitMeter::Converge(const std::vector<Vec3>& points, const Mat4& pose, float band, float precision,
                               size_t maxSamples, const std::vector<Vec3>* normals, float facing, bool rounds) const {
    if (points.empty() || !mImpl->surface || !(band > 0) || !std::isfinite(band)) return pose;
    // The sampled points, and their own normals (unit; zero where a point has none to go by).
    const bool withNormals = normals && normals->size() == points.size();
    std::vector<Vec3> sample, ways;
    ForEachEvenSample(points, maxSamples, [&](size_t i) {
        sample.push_back(points[i]);
        if (!withNormals) return;
        const Vec3 n = (*normals)[i];
        const float length = std::sqrt(DotOf(n, n));
        ways.push_back(length > 0 && std::isfinite(length) ? n * (1.0f / length) : Vec3{0, 0, 0});
    });
    if (sample.size() < 3) return pose;
    // The pose in double: world = R p + t.
    Eigen::Matrix3d r;
    Eigen::Vector3d t;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) r(row, col) = pose[row + 4 * col];
        t(row) = pose[12 + row];
    }
    // The turn is taken about the sample's centroid in the starting pose, scaled by its RMS radius,
    // so that the six unknowns are alike in size.
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (const Vec3& p : sample) centre += r * Eigen::Vector3d(p.x, p.y, p.z) + t;
    centre /= static_cast<double>(sample.size());
    double radius = 0;
    for (const Vec3& p : sample) radius += (r * Eigen::Vector3d(p.x, p.y, p.z) + t - centre).squaredNorm();
    radius = std::sqrt(radius / static_cast<double>(sample.size()));
    if (!(radius > 0) || !std::isfinite(radius)) return pose;
    const size_t blocks = (sample.size() + kConvergeBlock - 1) / kConvergeBlock;
    std::vector<StepSums> parts(blocks);
    const float bound = band * band;
    // The pairs of the sample's points in a pose (with their rows where `rows`), summed by blocks
    // in order whatever the number of threads.
    auto pass = [&](const Eigen::Matrix3d& pr, const Eigen::Vector3d& pt, bool rows) {
#pragma omp parallel for schedule(dynamic, 1) if (sample.size() > kParallelMin / 8) num_threads(::LMX::detail::ThreadCount())
        for (size_t b = 0; b < blocks; ++b) {
            StepSums& sums = parts[b];
            sums = StepSums{};
            uint32_t hint = kNoFace;
            const size_t end = std::min(sample.size(), (b + 1) * kConvergeBlock);
            for (size_t i = b * kConvergeBlock; i < end; ++i) {
                const Eigen::Vector3d w = pr * Eigen::Vector3d(sample[i].x, sample[i].y, sample[i].z) + pt;
                const Vec3 q{static_cast<float>(w.x()), static_cast<float>(w.y()), static_cast<float>(w.z())};
                Vec3 s, n, way{0, 0, 0};
                if (!ways.empty()) {
                    const Eigen::Vector3d turned = pr * Eigen::Vector3d(ways[i].x, ways[i].y, ways[i].z);
                    way = {static_cast<float>(turned.x()), static_cast<float>(turned.y()), static_cast<float>(turned.z())};
                }
                const bool facingWay = DotOf(way, way) > 0;
                if (!mImpl->Pair(q, bound, hint, s, n, facingWay ? &way : nullptr, facing, rounds)) {
                    sums.misfit += bound;
                    continue;
                }
                const Eigen::Vector3d offset = w - Eigen::Vector3d(s.x, s.y, s.z), direction(n.x, n.y, n.z);
                const double along = offset.dot(direction);
                sums.misfit += std::min(along * along, static_cast<double>(bound));
                ++sums.pairs;
                if (!rows) continue;
                const Eigen::Vector3d arm = (w - centre) / radius, turn = arm.cross(direction);
                // The row of the pair: d(offset . n) for a turn (times the radius) and a move.
                const double j[6] = {turn.x(), turn.y(), turn.z(), direction.x(), direction.y(), direction.z()};
                sums.AddRow(j, along);
            }
        }
        StepSums all;
        for (const StepSums& part : parts) all.Add(part);
        return all;
    };
    // The pose moved by a step (turn times the radius, move) about the centre.
    auto stepped = [&](const Eigen::Matrix<double, 6, 1>& step, Eigen::Matrix3d& pr, Eigen::Vector3d& pt) {
        const Eigen::Vector3d omega = step.head<3>() / radius;
        const double angle = omega.norm();
        const Eigen::Matrix3d turn =
            angle > 0 ? Eigen::AngleAxisd(angle, omega / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
        pr = turn * r;
        pt = turn * (t - centre) + centre + step.tail<3>();
    };
    bool moved = false;
    Eigen::Matrix<double, 6, 1> last = Eigen::Matrix<double, 6, 1>::Zero();
    for (int iteration = 0; iteration < kConvergeIterations; ++iteration) {
        const StepSums all = pass(r, t, true);
        if (all.pairs < 3) break;
        Eigen::Matrix<double, 6, 6> m;
        Eigen::Matrix<double, 6, 1> g;
        int k = 0;
        for (int a = 0; a < 6; ++a) {
            for (int b = a; b < 6; ++b) m(a, b) = m(b, a) = all.m[k++];
            g(a) = all.g[a];
        }
        // Least squares over the directions the pairs hold: those whose weight is a vanishing
        // share of the strongest are left as they are.
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> eigen(m);
        const double strongest = eigen.eigenvalues().maxCoeff();
        if (!(strongest > 0)) break;
        Eigen::Matrix<double, 6, 1> x = Eigen::Matrix<double, 6, 1>::Zero();
        for (int e = 0; e < 6; ++e) {
            const double value = eigen.eigenvalues()(e);
            if (value > 1e-9 * strongest) {
                const Eigen::Matrix<double, 6, 1> v = eigen.eigenvectors().col(e);
                x -= v * (v.dot(g) / value);
            }
        }
        if (!x.allFinite()) break;
        // A direction that few points hold against many whose pairs slide along their faces (a
        // round part's turn about its axis, held by a key's few points against the facets of its
        // round faces) is taken in a run of steps that shrink by little, each a share q of the
        // last along it: the rest of that run, q / (1 - q) times the step along it, is taken at
        // once where that brings the points closer to the faces.
        Eigen::Matrix3d nextR;
        Eigen::Vector3d nextT;
        stepped(x, nextR, nextT);
        const double lastLength = last.squaredNorm();
        const double q = lastLength > 0 ? x.dot(last) / lastLength : 0.0;
        if (q > 0 && q < 1) {
            const Eigen::Matrix<double, 6, 1> rest = last * (q * q / (1 - q));
            Eigen::Matrix3d farR;
            Eigen::Vector3d farT;
            stepped(x + rest, farR, farT);
            if (pass(farR, farT, false).misfit < pass(nextR, nextT, false).misfit) nextR = farR, nextT = farT;
        }
        last = x;
        r = nextR;
        t = nextT;
        moved = true;
        // The distance still to go: the step, or the run it is a share of.
        const double length = x.head<3>().norm() + x.tail<3>().norm();
        if ((q > 0 && q < 1 ? length / (1 - q) : length) <= precision && iteration > 0) break;
    }
    if (!moved) return pose;
    // Back to single precision, the rotation orthonormal.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(r, Eigen::ComputeFullU | Eigen::ComputeFullV);
    r = svd.matrixU() * svd.matrixV().transpose();
    Mat4 out = pose;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) out[row + 4 * col] = static_cast<float>(r(row, col));
        out[12 + row] = static_cast<float>(t(row));
    }
    return out;
}

void SurfaceFitMeter::Distances(const std::vector<Vec3>& points, const Mat4& pose, float limit, size_t maxSamples,
                                std::vector<PointDistance>& out, bool rounds, const std::vector<Vec3>* normals,
                                float facing) const {
    out.clear();
    if (points.empty() || Empty()) return;
    const bool withNormals = normals && normals->size() == points.size();
    const Mat3 turn = Mat4UpperLeft(pose);
    const size_t stride = SampleStride(points.size(), maxSamples);
    const size_t n = (points.size() + stride - 1) / stride;
    const float bound = limit > 0 && std::isfinite(limit) ? limit * limit : std::numeric_limits<float>::infinity();
    out.assign(n, PointDistance{});
    const size_t blocks = BlockCount(n);
#pragma omp parallel for schedule(dynamic, 1) if (n > kParallelMin / 8) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        uint32_t hint = kNoFace;
        const size_t end = std::min(n, (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i) {
            const Vec3 p = points[i * stride];
            if (!IsFinite(p)) continue;
            const Vec3 q = Mat4TransformPoint(pose, p);
            PointDistance& d = out[i];
            Vec3 way{0, 0, 0};
            if (withNormals) {
                const Vec3 n = Mat3TransformVector(turn, (*normals)[i * stride]);
                const float length = std::sqrt(DotOf(n, n));
                if (length > 0 && std::isfinite(length)) way = n * (1.0f / length);
            }
            const bool facingWay = DotOf(way, way) > 0;
            if (mImpl->surface) {
                SurfaceHit hit;
                const bool found = facingWay ? mImpl->surface->Closest(q, hit, bound, hint,
                                                                       [&](uint32_t face) {
                                                                           return face < mImpl->facings.size() &&
                                                                                  DotOf(mImpl->facings[face], way) >= facing;
                                                                       })
                                             : mImpl->surface->Closest(q, hit, bound, hint);
                if (found) {
                    hint = hit.slot;
                    // A face of a round surface is measured against that surface (exactly: no bow
                    // over the face; past its end, an edge's own); a face that stands for a round
                    // on its own against that round, which faces there the way its normal
                    // interpolated from the corners' does.
                    Impl::OnSurface on;
                    Vec3 s, normal;
                    const bool fitted = rounds && mImpl->MeasureOnSurface(q, hit, on);
                    const bool round = fitted || (rounds && mImpl->Lift(hit, s, normal));
                    d.distance = std::sqrt(fitted  ? on.squared
                                           : round ? Impl::SquaredFromRound(q, s, normal, hit.interior)
                                                   : hit.squaredDistance);
                    // Beyond a face's edge the surface may pass outside its chord (a round cap's rim
                    // outside the polygon that stands for it): only a face's inside has its own bow.
                    d.bow = fitted && on.onFace ? 0.0f
                            : fitted || !hit.interior || hit.face >= mImpl->bows.size()
                                ? std::numeric_limits<float>::infinity()
                            : round ? mImpl->rounds[mImpl->roundOf[hit.face]].residual
                                    : mImpl->bows[hit.face];
                    if (fitted) d.facing = on.normal;
                    else if (round) d.facing = DotOf(normal, mImpl->facings[hit.face]) < 0 ? normal * -1.0f : normal;
                    else if (hit.face < mImpl->facings.size()) d.facing = mImpl->facings[hit.face];
                    // Between faces of one round surface (over a seam), the point lies over the face.
                    d.inside = hit.interior || (fitted && on.onFace);
                    d.round = round;
                    d.under = DotOf(q - hit.point, d.facing) < 0;
                }
            }
            if (mImpl->pointTree) {
                uint32_t index = 0;
                float d2 = 0;
                const float reach = std::min(bound, d.distance * d.distance);
                if ((std::isinf(reach) ? mImpl->pointTree->Nearest(q, index, d2)
                                       : mImpl->pointTree->NearestWithin(q, reach, index, d2)) &&
                    d2 <= bound && std::sqrt(d2) < d.distance) {
                    d.distance = std::sqrt(d2);
                    d.bow = 0.0f;
                    d.facing = Vec3{0, 0, 0};
                    d.inside = false;
                    d.round = false;
                    d.under = false;
                }
            }
        }
    }
}

float FaceBow(Vec3 a, Vec3 b, Vec3 c, Vec3 na, Vec3 nb, Vec3 nc) {
    const Vec3 corners[3] = {a, b, c}, normals[3] = {na, nb, nc};
    float bow = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const Vec3 p = corners[k], q = corners[(k + 1) % 3], m = normals[k], n = normals[(k + 1) % 3];
        const float lm = std::sqrt(DotOf(m, m)), ln = std::sqrt(DotOf(n, n));
        if (!(lm > 0) || !(ln > 0) || !std::isfinite(lm) || !std::isfinite(ln))
            return std::numeric_limits<float>::infinity();
        const float cosine = std::clamp(DotOf(m, n) / (lm * ln), -1.0f, 1.0f);
        const float turn = std::acos(cosine);
        const Vec3 edge = q - p;
        bow = std::max(bow, std::sqrt(DotOf(edge, edge)) / 2 * std::tan(turn / 4));
    }
    return std::isfinite(bow) ? bow : std::numeric_limits<float>::infinity();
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
