/*
 * Builds triangle meshes in two ways and can then edit them in place. The cone, cylinder and plane
 * check their counts and hand a lambda to MakeParametric, which samples it over a grid and joins
 * the samples into triangles. The sphere starts from a fixed table of 12 corners instead and
 * splits its triangles level by level. The caller owns the returned mesh and can pass it to Scale
 * and Translate, which keep the point order, so the triangle indices stay valid.
 */
#include "kits/shapes/shapes.h"

#include <cmath>
#include <algorithm>
#include <map>
#include <utility>

namespace shapes {
namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

struct Sample {
    float p[3];
    float n[3];
};

// Fills a (slices + 1) x (stacks + 1) grid of the surface f(u, v), u and v in [0, 1], and two
// triangles per cell wound so that the cross product of the u and v derivatives faces out.
template <typename F>
std::unique_ptr<Mesh> MakeParametric(int slices, int stacks, F f) {
    auto mesh = std::make_unique<Mesh>();
    // On a closed surface the last column repeats the position of the first, so u can run up to 1
    // at the seam instead of jumping back to 0. With slices = 3 and stacks = 1 there are 4 columns
    // and 2 rows: 8 points and 6 triangles.
    const uint32_t cols = static_cast<uint32_t>(slices) + 1, rows = static_cast<uint32_t>(stacks) + 1;
    mesh->points.reserve(size_t(cols) * rows * 3);
    mesh->normals.reserve(size_t(cols) * rows * 3);
    mesh->tcoords.reserve(size_t(cols) * rows * 2);
    for (uint32_t t = 0; t < rows; ++t) {
        const float v = float(t) / float(stacks);
        for (uint32_t s = 0; s < cols; ++s) {
            const float u = float(s) / float(slices);
            const Sample smp = f(u, v);
            mesh->points.insert(mesh->points.end(), smp.p, smp.p + 3);
            mesh->normals.insert(mesh->normals.end(), smp.n, smp.n + 3);
            mesh->tcoords.push_back(u);
            mesh->tcoords.push_back(v);
        }
    }
    mesh->triangles.reserve(size_t(slices) * stacks * 6);
    for (uint32_t t = 0; t + 1 < rows; ++t)
        for (uint32_t s = 0; s + 1 < cols; ++s) {
            // Points are stored row by row, so the neighbour in v lies cols further on. With 4
            // columns, cell (0, 0) has corners 0, 1, 4 and 5 and gives triangles 0, 1, 5 and 0, 5,
            // 4.
            const uint32_t p00 = t * cols + s, p10 = p00 + 1, p01 = p00 + cols, p11 = p01 + 1;
            mesh->triangles.insert(mesh->triangles.end(), {p00, p10, p11, p00, p11, p01});
        }
    return mesh;
}

}  // namespace

std::unique_ptr<Mesh> CreateParametricCone(int slices, int stacks) {
    if (slices < 3 || stacks < 1) return nullptr;
    // The radius shrinks by one unit per unit of height, so the side normal leans 45 degrees: (c,
    // s, 1) divided by the square root of 2.
    const float k = 1.0f / std::sqrt(2.0f);
    return MakeParametric(slices, stacks, [k](float u, float v) {
        // At v = 1 the radius is 0 and the whole last row falls on the tip, but its points keep
        // separate normals, one per u.
        const float c = std::cos(u * kTwoPi), s = std::sin(u * kTwoPi), r = 1.0f - v;
        return Sample{{r * c, r * s, v}, {c * k, s * k, k}};
    });
}

std::unique_ptr<Mesh> CreateParametricCylinder(int slices, int stacks) {
    if (slices < 3 || stacks < 1) return nullptr;
    return MakeParametric(slices, stacks, [](float u, float v) {
        const float c = std::cos(u * kTwoPi), s = std::sin(u * kTwoPi);
        return Sample{{c, s, v}, {c, s, 0.0f}};
    });
}

std::unique_ptr<Mesh> CreateParametricPlane(int slices, int stacks) {
    if (slices < 1 || stacks < 1) return nullptr;
    return MakeParametric(slices, stacks, [](float u, float v) { return Sample{{u, v, 0.0f}, {0.0f, 0.0f, 1.0f}}; });
}

std::unique_ptr<Mesh> CreateSubdividedSphere(int subdivisions) {
    // Level 8 already gives 1,310,720 triangles and 655,362 points, and a further level would
    // quadruple the triangles.
    if (subdivisions < 0 || subdivisions > 8) return nullptr;
    auto mesh = std::make_unique<Mesh>();
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    const float ico[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                              {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    auto push = [&](float x, float y, float z) {
        const float len = std::sqrt(x * x + y * y + z * z);
        mesh->points.insert(mesh->points.end(), {x / len, y / len, z / len});
        return mesh->PointCount() - 1;
    };
    // The corners go in first and in table order, so the indices below are row numbers of ico.
    for (const auto& p : ico) push(p[0], p[1], p[2]);
    mesh->triangles = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                       3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    for (int level = 0; level < subdivisions; ++level) {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> midpoints;  // welds the shared edges
        auto mid = [&](uint32_t a, uint32_t b) {
            // Neighbouring triangles walk their shared edge in opposite directions; sorting the
            // ends makes 0-11 and 11-0 the same key.
            const auto key = std::minmax(a, b);
            auto it = midpoints.find(key);
            if (it != midpoints.end()) return it->second;
            const float* pa = &mesh->points[size_t(a) * 3];
            const float* pb = &mesh->points[size_t(b) * 3];
            // The sum needs no halving because push normalises it. The coordinates are read before
            // push grows the vector, which may move the storage pa and pb point into.
            const uint32_t m = push(pa[0] + pb[0], pa[1] + pb[1], pa[2] + pb[2]);
            midpoints.emplace(key, m);
            return m;
        };
        std::vector<uint32_t> next;
        next.reserve(mesh->triangles.size() * 4);
        for (size_t f = 0; f < mesh->triangles.size(); f += 3) {
            const uint32_t a = mesh->triangles[f], b = mesh->triangles[f + 1], c = mesh->triangles[f + 2];
            const uint32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            // Three corner triangles and the middle one, each wound like the parent, so the
            // outside stays outside.
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        mesh->triangles = std::move(next);
    }
    mesh->normals = mesh->points;  // unit sphere: the position is the normal
    return mesh;
}

void Scale(Mesh& mesh, float x, float y, float z) {
    for (size_t i = 0; i < mesh.points.size(); i += 3) {
        mesh.points[i] *= x;
        mesh.points[i + 1] *= y;
        mesh.points[i + 2] *= z;
    }
    if (mesh.normals.empty()) return;
    const float s[3] = {x, y, z};
    // Dividing by a zero scale is impossible, so this case is handled apart: scaling by (2, 2, 0)
    // turns the normal (0.6, 0, 0.8) into (0, 0, 0.8), then (0, 0, 1). Without a zero, scaling by
    // (2, 1, 1) turns (0.6, 0.8, 0) into (0.3, 0.8, 0), then about (0.35, 0.94, 0).
    const bool flattened = x == 0 || y == 0 || z == 0;
    for (size_t i = 0; i < mesh.normals.size(); i += 3) {
        float* n = &mesh.normals[i];
        for (int k = 0; k < 3; ++k) {
            if (flattened)
                n[k] = s[k] == 0 ? n[k] : 0.0f;  // only the collapsed axes keep a direction
            else
                n[k] /= s[k];
        }
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A normal with no part along a collapsed axis is now zero and is left so, rather than
        // divided by zero.
        if (len > 0)
            for (int k = 0; k < 3; ++k) n[k] /= len;
    }
}

// Normals are directions and do not change when the mesh moves.
void Translate(Mesh& mesh, float x, float y, float z) {
    for (size_t i = 0; i < mesh.points.size(); i += 3) {
        mesh.points[i] += x;
        mesh.points[i + 1] += y;
        mesh.points[i + 2] += z;
    }
}

}  // namespace shapes
