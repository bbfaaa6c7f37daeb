// TEMPORARY stand-ins, see pending_links.h.
#include "viewer/pending_links.h"

#include <algorithm>
#include <cmath>

namespace LMX::pending {


namespace {
// Compacts in place: the write index never passes the read index, so no element is overwritten
// before it is read. Seven elements with step 3 keep 0, 3 and 6. The step must not be 0, or the
// loop would not advance.
template <typename T>
void KeepEveryStep(std::vector<T>& a, uint32_t step) {
    size_t w = 0;
    for (size_t i = 0; i < a.size(); i += step) a[w++] = a[i];
    a.resize(w);
}
}  // namespace

void DecimateByStep(LMXMeshExt& mesh, uint32_t step) {
    // Faces refer to vertices by index, and thinning the vertices would break those references, so
    // only face-less meshes are decimated.
    if (step < 2 || !mesh.faces.empty()) return;
    KeepEveryStep(mesh.vertices, step);
    KeepEveryStep(mesh.normals, step);
    KeepEveryStep(mesh.colours, step);
    KeepEveryStep(mesh.texcoords, step);
}

// For a point cloud the list is taken as it stands, with its order and duplicates. For a mesh, a
// face is kept whole when at least one corner is listed, so unlisted corners come along. List
// entries must be below the source's vertex count, and out must be a different mesh, as its arrays
// are cleared before the source's are read.
void ExtractByVertices(LMXMeshExt& out, const LMXMeshExt& source, const std::vector<uint32_t>& list) {
    if (source.vertices.empty()) return;
    const size_t n = source.vertices.size();
    std::vector<uint32_t> indices;
    if (source.faces.empty()) {
        indices = list;
    } else {
        std::vector<char> listed(n, 0);
        for (uint32_t i : list) listed[i] = 1;
        std::vector<int64_t> remap(n, -1);
        out.faces.clear();
        for (const Face& f : source.faces) {
            if (!listed[f[0]] && !listed[f[1]] && !listed[f[2]]) continue;
            Face g;
            for (int k = 0; k < 3; ++k) {
                // Vertices are renumbered in order of first use: a first face (5, 2, 9) becomes
                // (0, 1, 2), and indices then holds 5, 2, 9 for the gather step.
                if (remap[f[k]] < 0) {
                    remap[f[k]] = int64_t(indices.size());
                    indices.push_back(f[k]);
                }
                g[k] = uint32_t(remap[f[k]]);
            }
            out.faces.push_back(g);
        }
    }
    auto gather = [&](auto& dst, const auto& src) {
        dst.clear();
        // An attribute without exactly one value per source vertex cannot be indexed this way and
        // ends up empty.
        if (src.size() != n) return;
        for (uint32_t i : indices) dst.push_back(src[i]);
    };
    gather(out.vertices, source.vertices);
    gather(out.normals, source.normals);
    gather(out.colours, source.colours);
    gather(out.texcoords, source.texcoords);
}

void ComputeVertexNormals(std::vector<Vec3>& normals, const std::vector<Vec3>& vertices,
                          const std::vector<Face>& faces) {
    if (faces.empty() || vertices.empty()) return;
    normals.assign(vertices.size(), {0, 0, 0});
    for (const Face& f : faces) {
        // The cross product is left unnormalised: its length is twice the triangle's area, so
        // larger faces weigh more in the sum.
        const Vec3 n = Cross(vertices[f[1]] - vertices[f[0]], vertices[f[2]] - vertices[f[0]]);
        for (uint32_t i : f) normals[i] += n;
    }
    for (Vec3& n : normals) {
        const float len = Length(n);
        // A vertex that no face uses, or whose normals cancel out, gets +z instead of a division
        // by zero.
        n = len > 0 ? n / len : Vec3{0, 0, 1};
    }
}

bool MeshesBoundingBox(Vec3& min, Vec3& max, const std::vector<LMXMeshExt*>& meshes) {
    bool any = false;
    Vec3 lo, hi;
    for (const LMXMeshExt* m : meshes) {
        if (m == nullptr || m->vertices.empty()) continue;
        const Mat4 model = m->GetModelMatrix();
        for (Vec3 p : {Mat4TransformPoint(model, m->boxMin), Mat4TransformPoint(model, m->boxMax)}) {
            lo = any ? Min(lo, p) : p;
            hi = any ? Max(hi, p) : p;
            any = true;
        }
    }
    if (any) min = lo, max = hi;
    return any;
}

bool AverageNormal(Vec3& out, const std::vector<LMXMeshExt*>& meshes) {
    if (meshes.empty()) return false;
    Vec3 sum{0, 0, 0};
    for (const LMXMeshExt* m : meshes) {
        if (m->vertices.empty() || m->normals.empty()) continue;
        Vec3 c{0, 0, 0};
        for (Vec3 n : m->normals) c += n;
        c = c / float(m->normals.size());
        // The mean keeps its length, so a mesh whose normals point many ways counts for less; one
        // that cancels out or holds NaN is skipped, as it would add nothing or spoil the sum.
        if (std::isnan(c.x) || std::isnan(c.y) || std::isnan(c.z) || (c.x == 0 && c.y == 0 && c.z == 0)) continue;
        sum += Mat3TransformVector(Mat4UpperLeft(m->GetModelMatrix()), c);
    }
    if (sum.x == 0 && sum.y == 0 && sum.z == 0) return false;
    out = sum / Length(sum);
    return true;
}

// Corners may come in either order. A rectangle without width or height overlaps nothing, but
// touching edges count: (0,0)-(2,2) and (2,2)-(3,3) give true.
bool RectsOverlap(Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2) {
    if (a1.x == a2.x || a1.y == a2.y || b1.x == b2.x || b1.y == b2.y) return false;
    const float aMinX = std::min(a1.x, a2.x), aMaxX = std::max(a1.x, a2.x);
    const float aMinY = std::min(a1.y, a2.y), aMaxY = std::max(a1.y, a2.y);
    const float bMinX = std::min(b1.x, b2.x), bMaxX = std::max(b1.x, b2.x);
    const float bMinY = std::min(b1.y, b2.y), bMaxY = std::max(b1.y, b2.y);
    return !(aMinX > bMaxX || bMinX > aMaxX || aMaxY < bMinY || aMinY > bMaxY);
}

}  // namespace LMX::pending
