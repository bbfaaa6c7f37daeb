#include "analysis/round_faces.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "framework/mesh_parallel.h"

#include <Eigen/Dense>

namespace LMX {

namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

// How far a vertex's normal may point off its offset from the axis or the centre, and a
// cylinder's normals off square to its axis (radians): the normals a tessellation gives are the
// surface's own, to float precision.
constexpr double kNormalTolerance = 1e-4;
// The normals of a round turn by more than this over it (radians); less is a flat face.
constexpr double kLeastTurn = 1e-3;
// How deep inside its round a chord's point lies at most, as a share of the radius: a chord
// turning as far as kLeastCornerCosine allows, 1 - cos(turn / 2).
const double kDeepestChord = 1 - std::sqrt((1 + double(kLeastCornerCosine)) / 2);
// Float positions are known to this many units in their last place.
constexpr double kPositionUlps = 8;

double Largest(const Vector3d& v) { return v.cwiseAbs().maxCoeff(); }

// One surface of a mesh in the mesh's frame, about its centroid: positions (double) and unit
// normals of its vertices.
struct Patch {
    std::vector<Vector3d> p, n;
    Vector3d centroid = Vector3d::Zero();
    double slack = 0;  // how far a float position may lie off where it stands for
};

// The point c square to every normal line p_i + s n_i in the least-squares sense, in 2 or 3
// dimensions; false where the lines are (nearly) parallel.
template <int D>
bool NearestToLines(const std::vector<Eigen::Matrix<double, D, 1>>& p, const std::vector<Eigen::Matrix<double, D, 1>>& n,
                    Eigen::Matrix<double, D, 1>& c) {
    using Mat = Eigen::Matrix<double, D, D>;
    Mat a = Mat::Zero();
    Eigen::Matrix<double, D, 1> b = Eigen::Matrix<double, D, 1>::Zero();
    for (size_t i = 0; i < p.size(); ++i) {
        const Mat across = Mat::Identity() - n[i] * n[i].transpose();
        a += across;
        b += across * p[i];
    }
    const Eigen::SelfAdjointEigenSolver<Mat> eigen(a);
    const double least = eigen.eigenvalues().minCoeff(), most = eigen.eigenvalues().maxCoeff();
    if (!(least > 1e-12 * most)) return false;
    c = eigen.eigenvectors() * (eigen.eigenvalues().cwiseInverse().asDiagonal() * (eigen.eigenvectors().transpose() * b));
    return c.allFinite();
}

// The least-squares c and r of p_i = c + r n_i over the chosen points; false where the normals do
// not span enough to tell them.
template <int D>
bool FitAlongNormals(const std::vector<Eigen::Matrix<double, D, 1>>& p, const std::vector<Eigen::Matrix<double, D, 1>>& n,
                     const std::vector<uint32_t>& chosen, Eigen::Matrix<double, D, 1>& c, double& r) {
    using Mat = Eigen::Matrix<double, D + 1, D + 1>;
    Mat m = Mat::Zero();
    Eigen::Matrix<double, D + 1, 1> g = Eigen::Matrix<double, D + 1, 1>::Zero();
    for (uint32_t i : chosen) {
        for (int k = 0; k < D; ++k) {
            Eigen::Matrix<double, D + 1, 1> row = Eigen::Matrix<double, D + 1, 1>::Zero();
            row(k) = 1;
            row(D) = n[i](k);
            m += row * row.transpose();
            g += row * p[i](k);
        }
    }
    const Eigen::SelfAdjointEigenSolver<Mat> eigen(m);
    const double least = eigen.eigenvalues().minCoeff(), most = eigen.eigenvalues().maxCoeff();
    if (!(least > 1e-10 * most)) return false;
    const Eigen::Matrix<double, D + 1, 1> x =
        eigen.eigenvectors() * (eigen.eigenvalues().cwiseInverse().asDiagonal() * (eigen.eigenvectors().transpose() * g));
    if (!x.allFinite()) return false;
    c = x.template head<D>();
    r = x(D);
    return true;
}

// Whether the points lie on the round of centre c and signed radius r (2 dimensions: a
// cylinder's section; 3: a sphere) as a tessellation's vertices do: each normal along the point's
// offset from the centre, on the radius's side, and the point at the radius or inside it by no
// more than the deepest chord.
template <int D>
bool Holds(const std::vector<Eigen::Matrix<double, D, 1>>& p, const std::vector<Eigen::Matrix<double, D, 1>>& n,
           const Eigen::Matrix<double, D, 1>& c, double r, double slack) {
    const double magnitude = std::abs(r);
    if (!(magnitude > 0) || !std::isfinite(magnitude)) return false;
    for (size_t i = 0; i < p.size(); ++i) {
        const Eigen::Matrix<double, D, 1> offset = p[i] - c;
        const double along = offset.dot(n[i]);
        if ((along > 0) != (r > 0)) return false;
        const double across = (offset - along * n[i]).norm(), depth = magnitude - std::abs(along);
        if (across > kNormalTolerance * std::abs(along) + 4 * slack) return false;
        if (depth < -(4 * slack + 1e-7 * magnitude) || depth > kDeepestChord * magnitude + 4 * slack) return false;
    }
    return true;
}

// Centre and signed radius of the round through the points along their normals (2 dimensions: a
// cylinder's section; 3: a sphere), then checked against every point: false where they are no
// such round. The centre is first where the normal lines meet; then centre and radius are
// refitted on the points farthest along their normals (those of a cut face's chords lie inside),
// which must tell them on their own.
template <int D>
bool FitRound(const std::vector<Eigen::Matrix<double, D, 1>>& p, const std::vector<Eigen::Matrix<double, D, 1>>& n,
              double slack, Eigen::Matrix<double, D, 1>& c, double& r) {
    if (!NearestToLines<D>(p, n, c)) return false;
    std::vector<uint32_t> outer;
    double radius = 0;
    for (int round = 0; round < 3; ++round) {
        // Every point lies along its normal on one side of the centre.
        double farthest = 0, sign = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            const double along = (p[i] - c).dot(n[i]);
            if (!(along != 0) || (sign != 0 && (along > 0) != (sign > 0))) return false;
            sign = along > 0 ? 1 : -1;
            farthest = std::max(farthest, std::abs(along));
        }
        const double band = 4 * slack + 1e-7 * farthest;
        outer.clear();
        for (size_t i = 0; i < p.size(); ++i)
            if (std::abs((p[i] - c).dot(n[i])) >= farthest - band) outer.push_back(static_cast<uint32_t>(i));
        Eigen::Matrix<double, D, 1> refit;
        double refitRadius = 0;
        // The points on the round tell it on their own (a cone's apex, the one point its sides'
        // normal lines meet at as far as it, tells no sphere).
        if (!FitAlongNormals<D>(p, n, outer, refit, refitRadius) || !((refitRadius > 0) == (sign > 0))) return false;
        const bool settled = (refit - c).norm() <= slack;
        c = refit, radius = refitRadius;
        if (settled) break;
    }
    if (!Holds<D>(p, n, c, radius, slack)) return false;
    r = radius;
    return true;
}

// A cylinder's section square to its axis: the patch's points (about centre) and unit normals in
// the plane of u and v; false where some normal points off that plane.
bool Section(const Patch& patch, const Vector3d& centre, const Vector3d& axis, std::vector<Vector2d>& p,
             std::vector<Vector2d>& n) {
    const Vector3d u = axis.unitOrthogonal(), v = axis.cross(u);
    p.resize(patch.p.size());
    n.resize(patch.p.size());
    for (size_t i = 0; i < patch.p.size(); ++i) {
        if (!(std::abs(patch.n[i].dot(axis)) <= kNormalTolerance)) return false;
        const Vector3d q = patch.p[i] - centre;
        p[i] = Vector2d(q.dot(u), q.dot(v));
        n[i] = Vector2d(patch.n[i].dot(u), patch.n[i].dot(v)).normalized();
    }
    return true;
}

// Whether the patch lies on a round fitted in the mesh's frame (a piece of a face too small to
// tell its round on its own).
bool PatchOn(const Patch& patch, const RoundSurface& round) {
    const Vector3d centre = Vector3d(round.centre[0], round.centre[1], round.centre[2]) - patch.centroid;
    if (round.kind == RoundSurface::Sphere) return Holds<3>(patch.p, patch.n, centre, round.radius, patch.slack);
    std::vector<Vector2d> p, n;
    return Section(patch, centre, Vector3d(round.axis[0], round.axis[1], round.axis[2]), p, n) &&
           Holds<2>(p, n, Vector2d::Zero(), round.radius, patch.slack);
}

// The round one surface of a mesh stands for, in the mesh's frame; false where it is none.
bool FitPatch(const Patch& patch, RoundSurface& out) {
    const size_t count = patch.p.size();
    if (count < 3) return false;
    // Normals all alike (within kLeastTurn of the first) tell a flat face.
    double least = 1;
    for (const Vector3d& n : patch.n) least = std::min(least, n.dot(patch.n[0]));
    if (!(least < std::cos(kLeastTurn))) return false;
    Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
    for (const Vector3d& n : patch.n) spread += n * n.transpose();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(spread);
    const Vector3d axis = eigen.eigenvectors().col(0).normalized();
    double axial = 0;
    for (const Vector3d& n : patch.n) axial = std::max(axial, std::abs(n.dot(axis)));
    std::vector<Vector2d> p, n;
    if (axial <= kNormalTolerance && Section(patch, Vector3d::Zero(), axis, p, n)) {
        // A cylinder: its section square to the axis.
        Vector2d c;
        double r = 0;
        if (!FitRound<2>(p, n, patch.slack, c, r)) return false;
        out.kind = RoundSurface::Cylinder;
        const Vector3d u = axis.unitOrthogonal(), v = axis.cross(u);
        const Vector3d centre = patch.centroid + c.x() * u + c.y() * v;
        for (int k = 0; k < 3; ++k) out.centre[k] = centre(k), out.axis[k] = axis(k);
        out.radius = r;
        return true;
    }
    Vector3d c;
    double r = 0;
    if (!FitRound<3>(patch.p, patch.n, patch.slack, c, r)) return false;
    out.kind = RoundSurface::Sphere;
    const Vector3d centre = patch.centroid + c;
    for (int k = 0; k < 3; ++k) out.centre[k] = centre(k);
    out.radius = r;
    return true;
}

uint32_t Root(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

void Unite(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    a = Root(parent, a), b = Root(parent, b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

Vector3d ToVector(const double v[3]) { return Vector3d(v[0], v[1], v[2]); }

// Whether two rounds of one mesh are the same surface, to `tolerance` (a length).
bool SameRound(const RoundSurface& a, const RoundSurface& b, double tolerance) {
    if (a.kind != b.kind || (a.radius > 0) != (b.radius > 0) || !(std::abs(a.radius - b.radius) <= tolerance)) return false;
    const Vector3d offset = ToVector(b.centre) - ToVector(a.centre);
    if (a.kind == RoundSurface::Sphere) return offset.norm() <= tolerance;
    const Vector3d axis = ToVector(a.axis);
    return axis.cross(ToVector(b.axis)).norm() <= kNormalTolerance && (offset - offset.dot(axis) * axis).norm() <= tolerance;
}

// The surface of a mesh made of the vertices listed, about their centroid; false where some
// vertex is not finite.
bool MakePatch(const LMXMeshExt& mesh, const uint32_t* vertices, size_t count, Patch& patch) {
    double largest = 0;
    for (size_t i = 0; i < count; ++i) {
        const Vec3 v = mesh.vertices[vertices[i]];
        const Vector3d p(v.x, v.y, v.z);
        if (!p.allFinite()) return false;
        patch.centroid += p;
        largest = std::max(largest, Largest(p));
    }
    if (count == 0) return false;
    patch.centroid /= static_cast<double>(count);
    patch.slack = kPositionUlps * FLT_EPSILON * largest;
    for (size_t i = 0; i < count; ++i) {
        const Vec3 v = mesh.vertices[vertices[i]], n = mesh.normals[vertices[i]];
        patch.p.push_back(Vector3d(v.x, v.y, v.z) - patch.centroid);
        patch.n.push_back(Vector3d(n.x, n.y, n.z).normalized());
    }
    return true;
}

// A round of the mesh's frame placed as the mesh is.
RoundSurface Placed(const RoundSurface& local, const Mat4& placement) {
    RoundSurface world = local;
    for (int k = 0; k < 3; ++k) {
        world.centre[k] = placement[12 + k];
        world.axis[k] = 0;
        for (int j = 0; j < 3; ++j) {
            world.centre[k] += double(placement[4 * j + k]) * local.centre[j];
            world.axis[k] += double(placement[4 * j + k]) * local.axis[j];
        }
    }
    const Vector3d axis = ToVector(world.axis).normalized();
    for (int k = 0; k < 3; ++k) world.axis[k] = axis(k);
    return world;
}

}  // namespace

void FitRoundFaces(const LMXMeshExt& mesh, std::vector<RoundSurface>& rounds, std::vector<uint32_t>& roundOf) {
    roundOf.assign(mesh.faces.size(), kNoRound);
    const size_t vertexCount = mesh.vertices.size();
    if (!mesh.HasFaces() || mesh.normals.size() != vertexCount || vertexCount >= kNoRound) return;
    auto usable = [&](const Face& f) { return f[0] < vertexCount && f[1] < vertexCount && f[2] < vertexCount; };

    // The surfaces: faces connected over shared vertices, numbered in the order of their first face.
    std::vector<uint32_t> parent(vertexCount);
    std::iota(parent.begin(), parent.end(), 0u);
    for (const Face& f : mesh.faces)
        if (usable(f)) Unite(parent, f[0], f[1]), Unite(parent, f[1], f[2]);
    std::vector<uint32_t> surfaceOfRoot(vertexCount, kNoRound), surfaceOfFace(mesh.faces.size(), kNoRound);
    uint32_t surfaces = 0;
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        if (!usable(mesh.faces[i])) continue;
        uint32_t& s = surfaceOfRoot[Root(parent, mesh.faces[i][0])];
        if (s == kNoRound) s = surfaces++;
        surfaceOfFace[i] = s;
    }
    if (surfaces == 0) return;
    // Each surface's vertices, listed by surface.
    std::vector<uint32_t> start(surfaces + 1, 0), members;
    std::vector<uint8_t> used(vertexCount, 0);
    for (size_t i = 0; i < mesh.faces.size(); ++i)
        if (surfaceOfFace[i] != kNoRound)
            for (uint32_t v : mesh.faces[i]) used[v] = 1;
    for (size_t v = 0; v < vertexCount; ++v)
        if (used[v]) ++start[surfaceOfRoot[Root(parent, static_cast<uint32_t>(v))] + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    members.resize(start.back());
    {
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (size_t v = 0; v < vertexCount; ++v)
            if (used[v]) members[next[surfaceOfRoot[Root(parent, static_cast<uint32_t>(v))]]++] = static_cast<uint32_t>(v);
    }
    // A facet whose corners' normals turn too far apart spoils its surface.
    std::vector<uint8_t> spoilt(surfaces, 0);
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        if (surfaceOfFace[i] == kNoRound) continue;
        const Face& f = mesh.faces[i];
        for (int k = 0; k < 3; ++k) {
            const Vec3 a = mesh.normals[f[k]], b = mesh.normals[f[(k + 1) % 3]];
            const double la = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
            const double lb = std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z);
            const double dot = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
            if (!(dot >= kLeastCornerCosine * la * lb) || !(la > 0) || !(lb > 0)) spoilt[surfaceOfFace[i]] = 1;
        }
    }

    // Each surface fitted in the mesh's frame, then placed as the mesh is.
    std::vector<RoundSurface> local(surfaces), fitted(surfaces);
    std::vector<uint8_t> found(surfaces, 0);
    const Mat4 placement = mesh.GetModelMatrix();
#pragma omp parallel for schedule(dynamic, 16) if (mesh.faces.size() > detail::kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (uint32_t s = 0; s < surfaces; ++s) {
        Patch patch;
        if (spoilt[s] || !MakePatch(mesh, members.data() + start[s], start[s + 1] - start[s], patch) ||
            !FitPatch(patch, local[s]))
            continue;
        fitted[s] = Placed(local[s], placement);
        found[s] = 1;
    }

    // Rounds that are the same surface (pieces of one face) become one: the round of the piece
    // with the most vertices, the others' faces given to it.
    std::vector<uint32_t> order;
    for (uint32_t s = 0; s < surfaces; ++s)
        if (found[s]) order.push_back(s);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const double ra = std::abs(fitted[a].radius), rb = std::abs(fitted[b].radius);
        return ra != rb ? ra < rb : a < b;
    });
    double largest = 0;
    for (const Vec3& v : mesh.vertices)
        if (IsFinite(v)) largest = std::max({largest, double(std::abs(v.x)), double(std::abs(v.y)), double(std::abs(v.z))});
    const double scale = std::max({largest, std::abs(double(placement[12])), std::abs(double(placement[13])),
                                   std::abs(double(placement[14]))});
    std::vector<uint32_t> same(surfaces);
    std::iota(same.begin(), same.end(), 0u);
    for (size_t i = 0; i < order.size(); ++i) {
        const RoundSurface& a = fitted[order[i]];
        const double tolerance = 1e-6 * std::abs(a.radius) + 16 * kPositionUlps * FLT_EPSILON * scale;
        for (size_t j = i + 1; j < order.size() && std::abs(fitted[order[j]].radius) - std::abs(a.radius) <= tolerance; ++j)
            if (SameRound(a, fitted[order[j]], tolerance)) Unite(same, order[i], order[j]);
    }
    std::vector<uint32_t> best(surfaces, kNoRound), index(surfaces, kNoRound);
    auto size = [&](uint32_t s) { return start[s + 1] - start[s]; };
    for (uint32_t s : order) {
        uint32_t& b = best[Root(same, s)];
        if (b == kNoRound || size(s) > size(b) || (size(s) == size(b) && s < b)) b = s;
    }
    const size_t first = rounds.size();
    std::vector<uint32_t> kept;  // the surfaces whose rounds stand for their kind
    for (uint32_t s = 0; s < surfaces; ++s) {
        if (!found[s]) continue;
        const uint32_t root = Root(same, s);
        if (index[root] == kNoRound) {
            index[root] = static_cast<uint32_t>(rounds.size());
            rounds.push_back(fitted[best[root]]);
            kept.push_back(best[root]);
        }
    }
    std::vector<uint32_t> roundOfSurface(surfaces, kNoRound);
    for (uint32_t s = 0; s < surfaces; ++s)
        if (found[s]) roundOfSurface[s] = index[Root(same, s)];
    // A piece too small to tell its round on its own (cut off a face where its vertices along
    // the cut were not shared) takes the first round of the mesh that it lies on.
    if (!kept.empty()) {
#pragma omp parallel for schedule(dynamic, 16) if (mesh.faces.size() > detail::kParallelMin) num_threads(::LMX::detail::ThreadCount())
        for (uint32_t s = 0; s < surfaces; ++s) {
            Patch patch;
            if (found[s] || spoilt[s] || !MakePatch(mesh, members.data() + start[s], start[s + 1] - start[s], patch))
                continue;
            for (size_t k = 0; k < kept.size(); ++k)
                if (PatchOn(patch, local[kept[k]])) {
                    roundOfSurface[s] = static_cast<uint32_t>(first + k);
                    break;
                }
        }
    }
    for (size_t i = 0; i < mesh.faces.size(); ++i)
        if (surfaceOfFace[i] != kNoRound) roundOf[i] = roundOfSurface[surfaceOfFace[i]];
    // How deep the faces lie inside their rounds: the plane of a chord lies nearest to the axis or
    // the centre (a facet too thin to tell its plane square to the axis tells nothing).
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        if (roundOf[i] == kNoRound) continue;
        RoundSurface& round = rounds[roundOf[i]];
        Vector3d corner[3];
        for (int k = 0; k < 3; ++k) {
            const Vec3 v = Mat4TransformPoint(placement, mesh.vertices[mesh.faces[i][k]]);
            corner[k] = Vector3d(v.x, v.y, v.z);
        }
        const Vector3d normal = (corner[1] - corner[0]).cross(corner[2] - corner[0]).normalized();
        if (!normal.allFinite()) continue;
        if (round.kind == RoundSurface::Cylinder && std::abs(normal.dot(ToVector(round.axis))) > 1e-3) continue;
        const double plane = std::abs((corner[0] - ToVector(round.centre)).dot(normal));
        round.depth = std::max(round.depth, std::abs(round.radius) - plane);
    }
    for (size_t r = first; r < rounds.size(); ++r)
        rounds[r].depth = std::min(rounds[r].depth, kDeepestChord * std::abs(rounds[r].radius));
}

bool NearestOnRound(const RoundSurface& round, const double q[3], RoundPoint& out) {
    const Vector3d centre = ToVector(round.centre), x = ToVector(q) - centre;
    Vector3d base = centre, radial = x;
    if (round.kind == RoundSurface::Cylinder) {
        const Vector3d axis = ToVector(round.axis);
        const double along = x.dot(axis);
        base += along * axis;
        radial -= along * axis;
    }
    const double distance = radial.norm(), magnitude = std::abs(round.radius);
    if (!(distance > 1e-12 * magnitude) || !std::isfinite(distance)) return false;
    const Vector3d u = radial / distance, point = base + magnitude * u;
    const double sign = round.radius > 0 ? 1 : -1;
    for (int k = 0; k < 3; ++k) out.point[k] = point(k), out.normal[k] = sign * u(k);
    out.offset = sign * (distance - magnitude);
    return true;
}

bool NormalLineCrosses(const RoundSurface& round, const RoundPoint& at, Vec3 a, Vec3 b, Vec3 c, double meet[3],
                       bool& crosses) {
    crosses = false;
    // The half-line from the axis or the centre out through the point: base + l u, l > 0.
    const double sign = round.radius > 0 ? 1 : -1;
    const Vector3d u = sign * ToVector(at.normal), base = ToVector(at.point) - std::abs(round.radius) * u;
    const Vector3d pa(a.x, a.y, a.z), e1 = Vector3d(b.x, b.y, b.z) - pa, e2 = Vector3d(c.x, c.y, c.z) - pa;
    const Vector3d normal = e1.cross(e2);
    const double twiceArea = normal.norm(), facing = u.dot(normal);
    if (!(std::abs(facing) > 1e-9 * twiceArea)) return false;
    const double l = (pa - base).dot(normal) / facing;
    if (!(l > 0) || !std::isfinite(l)) return false;
    const Vector3d m = base + l * u;
    for (int k = 0; k < 3; ++k) meet[k] = m(k);
    // How far the meeting point lies outside each edge's line, against the rounding of the corners.
    const Vector3d corners[3] = {pa, pa + e1, pa + e2};
    const double slack = kPositionUlps * FLT_EPSILON * std::max({Largest(corners[0]), Largest(corners[1]), Largest(corners[2])});
    const Vector3d unitNormal = normal / twiceArea;
    crosses = true;
    for (int k = 0; k < 3; ++k) {
        const Vector3d edge = corners[(k + 1) % 3] - corners[k];
        const double length = edge.norm();
        if (!(length > 0)) continue;
        // Positive outside: the side away from the third corner.
        const double outside = (m - corners[k]).dot(edge.cross(unitNormal)) / length;
        if (outside > slack) crosses = false;
    }
    return true;
}

}  // namespace LMX
