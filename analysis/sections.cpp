#include "analysis/sections.h"

#include <algorithm>
#include <cmath>

#include "framework/mesh_parallel.h"

namespace LMX {

namespace {

bool FiniteMatrix(const Mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// The inverse of the frame; false when the frame has none.
bool InvertFrame(const Mat4& frame, Mat4& inverse) {
    if (!FiniteMatrix(frame)) return false;
    const float det = Mat4Determinant(frame);
    if (!(det != 0) || !std::isfinite(det)) return false;
    Mat4Inverse(frame, inverse);
    return FiniteMatrix(inverse);
}

// Runs emit(i, out) for i in [0, n) on blocks in parallel and appends the blocks' output to dst
// in block order, so the result is the serial one whatever the thread count.
template <typename Emit>
void OrderedAppend(size_t n, std::vector<Vec3>& dst, Emit emit) {
    if (n == 0) return;
    if (n <= detail::kParallelMin) {
        for (size_t i = 0; i < n; ++i) emit(i, dst);
        return;
    }
    const size_t blocks = detail::BlockCount(n);
    std::vector<std::vector<Vec3>> parts(blocks);
#pragma omp parallel for schedule(dynamic, 4) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        const size_t end = std::min(n, (b + 1) * detail::kBlock);
        for (size_t i = b * detail::kBlock; i < end; ++i) emit(i, parts[b]);
    }
    size_t total = dst.size();
    for (const auto& p : parts) total += p.size();
    dst.reserve(total);
    for (const auto& p : parts) dst.insert(dst.end(), p.begin(), p.end());
}

float Cross2(Vec2 a, Vec2 b, Vec2 p) { return (b.x - a.x) * (p.y - b.y) - (b.y - a.y) * (p.x - b.x); }

}  // namespace

Mat4 OffsetPlaneFrame(const Mat4& frame, float offset) {
    Mat4 moved = frame;
    if (offset == 0) return moved;
    const Vec3 n = Normalize({frame[8], frame[9], frame[10]});
    moved[12] += n.x * offset;
    moved[13] += n.y * offset;
    moved[14] += n.z * offset;
    return moved;
}

Vec4 PlaneEquation(const Mat4& frame) {
    const Vec3 n = Normalize({frame[8], frame[9], frame[10]});
    return {n.x, n.y, n.z, -Dot(n, {frame[12], frame[13], frame[14]})};
}

float PlaneSide(const Vec4& plane, Vec3 world) {
    // Kept in this order and unfused: the triangle compute program evaluates the same expression.
    return plane.x * world.x + plane.y * world.y + plane.z * world.z + plane.w;
}

bool SliceMeshByPlane(LMXEntity* output, const Mat4& frame, const LMXEntity* source, float offset) {
    if (output == nullptr) return false;
    output->mesh.vertices.clear();
    if (source == nullptr) return false;
    const Mat4 plane = OffsetPlaneFrame(frame, offset);
    Mat4 toPlane;
    if (!InvertFrame(plane, toPlane)) return false;
    output->mesh.SetModelMatrix(plane);
    const Vec4 equation = PlaneEquation(plane);

    const LMXMeshExt& mesh = source->mesh;
    const Mat4 model = mesh.GetModelMatrix();
    const size_t nv = mesh.vertices.size();
    // World positions and signed distances of every vertex, once.
    std::vector<Vec3> world(nv);
    std::vector<float> side(nv);
    const Vec3* v = mesh.vertices.data();
#pragma omp parallel for schedule(static) if (nv > detail::kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < nv; ++i) {
        world[i] = Mat4TransformPoint(model, v[i]);
        side[i] = PlaneSide(equation, world[i]);
    }
    // Where the edge between a vertex below the plane and one that is not meets the plane: from the
    // lower index to the higher, so that both triangles of the edge get the same bits.
    auto crossing = [&](uint32_t i, uint32_t j) {
        if (i > j) std::swap(i, j);
        const float si = side[i], sj = side[j];
        if (si == 0) return world[i];
        if (sj == 0) return world[j];
        return world[i] + (world[j] - world[i]) * (si / (si - sj));
    };

    const Face* faces = mesh.faces.data();
    OrderedAppend(mesh.faces.size(), output->mesh.vertices, [&](size_t f, std::vector<Vec3>& out) {
        const Face& t = faces[f];
        if (t[0] >= nv || t[1] >= nv || t[2] >= nv) return;
        const float s[3] = {side[t[0]], side[t[1]], side[t[2]]};
        if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) return;
        const bool below[3] = {s[0] < 0, s[1] < 0, s[2] < 0};
        if (below[0] == below[1] && below[1] == below[2]) return;
        // Exactly two edges join a vertex below to one that is not.
        Vec3 hit[2];
        int found = 0;
        for (int e = 0; e < 3; ++e)
            if (below[e] != below[(e + 1) % 3]) hit[found++] = crossing(t[e], t[(e + 1) % 3]);
        if (hit[0] == hit[1]) return;  // one corner on the plane, the others below: a touch
        const Vec3 p0 = Mat4TransformPoint(toPlane, hit[0]), p1 = Mat4TransformPoint(toPlane, hit[1]);
        out.push_back({p0.x, p0.y, 0});
        out.push_back({p1.x, p1.y, 0});
    });
    return true;
}

bool SlicePointsByPlane(LMXEntity* output, const Mat4& frame, const LMXEntity* source, float tolerance, float offset) {
    if (output == nullptr || source == nullptr) return false;
    const Mat4 plane = OffsetPlaneFrame(frame, offset);
    Mat4 toPlane;
    if (!InvertFrame(plane, toPlane)) return false;
    output->mesh.SetModelMatrix(plane);
    Mat4 combined;
    Mat4Multiply(toPlane, combined, source->mesh.GetModelMatrix());
    const Vec3* v = source->mesh.vertices.data();
    OrderedAppend(source->mesh.vertices.size(), output->mesh.vertices, [&](size_t i, std::vector<Vec3>& out) {
        const Vec3 p = Mat4TransformPoint(combined, v[i]);
        if (tolerance > std::fabs(p.z)) out.push_back({p.x, p.y, 0});
    });
    return true;
}

namespace {

// The points of a large set that may lie on its hull: those not strictly inside the polygon of
// its extreme points in eight directions (a point inside it is inside the hull). Orientation is
// taken in double with a small margin, so a point near an edge of that polygon is kept and left
// to the exact chain. NaN points are left out.
std::vector<Vec2> HullCandidates(const std::vector<Vec2>& points) {
    std::vector<Vec2> p;
    p.reserve(points.size());
    if (points.size() < 64) {
        for (const Vec2& q : points)
            if (!std::isnan(q.x) && !std::isnan(q.y)) p.push_back(q);
        return p;
    }
    // Extremes in the support directions at 180, 225, 270, 315, 0, 45, 90 and 135 degrees: a
    // counter-clockwise polygon in this order.
    Vec2 ext[8];
    double best[8];
    bool any = false;
    for (const Vec2& q : points) {
        if (std::isnan(q.x) || std::isnan(q.y)) continue;
        const double x = q.x, y = q.y;
        const double score[8] = {-x, -x - y, -y, x - y, x, x + y, y, y - x};
        for (int k = 0; k < 8; ++k)
            if (!any || score[k] > best[k]) best[k] = score[k], ext[k] = q;
        any = true;
    }
    std::vector<Vec2> poly;
    for (const Vec2& e : ext)
        if (any && (poly.empty() || e.x != poly.back().x || e.y != poly.back().y)) poly.push_back(e);
    while (poly.size() > 1 && poly.front().x == poly.back().x && poly.front().y == poly.back().y) poly.pop_back();
    const bool filter = poly.size() >= 3;
    for (const Vec2& q : points) {
        if (std::isnan(q.x) || std::isnan(q.y)) continue;
        bool inside = filter;
        for (size_t i = 0; inside && i < poly.size(); ++i) {
            const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
            const double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
            const double qx = double(q.x) - a.x, qy = double(q.y) - a.y;
            const double cross = ex * qy - ey * qx;
            inside = cross > 1e-9 * (std::abs(ex * qy) + std::abs(ey * qx));
        }
        if (!inside) p.push_back(q);
    }
    return p;
}

}  // namespace

std::vector<Vec2> ConvexHull2D(const std::vector<Vec2>& points) {
    if (points.size() < 3) return points;
    std::vector<Vec2> p = HullCandidates(points);
    std::sort(p.begin(), p.end(), [](Vec2 a, Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() < 3) return p;
    std::vector<Vec2> hull(2 * p.size());
    size_t k = 0;
    for (const Vec2& q : p) {
        while (k >= 2 && Cross2(hull[k - 2], hull[k - 1], q) <= 0) --k;
        hull[k++] = q;
    }
    const size_t lower = k + 1;
    for (size_t i = p.size() - 1; i-- > 0;) {
        while (k >= lower && Cross2(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
        hull[k++] = p[i];
    }
    hull.resize(k - 1);
    return hull;
}

bool ProjectSilhouetteOnPlane(LMXEntity* output, const Mat4& frame, const LMXEntity* source, float offset) {
    if (output == nullptr) return false;
    output->mesh.vertices.clear();
    if (source == nullptr) return false;
    const Mat4 plane = OffsetPlaneFrame(frame, offset);
    Mat4 toPlane;
    if (!InvertFrame(plane, toPlane)) return false;
    const Mat4 model = source->mesh.GetModelMatrix();
    const std::vector<Vec3>& v = source->mesh.vertices;
    std::vector<Vec2> projected(v.size());
#pragma omp parallel for schedule(static) if (v.size() > detail::kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < v.size(); ++i) {
        const Vec3 p = Mat4TransformPoint(toPlane, Mat4TransformPoint(model, v[i]));
        projected[i] = {p.x, p.y};
    }
    const std::vector<Vec2> hull = ConvexHull2D(projected);
    if (hull.size() < 2) return false;
    std::vector<Vec3>& out = output->mesh.vertices;
    out.reserve(2 * hull.size());
    for (size_t i = 0; i < hull.size(); ++i) {
        const Vec2 a = hull[i], b = hull[(i + 1) % hull.size()];
        out.push_back({a.x, a.y, 0});
        out.push_back({b.x, b.y, 0});
    }
    output->mesh.SetModelMatrix(plane);
    output->lineWidth = 3.0f;
    output->mesh.UpdateBoundingBox();
    output->UploadMesh(output->mesh);
    return true;
}

bool CutMeshBelowPlane(Vec3 point, Vec3 normal, float offset, LMXMeshExt* mesh, const Mat4& model) {
    if (mesh == nullptr) return false;
    point += normal * offset;
    if (!IsIdentity(model)) {
        Mat4 inverse;
        Mat4Inverse(model, inverse);
        point = Mat4TransformPoint(inverse, point);
        normal = Mat3TransformVector(Mat4UpperLeft(inverse), normal);
    }
    mesh->CutBelowPlane(point, normal);
    return true;
}

}  // namespace LMX
