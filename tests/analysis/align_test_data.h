// Synthetic scans for the alignment tests: points with outward normals on the surface of a box
// with unequal sides (size x 0.7 size x 0.4 size, centred on the origin), and rigid motions.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <random>
#include <utility>
#include <vector>

#include "framework/kdtree.h"
#include "framework/log.h"
#include "framework/math.h"
#include "framework/mesh.h"
#include "kits/geomkit/geomkit.h"
#include "support/log_text.h"

namespace test {

// An axis-aligned box: centre and full side lengths.
struct Block {
    LMX::Vec3 centre;
    float sides[3];
    // Whether p lies inside the box or on its boundary (within eps).
    bool Holds(LMX::Vec3 p, float eps) const {
        const float d[3] = {p.x - centre.x, p.y - centre.y, p.z - centre.z};
        for (int k = 0; k < 3; ++k)
            if (std::fabs(d[k]) > sides[k] / 2 + eps) return false;
        return true;
    }
};

// Points with outward normals on the faces of a box (centre, sides) on a grid of about `step`,
// shifted by `shift` steps (so that two scans sample differently), with Gaussian noise of
// deviation `noise` on every coordinate. Points that `hidden` holds (before the noise) are left out.
template <class Hidden = bool (*)(LMX::Vec3)>
inline void AddBoxSurface(LMX::LMXMeshExt& mesh, LMX::Vec3 centre, const float sides[3], float step, float noise,
                          float shift, std::mt19937& gen, Hidden hidden = [](LMX::Vec3) { return false; }) {
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    const float c[3] = {centre.x, centre.y, centre.z};
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (float a = -sides[u] / 2 + shift * step; a < sides[u] / 2; a += step)
                for (float b = -sides[v] / 2 + shift * step; b < sides[v] / 2; b += step) {
                    float p[3], n[3] = {0, 0, 0};
                    p[axis] = c[axis] + side * sides[axis] / 2;
                    p[u] = c[u] + a;
                    p[v] = c[v] + b;
                    n[axis] = static_cast<float>(side);
                    if (hidden(LMX::Vec3{p[0], p[1], p[2]})) continue;
                    if (noise > 0)
                        for (float& x : p) x += noise * jitter(gen);
                    mesh.vertices.push_back({p[0], p[1], p[2]});
                    mesh.normals.push_back({n[0], n[1], n[2]});
                }
        }
}

inline LMX::LMXMeshExt BoxScan(float size, float step, float noise = 0.0f, float shift = 0.0f, unsigned seed = 1) {
    LMX::LMXMeshExt mesh;
    mesh.name = "Box scan";
    const float sides[3] = {size, 0.7f * size, 0.4f * size};
    std::mt19937 gen(seed);
    AddBoxSurface(mesh, {0, 0, 0}, sides, step, noise, shift, gen);
    mesh.UpdateBoundingBox();
    return mesh;
}

// An L-shaped bracket (no rotation maps it onto itself): a base plate of size x 0.6 size x
// 0.1 size and, at one end, an upright plate 0.1 size thick and 0.6 size high; a rib along one
// side breaks the mirror plane.
inline std::vector<Block> BracketBlocks(float size) {
    return {{{0, 0, 0}, {size, 0.6f * size, 0.1f * size}},
            {{-0.45f * size, 0, 0.35f * size}, {0.1f * size, 0.6f * size, 0.6f * size}},
            {{-0.1f * size, 0.25f * size, 0.15f * size}, {0.6f * size, 0.1f * size, 0.2f * size}}};
}

// A scan of a union of blocks (sizes about `size`). outsideOnly: only its outer surface, as a
// scanner sees it (the faces where the blocks meet are left out); otherwise every block's whole
// surface. Points that `hidden` holds are left out as well.
template <class Hidden = bool (*)(LMX::Vec3)>
inline LMX::LMXMeshExt BlocksScan(const std::vector<Block>& blocks, float size, float step, float noise, float shift,
                                  unsigned seed, bool outsideOnly, Hidden hidden = [](LMX::Vec3) { return false; }) {
    LMX::LMXMeshExt mesh;
    mesh.name = "Blocks scan";
    std::mt19937 gen(seed);
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto covered = [&](LMX::Vec3 p) {
            if (hidden(p)) return true;
            if (!outsideOnly) return false;
            for (size_t j = 0; j < blocks.size(); ++j)
                if (j != i && blocks[j].Holds(p, 1e-4f * size)) return true;
            return false;
        };
        AddBoxSurface(mesh, blocks[i].centre, blocks[i].sides, step, noise, shift, gen, covered);
    }
    mesh.UpdateBoundingBox();
    return mesh;
}

// A scan of the bracket (see BlocksScan).
inline LMX::LMXMeshExt BracketScan(float size, float step, float noise = 0.0f, float shift = 0.0f,
                                   unsigned seed = 1, bool outsideOnly = false) {
    LMX::LMXMeshExt mesh = BlocksScan(BracketBlocks(size), size, step, noise, shift, seed, outsideOnly);
    mesh.name = "Bracket scan";
    return mesh;
}

// A body made of boxes as a CAD tessellation gives it: two triangles per face, one normal per
// vertex (each face has its own four corners).
inline LMX::LMXMeshExt BlocksBody(const std::vector<Block>& blocks) {
    LMX::LMXMeshExt body;
    body.name = "Body";
    for (const Block& b : blocks) {
        const float c[3] = {b.centre.x, b.centre.y, b.centre.z};
        for (int axis = 0; axis < 3; ++axis)
            for (int side = -1; side <= 1; side += 2) {
                const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                const uint32_t first = static_cast<uint32_t>(body.vertices.size());
                for (auto [i, j] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
                    float p[3], n[3] = {0, 0, 0};
                    p[axis] = c[axis] + side * b.sides[axis] / 2;
                    p[u] = c[u] + i * b.sides[u] / 2;
                    p[v] = c[v] + j * b.sides[v] / 2;
                    n[axis] = static_cast<float>(side);
                    body.vertices.push_back({p[0], p[1], p[2]});
                    body.normals.push_back({n[0], n[1], n[2]});
                }
                // Counter-clockwise seen from outside.
                const LMX::Vec3* w = &body.vertices[first];
                if (LMX::Dot(LMX::Cross(w[1] - w[0], w[2] - w[0]), body.normals[first]) > 0) {
                    body.faces.push_back({first, first + 1, first + 2});
                    body.faces.push_back({first, first + 2, first + 3});
                } else {
                    body.faces.push_back({first, first + 2, first + 1});
                    body.faces.push_back({first, first + 3, first + 2});
                }
            }
    }
    body.UpdateBoundingBox();
    return body;
}

inline std::vector<Block> BoxBlocks(float size) { return {{{0, 0, 0}, {size, 0.7f * size, 0.4f * size}}}; }

// The box of BoxBlocks with a cube boss of a tenth of its length on its top, off its centre: the
// only feature that tells the box's four poses apart.
inline std::vector<Block> BossBlocks(float size) {
    return {{{0, 0, 0}, {size, 0.7f * size, 0.4f * size}},
            {{0.25f * size, 0.15f * size, 0.25f * size}, {0.1f * size, 0.1f * size, 0.1f * size}}};
}

// A plate (size x 0.7 size x 0.1 size) with a low rib along one edge of its top: turned upside
// down, the plate lies on itself and only the rib is off.
inline std::vector<Block> RibbedPlateBlocks(float size) {
    return {{{0, 0, 0}, {size, 0.7f * size, 0.1f * size}},
            {{0.1f * size, 0.25f * size, 0.075f * size}, {0.6f * size, 0.06f * size, 0.05f * size}}};
}

// The distance of p to the outer surface of a union of boxes: inside the union, to the nearest
// face point that lies on the outer surface (just outside it along the face's normal, no box holds
// the point); outside, to the nearest box. Computed from the boxes alone, independent of any mesh:
// the truth for a scan's fit.
inline float DistanceToBlocks(const std::vector<Block>& blocks, LMX::Vec3 p) {
    bool inside = false;
    for (const Block& b : blocks) inside = inside || b.Holds(p, 0.0f);
    float best = INFINITY;
    for (const Block& b : blocks) {
        const float d[3] = {p.x - b.centre.x, p.y - b.centre.y, p.z - b.centre.z};
        if (!inside) {
            float e2 = 0;
            for (int k = 0; k < 3; ++k) {
                const float e = std::max(0.0f, std::fabs(d[k]) - b.sides[k] / 2);
                e2 += e * e;
            }
            best = std::min(best, std::sqrt(e2));
            continue;
        }
        // Inside: the projection onto each face of this box that lies on the outer surface.
        for (int k = 0; k < 3; ++k)
            for (int side = -1; side <= 1; side += 2) {
                float q[3] = {d[0], d[1], d[2]};
                for (int m = 0; m < 3; ++m) q[m] = std::clamp(q[m], -b.sides[m] / 2, b.sides[m] / 2);
                q[k] = side * b.sides[k] / 2;
                const LMX::Vec3 w{q[0] + b.centre.x, q[1] + b.centre.y, q[2] + b.centre.z};
                // A point just outside the face there, well inside another box, covers it.
                const float step = 1e-5f * (b.sides[0] + b.sides[1] + b.sides[2]);
                LMX::Vec3 out = w;
                (&out.x)[k] += side * step;
                bool covered = false;
                for (const Block& o : blocks)
                    if (&o != &b && o.Holds(out, -step / 2)) covered = true;
                if (!covered) best = std::min(best, LMX::Length(w - p));
            }
    }
    return best;
}

// The root mean square of DistanceToBlocks over a mesh's vertices under a placement (those within
// `band` of the blocks: the rest are told apart; 0 without any).
inline double TrueFitRms(const std::vector<Block>& blocks, const LMX::LMXMeshExt& scan, const LMX::Mat4& placement,
                         double band = INFINITY) {
    double sum = 0;
    size_t within = 0;
    for (const LMX::Vec3& v : scan.vertices) {
        const double d = DistanceToBlocks(blocks, LMX::Mat4TransformPoint(placement, v));
        if (d > band) continue;
        sum += d * d;
        ++within;
    }
    return within == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(within));
}

// A scan as a reader keeps a file whose points lie `out` further from the origin: the float-exact
// part of its first point becomes the translation, the vertices hold the rest (in double precision
// until stored).
inline LMX::LMXMeshExt KeptFar(const LMX::LMXMeshExt& scan, const double out[3]) {
    LMX::LMXMeshExt far = scan;
    if (scan.vertices.empty()) return far;
    const LMX::Vec3 v0 = scan.vertices[0];
    const double first[3] = {v0.x + out[0], v0.y + out[1], v0.z + out[2]};
    const LMX::Vec3 kept = LMX::FloatExactPart(first);
    for (LMX::Vec3& v : far.vertices)
        v = {static_cast<float>(v.x + out[0] - kept.x), static_cast<float>(v.y + out[1] - kept.y),
             static_cast<float>(v.z + out[2] - kept.z)};
    far.translation = kept;
    far.UpdateBoundingBox();
    return far;
}

// Where a placement puts a point, in double precision.
inline void PlacedPoint(const LMX::Mat4& m, LMX::Vec3 p, double out[3]) {
    for (int k = 0; k < 3; ++k)
        out[k] = double(m[k]) * p.x + double(m[4 + k]) * p.y + double(m[8 + k]) * p.z + double(m[12 + k]);
}

// The farthest that `placement` (in double precision) puts a vertex of `mesh` from where `truth`
// puts the same vertex of `original`, moved by `out` (both meshes list the same points).
inline double FarthestMiss(const LMX::LMXMeshExt& mesh, const LMX::Mat4& placement, const LMX::LMXMeshExt& original,
                           const LMX::Mat4& truth, const double out[3]) {
    double worst = 0;
    for (size_t i = 0; i < mesh.vertices.size() && i < original.vertices.size(); ++i) {
        double at[3], want[3];
        PlacedPoint(placement, mesh.vertices[i], at);
        PlacedPoint(truth, original.vertices[i], want);
        const double d[3] = {at[0] - want[0] - out[0], at[1] - want[1] - out[1], at[2] - want[2] - out[2]};
        worst = std::max(worst, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    return worst;
}

// Rotation by `degrees` about `axis` (through the origin), then the offset.
inline LMX::Mat4 RigidMotion(float degrees, LMX::Vec3 axis, LMX::Vec3 offset) {
    axis = LMX::Normalize(axis);
    const float half = degrees * static_cast<float>(M_PI) / 360.0f;
    const LMX::Quat q{axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half), std::cos(half)};
    LMX::Mat3 r;
    LMX::QuatToMat3(r, q);
    return LMX::Mat4FromRotationTranslation(r, offset);
}

// The rotations that map a box centred on the origin, its sides along the axes, onto itself.
inline std::vector<LMX::Mat4> BoxSymmetries() {
    return {LMX::Mat4Identity(), RigidMotion(180, {1, 0, 0}, {0, 0, 0}), RigidMotion(180, {0, 1, 0}, {0, 0, 0}),
            RigidMotion(180, {0, 0, 1}, {0, 0, 0})};
}

// Largest distance between where two placements put the corners of a box of the given size.
inline float CornerError(const LMX::Mat4& a, const LMX::Mat4& b, float size) {
    float worst = 0;
    for (int c = 0; c < 8; ++c) {
        const LMX::Vec3 corner{(c & 1 ? 0.5f : -0.5f) * size, (c & 2 ? 0.35f : -0.35f) * size,
                               (c & 4 ? 0.2f : -0.2f) * size};
        worst = std::max(worst, LMX::Length(LMX::Mat4TransformPoint(a, corner) - LMX::Mat4TransformPoint(b, corner)));
    }
    return worst;
}

// An upright round solid: a cylinder along z standing on its base's centre.
struct Round {
    LMX::Vec3 base;
    float radius, height;
    bool Holds(LMX::Vec3 p, float eps) const {
        const float dx = p.x - base.x, dy = p.y - base.y;
        return p.z >= base.z - eps && p.z <= base.z + height + eps && dx * dx + dy * dy <= (radius + eps) * (radius + eps);
    }
};

// A disk 100 mm across and 10 mm thick with a boss 15 mm across and 20 mm high on its top, the
// boss's axis 25 mm from the disk's (mm: metres per unit x 1000 for millimetres): nearly
// symmetric upside down but for the boss.
inline std::vector<Round> BossedDisk(float mm) {
    return {{{0, 0, -5 * mm}, 50 * mm, 10 * mm}, {{25 * mm, 0, 5 * mm}, 7.5f * mm, 20 * mm}};
}

// Points with outward normals on the outer surface of a union of rounds about `step` apart (side
// on a grid of angle and height, caps on rings), Gaussian noise of deviation `noise` on every
// coordinate; points another round holds, or `hidden` holds, are left out.
template <class Hidden = bool (*)(LMX::Vec3)>
inline LMX::LMXMeshExt RoundsScan(const std::vector<Round>& rounds, float step, float noise, unsigned seed,
                                  Hidden hidden = [](LMX::Vec3) { return false; }) {
    LMX::LMXMeshExt mesh;
    mesh.name = "Rounds scan";
    std::mt19937 gen(seed);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    auto add = [&](size_t own, LMX::Vec3 p, LMX::Vec3 n) {
        const float eps = 1e-4f * step;
        for (size_t j = 0; j < rounds.size(); ++j)
            if (j != own && rounds[j].Holds(p, eps)) return;
        if (hidden(p)) return;
        if (noise > 0) p = p + LMX::Vec3{jitter(gen), jitter(gen), jitter(gen)} * noise;
        mesh.vertices.push_back(p);
        mesh.normals.push_back(n);
    };
    const float pi = static_cast<float>(M_PI);
    for (size_t i = 0; i < rounds.size(); ++i) {
        const Round& r = rounds[i];
        const int around = std::max(8, static_cast<int>(std::lround(2 * pi * r.radius / step)));
        for (int a = 0; a < around; ++a) {
            const float t = 2 * pi * (a + 0.5f) / around;
            const LMX::Vec3 n{std::cos(t), std::sin(t), 0};
            for (float z = step / 2; z < r.height; z += step)
                add(i, r.base + LMX::Vec3{n.x * r.radius, n.y * r.radius, z}, n);
        }
        for (int side = 0; side < 2; ++side) {
            const float z = side ? r.height : 0.0f;
            const LMX::Vec3 n{0, 0, side ? 1.0f : -1.0f};
            add(i, r.base + LMX::Vec3{0, 0, z}, n);
            for (float rho = step; rho < r.radius; rho += step) {
                const int ring = static_cast<int>(std::lround(2 * pi * rho / step));
                for (int a = 0; a < ring; ++a) {
                    const float t = 2 * pi * a / ring;
                    add(i, r.base + LMX::Vec3{rho * std::cos(t), rho * std::sin(t), z}, n);
                }
            }
        }
    }
    mesh.UpdateBoundingBox();
    return mesh;
}

// A body of rounds as a CAD tessellation gives it with a chord tolerance: each side a ring of
// quads with the surface's normals at its corners, each cap a fan (the caps where rounds meet are
// kept: they lie inside the body or on its surface).
inline LMX::LMXMeshExt RoundsBody(const std::vector<Round>& rounds, float chord) {
    LMX::LMXMeshExt body;
    body.name = "Body";
    const float pi = static_cast<float>(M_PI);
    for (const Round& r : rounds) {
        const int segments = std::max(8, static_cast<int>(std::ceil(pi / std::acos(1 - std::min(1.0f, chord / r.radius)))));
        const uint32_t side = static_cast<uint32_t>(body.vertices.size());
        for (int a = 0; a < segments; ++a) {
            const float t = 2 * pi * a / segments;
            const LMX::Vec3 n{std::cos(t), std::sin(t), 0};
            for (float z : {0.0f, r.height}) {
                body.vertices.push_back(r.base + LMX::Vec3{n.x * r.radius, n.y * r.radius, z});
                body.normals.push_back(n);
            }
        }
        for (uint32_t a = 0; a < static_cast<uint32_t>(segments); ++a) {
            const uint32_t b = (a + 1) % segments;
            const uint32_t a0 = side + 2 * a, a1 = a0 + 1, b0 = side + 2 * b, b1 = b0 + 1;
            body.faces.push_back({a0, b0, b1});
            body.faces.push_back({a0, b1, a1});
        }
        for (int top = 0; top < 2; ++top) {
            const float z = top ? r.height : 0.0f;
            const LMX::Vec3 n{0, 0, top ? 1.0f : -1.0f};
            const uint32_t centre = static_cast<uint32_t>(body.vertices.size());
            body.vertices.push_back(r.base + LMX::Vec3{0, 0, z});
            body.normals.push_back(n);
            for (int a = 0; a < segments; ++a) {
                const float t = 2 * pi * a / segments;
                body.vertices.push_back(r.base + LMX::Vec3{r.radius * std::cos(t), r.radius * std::sin(t), z});
                body.normals.push_back(n);
            }
            for (uint32_t a = 0; a < static_cast<uint32_t>(segments); ++a) {
                const uint32_t p = centre + 1 + a, q = centre + 1 + (a + 1) % segments;
                body.faces.push_back(top ? LMX::Face{centre, p, q} : LMX::Face{centre, q, p});
            }
        }
    }
    body.UpdateBoundingBox();
    return body;
}

// An upright cone standing on its base (centre `base`, apex `height` above it): round about its
// axis, with no feature to tell a turn about it.
struct Cone {
    LMX::Vec3 base;
    float radius, height;
};

// Points with outward normals on a cone's side (on rings `step` apart along its slant, `step`
// apart around) and its base (on rings), Gaussian noise of deviation `noise` on every coordinate.
inline LMX::LMXMeshExt ConeScan(const Cone& c, float step, float noise, unsigned seed) {
    LMX::LMXMeshExt mesh;
    mesh.name = "Cone scan";
    std::mt19937 gen(seed);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    auto add = [&](LMX::Vec3 p, LMX::Vec3 n) {
        if (noise > 0) p = p + LMX::Vec3{jitter(gen), jitter(gen), jitter(gen)} * noise;
        mesh.vertices.push_back(p);
        mesh.normals.push_back(n);
    };
    const float pi = static_cast<float>(M_PI);
    const float slant = std::hypot(c.radius, c.height);
    for (float s = step / 2; s < slant; s += step) {
        const float rho = c.radius * (1 - s / slant), z = c.height * s / slant;
        const int ring = std::max(3, static_cast<int>(std::lround(2 * pi * rho / step)));
        for (int a = 0; a < ring; ++a) {
            const float t = 2 * pi * (a + 0.5f) / ring;
            const LMX::Vec3 n = LMX::Normalize(LMX::Vec3{c.height * std::cos(t), c.height * std::sin(t), c.radius});
            add(c.base + LMX::Vec3{rho * std::cos(t), rho * std::sin(t), z}, n);
        }
    }
    add(c.base, {0, 0, -1});
    for (float rho = step; rho < c.radius; rho += step) {
        const int ring = static_cast<int>(std::lround(2 * pi * rho / step));
        for (int a = 0; a < ring; ++a) {
            const float t = 2 * pi * a / ring;
            add(c.base + LMX::Vec3{rho * std::cos(t), rho * std::sin(t), 0}, {0, 0, -1});
        }
    }
    mesh.UpdateBoundingBox();
    return mesh;
}

// A cone as a CAD tessellation gives it with a chord tolerance: its side a fan of triangles from
// the apex (the surface's normals at the base's corners), its base a fan.
inline LMX::LMXMeshExt ConeBody(const Cone& c, float chord) {
    LMX::LMXMeshExt body;
    body.name = "Body";
    const float pi = static_cast<float>(M_PI);
    const int segments = std::max(8, static_cast<int>(std::ceil(pi / std::acos(1 - std::min(1.0f, chord / c.radius)))));
    for (int a = 0; a < segments; ++a) {
        const float t = 2 * pi * a / segments;
        body.vertices.push_back(c.base + LMX::Vec3{c.radius * std::cos(t), c.radius * std::sin(t), 0});
        body.normals.push_back(LMX::Normalize(LMX::Vec3{c.height * std::cos(t), c.height * std::sin(t), c.radius}));
    }
    const uint32_t apex = static_cast<uint32_t>(body.vertices.size());
    body.vertices.push_back(c.base + LMX::Vec3{0, 0, c.height});
    body.normals.push_back({0, 0, 1});
    const uint32_t centre = static_cast<uint32_t>(body.vertices.size());
    body.vertices.push_back(c.base);
    body.normals.push_back({0, 0, -1});
    const uint32_t rim = static_cast<uint32_t>(body.vertices.size());
    for (int a = 0; a < segments; ++a) {
        body.vertices.push_back(body.vertices[a]);
        body.normals.push_back({0, 0, -1});
    }
    for (uint32_t a = 0; a < static_cast<uint32_t>(segments); ++a) {
        const uint32_t b = (a + 1) % segments;
        body.faces.push_back({a, b, apex});
        body.faces.push_back({centre, rim + b, rim + a});
    }
    body.UpdateBoundingBox();
    return body;
}

// A flange: a disk 80 mm across and 8 mm thick, a coaxial hub 28 mm across and 14 mm high on
// its top, and a key block 8 x 6 x 4 mm on the disk's top beside the hub (mm: metres per unit x
// 1000 for millimetres). Round but for the key: only the key's few points tell its turn about
// the axis.
inline std::vector<Round> FlangeRounds(float mm) {
    return {{{0, 0, -4 * mm}, 40 * mm, 8 * mm}, {{0, 0, 4 * mm}, 14 * mm, 14 * mm}};
}
inline std::vector<Block> FlangeKey(float mm) { return {{{25 * mm, 0, 6 * mm}, {8 * mm, 6 * mm, 4 * mm}}}; }

// The flange with a key of 1.5 x 1.5 x 2 mm instead: under a thousandth of a scan's points.
inline std::vector<Block> FlangeSmallKey(float mm) { return {{{25 * mm, 0, 5 * mm}, {1.5f * mm, 1.5f * mm, 2 * mm}}}; }

// A hub: a disk 60 mm across and 10 mm thick with two pins 6 mm across and 4 mm high on its top,
// 20 mm from the axis at 0 and 70 degrees. Turned 70 degrees about its axis, it lies on itself but
// for one pin: one pin's place takes the other.
inline std::vector<Round> HubRounds(float mm) {
    const float t = 70.0f * static_cast<float>(M_PI) / 180.0f;
    return {{{0, 0, -5 * mm}, 30 * mm, 10 * mm},
            {{20 * mm, 0, 5 * mm}, 3 * mm, 4 * mm},
            {{20 * mm * std::cos(t), 20 * mm * std::sin(t), 5 * mm}, 3 * mm, 4 * mm}};
}

// A U channel: a base 90 x 50 x 5 mm and two legs 5 mm thick along its ends, 30 and 32 mm high
// from the base's underside. Flipped about its upright axis, it lies on itself but for the legs'
// difference.
inline std::vector<Block> ChannelBlocks(float mm) {
    return {{{0, 0, 2.5f * mm}, {90 * mm, 50 * mm, 5 * mm}},
            {{-42.5f * mm, 0, 15 * mm}, {5 * mm, 50 * mm, 30 * mm}},
            {{42.5f * mm, 0, 16 * mm}, {5 * mm, 50 * mm, 32 * mm}}};
}

// Points off the part (mixed pixels, dust, a fixture) as a scanner leaves them: `count` points
// scattered over the flange's disk top, `from` to `to` above it, seeded; normals up.
inline void AddStrays(LMX::LMXMeshExt& scan, size_t count, float from, float to, float mm, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> radius(16.0f, 38.0f), turn(0.0f, 2 * static_cast<float>(M_PI)), lift(from, to);
    for (size_t i = 0; i < count; ++i) {
        const float r = radius(gen), t = turn(gen);
        scan.vertices.push_back(LMX::Vec3{r * std::cos(t), r * std::sin(t), 4 + lift(gen)} * mm);
        scan.normals.push_back({0, 0, 1});
    }
    scan.UpdateBoundingBox();
}

// A round hub 60 mm across and 20 mm high with pins 3 mm across and 4 mm high on its top at its
// rim (27 mm from the axis), at the given angles (degrees): turned about its axis or upside down
// it lies on itself but for the pins, a few of a coarse scan's points each.
inline std::vector<Round> PinnedHub(float mm, std::initializer_list<float> degrees) {
    std::vector<Round> rounds{{{0, 0, -10 * mm}, 30 * mm, 20 * mm}};
    for (float d : degrees) {
        const float t = d * static_cast<float>(M_PI) / 180.0f;
        rounds.push_back({{27 * mm * std::cos(t), 27 * mm * std::sin(t), 10 * mm}, 1.5f * mm, 4 * mm});
    }
    return rounds;
}

// A round hub 60 mm across and 20 mm high with square keys 3 x 3 x 4 mm on its top face, their
// centres 27 mm from the axis at the given angles (degrees): keys at unequal angles, so that two
// turns lay two keys onto two and leave one on the flat top.
inline std::vector<Round> KeyedHubRounds(float mm) { return {{{0, 0, -10 * mm}, 30 * mm, 20 * mm}}; }
inline std::vector<Block> HubKeys(float mm, std::initializer_list<float> degrees) {
    std::vector<Block> keys;
    for (float d : degrees) {
        const float t = d * static_cast<float>(M_PI) / 180.0f;
        keys.push_back({{27 * mm * std::cos(t), 27 * mm * std::sin(t), 12 * mm}, {3 * mm, 3 * mm, 4 * mm}});
    }
    return keys;
}

// A shaft 20 mm across and 80 mm long (along z, centred on the origin) with a collar 28 mm across
// and 4 mm high 5 mm from its lower end, and one key 3 x 3 x 12 mm standing 2 mm out of its side:
// round about its axis but for the key.
inline std::vector<Round> KeyedShaftRounds(float mm) {
    return {{{0, 0, -40 * mm}, 10 * mm, 80 * mm}, {{0, 0, -35 * mm}, 14 * mm, 4 * mm}};
}
inline std::vector<Block> ShaftKey(float mm) { return {{{10.5f * mm, 0, 10 * mm}, {3 * mm, 3 * mm, 12 * mm}}}; }

// A start near one of a round part's turned poses: turned `turn` degrees about its axis (z), then
// 2 degrees about a seeded axis and moved up to 1 mm (seeded).
inline LMX::Mat4 NearTurnedPose(float turn, unsigned seed, float mm) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> one(-1.0f, 1.0f);
    const float x = one(gen), y = one(gen), z = one(gen);
    LMX::Mat4 start;
    LMX::Mat4Multiply(RigidMotion(2, {x, y, z}, LMX::Vec3{y, z, x} * mm), start, RigidMotion(turn, {0, 0, 1}, {0, 0, 0}));
    return start;
}

// Seeded starts of a part about the origin: medium (30 to 60 degrees about a random axis), large
// (90 to 180 degrees) and upside down (a half turn about a level axis, then a turn about the
// upright one), each moved up to `offset` each way.
inline std::vector<LMX::Mat4> SeededStarts(unsigned seed, int each, float offset) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> one(-1.0f, 1.0f), medium(30, 60), large(90, 180), any(0, 360);
    std::vector<LMX::Mat4> starts;
    // Each draw in its own statement: the order of a call's arguments is not fixed.
    auto draw = [&]() {
        const float x = one(gen), y = one(gen), z = one(gen);
        return LMX::Vec3{x, y, z};
    };
    for (int i = 0; i < each; ++i) {
        const LMX::Vec3 move = draw() * offset;
        const float m = medium(gen);
        starts.push_back(RigidMotion(m, draw(), move));
        const float l = large(gen);
        starts.push_back(RigidMotion(l, draw(), move));
        const float turn = any(gen);
        LMX::Vec3 level = draw();
        level.z = 0;
        LMX::Mat4 flipped;
        LMX::Mat4Multiply(RigidMotion(turn, {0, 0, 1}, move), flipped, RigidMotion(180, level, {0, 0, 0}));
        starts.push_back(flipped);
    }
    return starts;
}

// The outer surface of rounds and blocks together (see RoundsScan and BlocksScan): no point that
// another solid holds, or that `hidden` holds (before the noise).
template <class Hidden = bool (*)(LMX::Vec3)>
inline LMX::LMXMeshExt RoundsAndBlocksScan(const std::vector<Round>& rounds, const std::vector<Block>& blocks,
                                           float step, float noise, unsigned seed,
                                           Hidden hidden = [](LMX::Vec3) { return false; }) {
    const float eps = 1e-4f * step;
    LMX::LMXMeshExt mesh = RoundsScan(rounds, step, noise, seed, [&](LMX::Vec3 p) {
        if (hidden(p)) return true;
        for (const Block& b : blocks)
            if (b.Holds(p, eps)) return true;
        return false;
    });
    std::mt19937 gen(seed + 1);
    for (size_t i = 0; i < blocks.size(); ++i)
        AddBoxSurface(mesh, blocks[i].centre, blocks[i].sides, step, noise, 0.5f, gen, [&](LMX::Vec3 p) {
            if (hidden(p)) return true;
            for (const Round& r : rounds)
                if (r.Holds(p, eps)) return true;
            for (size_t j = 0; j < blocks.size(); ++j)
                if (j != i && blocks[j].Holds(p, eps)) return true;
            return false;
        });
    mesh.name = "Scan";
    mesh.UpdateBoundingBox();
    return mesh;
}

// A coarse scan as a scanner's software thins a fine one: the outer surface of rounds and blocks
// (see RoundsAndBlocksScan) sampled `fine` apart, one point of each cube of side `cell` kept
// (the grid shifted and each cube's point chosen at random, seeded; the cubes are those of the
// scanner's frame, where `frame` places the part), then Gaussian noise of deviation `noise` on every
// coordinate. Its points lie irregularly, a small feature holds few.
inline LMX::LMXMeshExt ThinnedScan(const std::vector<Round>& rounds, const std::vector<Block>& blocks, float fine,
                                   float cell, float noise, unsigned seed, const LMX::Mat4& frame = LMX::Mat4Identity()) {
    const LMX::LMXMeshExt dense = RoundsAndBlocksScan(rounds, blocks, fine, 0.0f, seed);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float sx = unit(gen), sy = unit(gen), sz = unit(gen);
    const LMX::Vec3 shift = LMX::Vec3{sx, sy, sz} * cell;
    std::map<std::array<int, 3>, std::vector<size_t>> cells;
    for (size_t i = 0; i < dense.vertices.size(); ++i) {
        const LMX::Vec3 p = (LMX::Mat4TransformPoint(frame, dense.vertices[i]) + shift) * (1.0f / cell);
        cells[{static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)), static_cast<int>(std::floor(p.z))}]
            .push_back(i);
    }
    LMX::LMXMeshExt mesh;
    mesh.name = "Scan";
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    for (const auto& [key, members] : cells) {
        const size_t i = members[std::min(members.size() - 1, static_cast<size_t>(unit(gen) * members.size()))];
        const float x = jitter(gen), y = jitter(gen), z = jitter(gen);
        mesh.vertices.push_back(dense.vertices[i] + LMX::Vec3{x, y, z} * noise);
        mesh.normals.push_back(dense.normals[i]);
    }
    mesh.UpdateBoundingBox();
    return mesh;
}

// The parts above told from their near-symmetric poses only by a few points, with a scan of
// one (points `step` apart, Gaussian noise of deviation `noise`, outward normals).
enum class NearSymmetric { Flange, Hub, Channel };
struct PartScan {
    std::vector<Round> rounds;
    std::vector<Block> blocks;
    LMX::LMXMeshExt scan;
};
inline PartScan NearSymmetricScan(NearSymmetric part, float mm, float step, float noise) {
    PartScan p;
    if (part == NearSymmetric::Flange) p.rounds = FlangeRounds(mm), p.blocks = FlangeSmallKey(mm);
    if (part == NearSymmetric::Hub) p.rounds = HubRounds(mm);
    if (part == NearSymmetric::Channel) p.blocks = ChannelBlocks(mm);
    p.scan = part == NearSymmetric::Channel ? BlocksScan(p.blocks, 90 * mm, step, noise, 0.5f, 5, true)
                                            : RoundsAndBlocksScan(p.rounds, p.blocks, step, noise, 21);
    return p;
}

// A pocketed plate 180 x 120 mm and 16 mm high (mm: metres per unit x 1000 for millimetres): a
// floor 4 mm thick, walls round its edge and ribs between its pockets (some 12 mm high), a pad in
// one pocket and bosses on the ribs' crossings and in a pocket; with `ledgeAndEar`, a ledge 8 mm
// high along one long side and an ear with a boss beyond one end. Floors, pads, rib and wall tops
// face up a few millimetres apart; turned about its upright axis it nearly lies on itself.
struct PocketedPlate {
    std::vector<Round> rounds;
    std::vector<Block> blocks;
};
inline PocketedPlate PocketedPlateSolids(float mm, bool ledgeAndEar) {
    PocketedPlate p;
    auto block = [&](float x, float y, float z, float sx, float sy, float sz) {
        p.blocks.push_back({LMX::Vec3{x, y, z} * mm, {sx * mm, sy * mm, sz * mm}});
    };
    auto round = [&](float x, float y, float z, float r, float h) { p.rounds.push_back({LMX::Vec3{x, y, z} * mm, r * mm, h * mm}); };
    block(0, 0, 2, 180, 120, 4);                                                  // floor
    block(0, -57.5f, 8, 180, 5, 16), block(0, 57.5f, 8, 180, 5, 16);              // long walls
    block(-87.5f, 0, 8, 5, 120, 16), block(87.5f, 0, 8, 5, 120, 16);              // end walls
    block(0, -20, 8, 180, 4, 16), block(0, 25, 6, 180, 4, 12);                    // ribs along
    block(-45, 0, 8, 4, 120, 16), block(5, 0, 6, 4, 120, 12), block(50, 0, 8, 4, 120, 16);  // ribs across
    block(-65, -40, 6, 20, 20, 4);                                                // a pad
    round(-45, -20, 0, 5, 16), round(50, 25, 0, 5, 16), round(5, -20, 0, 5, 14), round(70, -40, 0, 6, 10);
    if (ledgeAndEar) {
        block(0, -67.5f, 4, 180, 15, 8);                                          // ledge
        block(102.5f, 35, 3, 25, 30, 6);                                          // ear
        round(105, 35, 0, 6, 12);
    }
    return p;
}

// A stepped bracket 120 x 60 mm: five steps rising 6 mm each (8 to 32 mm high), a gusset each
// side and a boss on two of the steps: parallel faces at several heights.
inline PocketedPlate SteppedBracketSolids(float mm) {
    PocketedPlate p;
    for (int i = 0; i < 5; ++i) {
        const float h = 8.0f + 6.0f * static_cast<float>(i);
        p.blocks.push_back({LMX::Vec3{-48.0f + 24.0f * static_cast<float>(i), 0, h / 2} * mm, {24 * mm, 60 * mm, h * mm}});
    }
    p.blocks.push_back({LMX::Vec3{0, -28, 20} * mm, {120 * mm, 4 * mm, 8 * mm}});
    p.blocks.push_back({LMX::Vec3{12, 28, 24} * mm, {72 * mm, 4 * mm, 8 * mm}});
    p.rounds.push_back({LMX::Vec3{-24, 12, 14} * mm, 6 * mm, 6 * mm});
    p.rounds.push_back({LMX::Vec3{24, -10, 26} * mm, 5 * mm, 8 * mm});
    return p;
}

// A machined housing (mm: metres per unit x 1000 for millimetres): a flange plate 150 x 90 x 10 mm,
// a body 100 x 70 x 40 mm on it, a bore boss 40 mm across and 12 mm high on the body's top, four
// bolt bosses 12 mm across and 5 mm high on the flange's corners, and a keyway slot 8 mm wide, 10 mm
// deep and 6 mm long cut into the top of the body's +x end (the body is made of blocks around it:
// its slot's floor, walls and end are faces of theirs). Turned a half turn about its upright axis,
// it lies on itself but for the slot.
inline PocketedPlate HousingSolids(float mm) {
    PocketedPlate p;
    auto block = [&](float x, float y, float z, float sx, float sy, float sz) {
        p.blocks.push_back({LMX::Vec3{x, y, z} * mm, {sx * mm, sy * mm, sz * mm}});
    };
    block(0, 0, 5, 150, 90, 10);                                 // flange plate
    block(-3, 0, 30, 94, 70, 40);                                // body, up to the slot's end
    block(47, -19.5f, 30, 6, 31, 40), block(47, 19.5f, 30, 6, 31, 40);  // beside the slot
    block(47, 0, 25, 6, 8, 30);                                  // under the slot
    p.rounds.push_back({LMX::Vec3{0, 0, 50} * mm, 20 * mm, 12 * mm});  // bore boss
    for (float x : {-62.0f, 62.0f})
        for (float y : {-32.0f, 32.0f}) p.rounds.push_back({LMX::Vec3{x, y, 10} * mm, 6 * mm, 5 * mm});
    return p;
}
// The housing's keyway slot (its empty box); a point within `reach` of it is on the slot.
inline bool OnHousingSlot(LMX::Vec3 p, float mm, float reach) {
    return Block{LMX::Vec3{47, 0, 45} * mm, {6 * mm, 8 * mm, 10 * mm}}.Holds(p, reach);
}

// A coarse scan of a part of blocks and rounds: `parts` points along its diagonal, thinned from a
// fine scan in the frame `frame` places it in (test::ThinnedScan), Gaussian noise of deviation
// `noise`.
inline LMX::LMXMeshExt CoarseScanOf(const PocketedPlate& p, float mm, float parts, float noise, unsigned seed,
                                    const LMX::Mat4& frame = LMX::Mat4Identity()) {
    const LMX::LMXMeshExt fine = RoundsAndBlocksScan(p.rounds, p.blocks, 2 * mm, 0.0f, seed);
    return ThinnedScan(p.rounds, p.blocks, 0.5f * mm, fine.GetDiagonal() / parts, noise, seed, frame);
}

// Points off a part as a scan of it on a bench holds them (seeded; a share of the scan's points):
// a fixture's flat patch 2 mm below the part's underside, a table's plane beside it (10 to 30 mm
// off its outline), points scattered 2 to 30 mm about it. Normals as a scanner gives them: the
// fixture's and the table's up, the scattered ones any way.
enum class Strays { Fixture, Table, Scattered };
inline void AddBenchStrays(LMX::LMXMeshExt& scan, Strays kind, float share, float mm, unsigned seed) {
    scan.UpdateBoundingBox();
    const LMX::Vec3 lo = scan.boxMin, hi = scan.boxMax;
    const size_t count = static_cast<size_t>(std::lround(share * static_cast<float>(scan.vertices.size())));
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = 0; i < count; ++i) {
        const float a = unit(gen), b = unit(gen), c = unit(gen), d = unit(gen);
        LMX::Vec3 p, n{0, 0, 1};
        if (kind == Strays::Fixture) {
            p = {lo.x + (0.2f + 0.3f * a) * (hi.x - lo.x), lo.y + (0.2f + 0.4f * b) * (hi.y - lo.y), lo.z - 2 * mm};
        } else if (kind == Strays::Table) {
            // Beside one of the outline's four sides, 10 to 30 mm off.
            const float off = (10 + 20 * a) * mm;
            const int side = static_cast<int>(c * 4) % 4;
            const float along = b;
            p.z = lo.z;
            if (side < 2) p.x = lo.x + along * (hi.x - lo.x), p.y = side ? hi.y + off : lo.y - off;
            else p.y = lo.y + along * (hi.y - lo.y), p.x = side == 3 ? hi.x + off : lo.x - off;
        } else {
            const float off = (2 + 28 * a) * mm;
            p = {lo.x - off + b * (hi.x - lo.x + 2 * off), lo.y - off + c * (hi.y - lo.y + 2 * off), hi.z + off * (d - 0.5f)};
            n = LMX::Normalize(LMX::Vec3{a - 0.5f, b - 0.5f, c - 0.5f});
        }
        scan.vertices.push_back(p);
        scan.normals.push_back(n);
    }
    scan.UpdateBoundingBox();
}

// A set of probed points, as a coordinate measuring machine or a hand probe gives them: `count`
// points of the part's outer surface (see RoundsAndBlocksScan), a few on each face it shows, taken
// in turn face by face; the faces it stands on (those facing down) and a quarter of the others
// (seeded) are not probed. Gaussian noise of deviation `noise` on every coordinate; the surface's
// normals. With `table`, three points more on the table the part stands on, 10 to 30 mm beside its
// outline, normals up (listed last).
inline LMX::LMXMeshExt ProbedPoints(const std::vector<Round>& rounds, const std::vector<Block>& blocks, size_t count,
                                    float noise, bool table, float mm, unsigned seed) {
    const LMX::LMXMeshExt dense = RoundsAndBlocksScan(rounds, blocks, 1 * mm, 0.0f, seed);
    const float eps = 1e-3f * mm;
    // Each point's face: a round's side or cap, or a block's face (solid, then which face).
    std::map<std::pair<size_t, int>, std::vector<size_t>> faces;
    for (size_t i = 0; i < dense.vertices.size(); ++i) {
        const LMX::Vec3 p = dense.vertices[i], n = dense.normals[i];
        if (n.z < -0.5f) continue;  // it stands on these
        int face = -1;
        size_t solid = 0;
        for (size_t r = 0; r < rounds.size() && face < 0; ++r) {
            const Round& o = rounds[r];
            const float dx = p.x - o.base.x, dy = p.y - o.base.y;
            if (std::fabs(n.z) < 0.5f && std::fabs(std::sqrt(dx * dx + dy * dy) - o.radius) < eps) face = 0, solid = r;
            else if (n.z > 0.5f && std::fabs(p.z - o.base.z - o.height) < eps && o.Holds(p, eps)) face = 1, solid = r;
        }
        for (size_t b = 0; b < blocks.size() && face < 0; ++b) {
            const Block& k = blocks[b];
            for (int axis = 0; axis < 3 && face < 0; ++axis) {
                const float normal = (&n.x)[axis];
                if (std::fabs(normal) < 0.5f) continue;
                const float plane = (&k.centre.x)[axis] + (normal > 0 ? 0.5f : -0.5f) * k.sides[axis];
                if (std::fabs((&p.x)[axis] - plane) < eps && k.Holds(p, eps))
                    face = 2 + 2 * axis + (normal > 0), solid = rounds.size() + b;
            }
        }
        if (face >= 0) faces[{solid, face}].push_back(i);
    }
    std::mt19937 gen(seed);
    std::vector<std::vector<size_t>> probed;
    for (auto& [key, members] : faces) probed.push_back(members);
    std::shuffle(probed.begin(), probed.end(), gen);
    probed.resize(probed.size() - probed.size() / 4);
    for (std::vector<size_t>& members : probed) std::shuffle(members.begin(), members.end(), gen);
    LMX::LMXMeshExt mesh;
    mesh.name = "Scan";
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    auto add = [&](LMX::Vec3 p, LMX::Vec3 n) {
        const float x = jitter(gen), y = jitter(gen), z = jitter(gen);
        mesh.vertices.push_back(p + LMX::Vec3{x, y, z} * noise);
        mesh.normals.push_back(n);
    };
    for (size_t turn = 0; mesh.vertices.size() < count; ++turn) {
        bool any = false;
        for (const std::vector<size_t>& members : probed)
            if (turn < members.size() && mesh.vertices.size() < count) {
                add(dense.vertices[members[turn]], dense.normals[members[turn]]);
                any = true;
            }
        if (!any) break;
    }
    if (table) {
        LMX::LMXMeshExt whole = dense;
        whole.UpdateBoundingBox();
        const LMX::Vec3 lo = whole.boxMin, hi = whole.boxMax;
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int i = 0; i < 3; ++i) {
            const float off = (10 + 20 * unit(gen)) * mm, along = unit(gen);
            // Beside three of the outline's sides.
            LMX::Vec3 p{0, 0, lo.z};
            if (i == 0) p.x = lo.x + along * (hi.x - lo.x), p.y = lo.y - off;
            if (i == 1) p.x = hi.x + off, p.y = lo.y + along * (hi.y - lo.y);
            if (i == 2) p.x = lo.x + along * (hi.x - lo.x), p.y = hi.y + off;
            add(p, {0, 0, 1});
        }
    }
    mesh.UpdateBoundingBox();
    return mesh;
}

// One body of several solids, as the host gives it: their tessellations side by side.
inline LMX::LMXMeshExt JoinedBodies(const std::vector<LMX::LMXMeshExt>& parts) {
    LMX::LMXMeshExt body;
    body.name = "Body";
    for (const LMX::LMXMeshExt& part : parts) {
        const uint32_t base = static_cast<uint32_t>(body.vertices.size());
        body.vertices.insert(body.vertices.end(), part.vertices.begin(), part.vertices.end());
        body.normals.insert(body.normals.end(), part.normals.begin(), part.normals.end());
        for (const LMX::Face& f : part.faces) body.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }
    body.UpdateBoundingBox();
    return body;
}

// Normals as a scanner's software estimates them: each point's normal is the least-spread axis of
// its k nearest points (across an edge of a coarse scan, a blend of the faces'), turned to the side
// of the normal it had.
inline void EstimateNormals(LMX::LMXMeshExt& mesh, size_t k) {
    const LMX::PointKdTree tree(mesh.vertices);
    std::vector<uint32_t> index(k);
    std::vector<float> d2(k);
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const size_t found = tree.Knn(mesh.vertices[i], k, index.data(), d2.data());
        double c[3] = {0, 0, 0}, a[6] = {0, 0, 0, 0, 0, 0};
        for (size_t j = 0; j < found; ++j)
            for (int m = 0; m < 3; ++m) c[m] += (&mesh.vertices[index[j]].x)[m] / found;
        for (size_t j = 0; j < found; ++j) {
            const LMX::Vec3 p = mesh.vertices[index[j]];
            const double d[3] = {p.x - c[0], p.y - c[1], p.z - c[2]};
            a[0] += d[0] * d[0], a[1] += d[0] * d[1], a[2] += d[0] * d[2], a[3] += d[1] * d[1], a[4] += d[1] * d[2],
                a[5] += d[2] * d[2];
        }
        double values[3];
        geomkit::Vec3 axes[3];
        geomkit::SymmetricEigen3(a[0], a[1], a[2], a[3], a[4], a[5], values, axes);
        LMX::Vec3 n{static_cast<float>(axes[0].x), static_cast<float>(axes[0].y), static_cast<float>(axes[0].z)};
        if (LMX::Dot(n, mesh.normals[i]) < 0) n = n * -1.0f;
        mesh.normals[i] = n;
    }
}

// The farthest a placement puts one of the points from where the truth puts it.
inline float PointsError(const std::vector<LMX::Vec3>& points, const LMX::Mat4& placement, const LMX::Mat4& truth) {
    float worst = 0;
    for (const LMX::Vec3& p : points)
        worst = std::max(worst, LMX::Length(LMX::Mat4TransformPoint(placement, p) - LMX::Mat4TransformPoint(truth, p)));
    return worst;
}

// A stepped block: a box 30 x 20 x 8 mm standing on the origin's plane, a box 12 x 20 x 6 mm on its
// top at one end (mm: metres per unit x 1000 for millimetres; scale: a share of that size).
inline std::vector<Block> SteppedBlock(float mm, float scale = 1.0f) {
    const float s = mm * scale;
    return {{LMX::Vec3{0, 0, 4} * s, {30 * s, 20 * s, 8 * s}}, {LMX::Vec3{-9, 0, 11} * s, {12 * s, 20 * s, 6 * s}}};
}

// The scan moved along its normals by Gaussian noise of deviation `noise` (seeded), as a scanner's
// noise lies: along the line of sight, about the surface's normal on a scan meshed from it.
inline LMX::LMXMeshExt NoisedAlongNormals(LMX::LMXMeshExt scan, float noise, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    for (size_t i = 0; i < scan.vertices.size() && i < scan.normals.size(); ++i)
        scan.vertices[i] = scan.vertices[i] + LMX::Normalize(scan.normals[i]) * (noise * jitter(gen));
    scan.UpdateBoundingBox();
    return scan;
}

// A cross of two bars 80 x 20 x 10 mm standing on the origin's plane, one with a boss 10 x 10 x 6 mm
// near one end: no turn lays it on itself.
inline std::vector<Block> CrossBlocks(float mm) {
    return {{LMX::Vec3{0, 0, 5} * mm, {80 * mm, 20 * mm, 10 * mm}},
            {LMX::Vec3{0, 0, 5} * mm, {20 * mm, 80 * mm, 10 * mm}},
            {LMX::Vec3{30, 0, 13} * mm, {10 * mm, 10 * mm, 6 * mm}}};
}

// A scan of a part of blocks (and rounds, upright) standing on a table, as a scanner above it sees
// them: the part's outer surface but its underside, and the table's plane around it, from its
// outline out to `reach` (no point under the part), all `step` apart with Gaussian noise of
// deviation `noise` on every coordinate; the table's points (normals up) listed after the part's.
inline LMX::LMXMeshExt PartOnATable(const std::vector<Block>& blocks, float step, float noise, float reach,
                                    unsigned seed, size_t* partPoints = nullptr, const std::vector<Round>& rounds = {}) {
    float bottom = INFINITY;
    LMX::Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    const auto extend = [&](LMX::Vec3 centre, float x, float y, float foot) {
        bottom = std::min(bottom, foot);
        lo = {std::min(lo.x, centre.x - x), std::min(lo.y, centre.y - y), 0};
        hi = {std::max(hi.x, centre.x + x), std::max(hi.y, centre.y + y), 0};
    };
    for (const Block& b : blocks) extend(b.centre, b.sides[0] / 2, b.sides[1] / 2, b.centre.z - b.sides[2] / 2);
    for (const Round& r : rounds) extend(r.base, r.radius, r.radius, r.base.z);
    const float eps = 1e-3f * step;
    const auto underside = [&](LMX::Vec3 p) { return p.z < bottom + eps; };
    LMX::LMXMeshExt scan = rounds.empty() ? BlocksScan(blocks, 1.0f, step, noise, 0.5f, seed, true, underside)
                                          : RoundsAndBlocksScan(rounds, blocks, step, noise, seed, underside);
    scan.name = "Scan";
    if (partPoints) *partPoints = scan.vertices.size();
    std::mt19937 gen(seed + 1);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    for (float x = lo.x - reach + step / 3; x < hi.x + reach; x += step)
        for (float y = lo.y - reach + step / 3; y < hi.y + reach; y += step) {
            const LMX::Vec3 p{x, y, bottom};
            bool under = false, near = false;
            for (const Block& b : blocks) {
                const float dx = std::fabs(x - b.centre.x) - b.sides[0] / 2, dy = std::fabs(y - b.centre.y) - b.sides[1] / 2;
                under = under || (dx <= 0 && dy <= 0 && b.centre.z - b.sides[2] / 2 < bottom + eps);
                near = near || std::hypot(std::max(dx, 0.0f), std::max(dy, 0.0f)) <= reach;
            }
            for (const Round& r : rounds) {
                const float d = std::hypot(x - r.base.x, y - r.base.y) - r.radius;
                under = under || (d <= 0 && r.base.z < bottom + eps);
                near = near || d <= reach;
            }
            if (under || !near) continue;
            scan.vertices.push_back(p + LMX::Vec3{jitter(gen), jitter(gen), jitter(gen)} * noise);
            scan.normals.push_back({0, 0, 1});
        }
    scan.UpdateBoundingBox();
    return scan;
}

// An L-bracket (mm: metres per unit x 1000 for millimetres): a base 80 x 50 x 8 mm with a slot
// 20 mm long and 10 mm wide cut into its +x end (the base is made of blocks around it), an upright
// 8 mm thick and 48 mm high along its -x end, a round boss 16 mm across and 6 mm high on the base
// and two pins 4 mm across and 5 mm high beside it: no turn lays it on itself.
inline PocketedPlate SlottedLBracketSolids(float mm) {
    PocketedPlate p;
    auto block = [&](float x, float y, float z, float sx, float sy, float sz) {
        p.blocks.push_back({LMX::Vec3{x, y, z} * mm, {sx * mm, sy * mm, sz * mm}});
    };
    block(-10, 0, 4, 60, 50, 8);                                  // base, up to the slot's end
    block(30, -15, 4, 20, 20, 8), block(30, 15, 4, 20, 20, 8);    // beside the slot
    block(-36, 0, 24, 8, 50, 48);                                 // upright
    p.rounds.push_back({LMX::Vec3{0, 0, 8} * mm, 8 * mm, 6 * mm});  // boss
    p.rounds.push_back({LMX::Vec3{14, -16, 8} * mm, 2 * mm, 5 * mm});
    p.rounds.push_back({LMX::Vec3{-18, 16, 8} * mm, 2 * mm, 5 * mm});
    return p;
}

// A scan as a scanner's rows give it: a grid of parallel rays `step` apart travelling along
// `direction`, each ray's first hit on the union of rounds and blocks, with the surface's normal
// there (exact; noise may be added along it, and normals estimated, afterwards).
inline LMX::LMXMeshExt RayGridScan(const std::vector<Round>& rounds, const std::vector<Block>& blocks, LMX::Vec3 direction,
                                   float step) {
    const LMX::Vec3 d = LMX::Normalize(direction);
    const LMX::Vec3 e1 = LMX::Normalize(LMX::Perpendicular(d)), e2 = LMX::Cross(d, e1);
    LMX::Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    const auto extend = [&](LMX::Vec3 a, LMX::Vec3 b) { lo = LMX::Min(lo, a), hi = LMX::Max(hi, b); };
    for (const Block& b : blocks) {
        const LMX::Vec3 half{b.sides[0] / 2, b.sides[1] / 2, b.sides[2] / 2};
        extend(b.centre - half, b.centre + half);
    }
    for (const Round& r : rounds) extend(r.base - LMX::Vec3{r.radius, r.radius, 0}, r.base + LMX::Vec3{r.radius, r.radius, r.height});
    const LMX::Vec3 mid = (lo + hi) * 0.5f;
    const float reach = LMX::Length(hi - lo) / 2 + step;
    LMX::LMXMeshExt mesh;
    mesh.name = "Scan";
    for (float a = -reach; a <= reach; a += step)
        for (float b = -reach; b <= reach; b += step) {
            const LMX::Vec3 o = mid + e1 * a + e2 * b - d * (2 * reach);
            float first = INFINITY;
            LMX::Vec3 normal{0, 0, 0};
            for (const Block& box : blocks) {
                float enter = -INFINITY, leave = INFINITY;
                int axis = -1;
                for (int k = 0; k < 3; ++k) {
                    const float oc = (&o.x)[k] - (&box.centre.x)[k], dk = (&d.x)[k], h = box.sides[k] / 2;
                    if (std::fabs(dk) < 1e-12f) {
                        if (std::fabs(oc) > h) enter = INFINITY;
                        continue;
                    }
                    const float t0 = (-h - oc) / dk, t1 = (h - oc) / dk;
                    if (std::min(t0, t1) > enter) enter = std::min(t0, t1), axis = k;
                    leave = std::min(leave, std::max(t0, t1));
                }
                if (axis < 0 || !(enter <= leave) || !(enter < first)) continue;
                first = enter;
                normal = {0, 0, 0};
                (&normal.x)[axis] = (&d.x)[axis] > 0 ? -1.0f : 1.0f;
            }
            for (const Round& r : rounds) {
                // The side: |(o + t d - base) in xy| = radius; the caps at base.z and base.z + height.
                const float ox = o.x - r.base.x, oy = o.y - r.base.y;
                const float qa = d.x * d.x + d.y * d.y, qb = 2 * (ox * d.x + oy * d.y), qc = ox * ox + oy * oy - r.radius * r.radius;
                if (qa > 1e-12f) {
                    const float disc = qb * qb - 4 * qa * qc;
                    if (disc >= 0) {
                        const float t = (-qb - std::sqrt(disc)) / (2 * qa);
                        const float z = o.z + t * d.z;
                        if (t < first && z >= r.base.z && z <= r.base.z + r.height) {
                            first = t;
                            normal = LMX::Normalize(LMX::Vec3{ox + t * d.x, oy + t * d.y, 0});
                        }
                    }
                }
                if (std::fabs(d.z) > 1e-12f) {
                    const float cap = d.z < 0 ? r.base.z + r.height : r.base.z;
                    const float t = (cap - o.z) / d.z;
                    const float x = ox + t * d.x, y = oy + t * d.y;
                    if (t < first && x * x + y * y <= r.radius * r.radius) first = t, normal = {0, 0, d.z < 0 ? 1.0f : -1.0f};
                }
            }
            if (!std::isfinite(first)) continue;
            mesh.vertices.push_back(o + d * first);
            mesh.normals.push_back(normal);
        }
    mesh.UpdateBoundingBox();
    return mesh;
}

// A scan from two scanner positions, each a grid of rays `step` apart (RayGridScan) along one of
// `directions`, the two sets listed one after the other; Gaussian noise of deviation `noise` along
// each point's ray (seeded), the surface's normals (outward).
inline LMX::LMXMeshExt RaysFromSides(const std::vector<Round>& rounds, const std::vector<Block>& blocks,
                                     std::initializer_list<LMX::Vec3> directions, float step, float noise, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    LMX::LMXMeshExt mesh;
    mesh.name = "Scan";
    for (LMX::Vec3 d : directions) {
        const LMX::LMXMeshExt side = RayGridScan(rounds, blocks, d, step);
        const LMX::Vec3 along = LMX::Normalize(d);
        for (size_t i = 0; i < side.vertices.size(); ++i) {
            mesh.vertices.push_back(side.vertices[i] + along * (noise * jitter(gen)));
            mesh.normals.push_back(side.normals[i]);
        }
    }
    mesh.UpdateBoundingBox();
    return mesh;
}

// How a file's normals may stand, as tools leave them: outward; all inward (a reversed mesh);
// each turned toward one scanner position (`scanner`; those on faces facing away from it point
// inward); each sign at random (not oriented, seeded); a share (one in `every`) zero, as a tool
// writes a point it has none for.
enum class NormalsGiven { Outward, Inward, TowardScanner, Unoriented, SomeZero };
inline const char* NormalsGivenName(NormalsGiven g) {
    static const char* const names[] = {"outward", "inward", "toward one scanner", "not oriented", "some zero"};
    return names[static_cast<int>(g)];
}
inline void GiveNormals(LMX::LMXMeshExt& mesh, NormalsGiven given, LMX::Vec3 scanner, unsigned seed, size_t every = 5) {
    std::mt19937 gen(seed);
    for (size_t i = 0; i < mesh.normals.size() && i < mesh.vertices.size(); ++i) {
        LMX::Vec3& n = mesh.normals[i];
        if (given == NormalsGiven::Inward) n = n * -1.0f;
        if (given == NormalsGiven::TowardScanner && LMX::Dot(n, scanner - mesh.vertices[i]) < 0) n = n * -1.0f;
        if (given == NormalsGiven::Unoriented && (gen() & 1)) n = n * -1.0f;
        if (given == NormalsGiven::SomeZero && i % every == 0) n = {0, 0, 0};
    }
}

// Every log line written in this test (its fixture starts the log afresh in the test's own folder).
using kelvane::test::LogText;

}  // namespace test
