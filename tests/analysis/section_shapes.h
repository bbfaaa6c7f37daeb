// Closed meshes with known planar sections, shared by the processor and GPU section tests: a
// UV sphere, a capped cylinder and a torus, with cutting planes through their vertex rows, along
// their edges, on a cap, oblique through vertices and in general position. Quarter-turn angles
// are exact, so the vertices the planes pass through lie exactly on them at any scale. Also the
// segment checks: total length and the number of closed loops, joined by exact end points.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"

namespace kelvane::test::sections {

using LMX::Face;
using LMX::LMXMesh;
using LMX::Mat4;
using LMX::Vec2;
using LMX::Vec3;

constexpr double kPi = 3.14159265358979323846;

// cos and sin of 2 pi k / n, exact on the quarter turns.
inline std::pair<float, float> Turn(int k, int n) {
    k = ((k % n) + n) % n;
    if (4 * k % n == 0) {
        static const float c[4] = {1, 0, -1, 0}, s[4] = {0, 1, 0, -1};
        return {c[4 * k / n], s[4 * k / n]};
    }
    const double a = 2 * kPi * k / n;
    return {float(std::cos(a)), float(std::sin(a))};
}

inline void Scale(LMXMesh& m, float scale) {
    for (Vec3& v : m.vertices) v = v * scale;
}

// Poles at z = +-r; rings - 1 latitude rings of `segments` vertices (an even ring count puts one
// on the equator).
inline LMXMesh UvSphere(float r, int rings, int segments) {
    LMXMesh m;
    m.vertices.push_back({0, 0, r});
    for (int i = 1; i < rings; ++i) {
        const auto [cz, sz] = Turn(i, 2 * rings);
        for (int j = 0; j < segments; ++j) {
            const auto [c, s] = Turn(j, segments);
            m.vertices.push_back({r * sz * c, r * sz * s, r * cz});
        }
    }
    m.vertices.push_back({0, 0, -r});
    const uint32_t south = uint32_t(m.vertices.size() - 1);
    auto at = [&](int i, int j) { return uint32_t(1 + (i - 1) * segments + (j % segments)); };
    for (int j = 0; j < segments; ++j) {
        m.faces.push_back({0, at(1, j), at(1, j + 1)});
        m.faces.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
        for (int i = 1; i + 1 < rings; ++i) {
            m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return m;
}

// z from 0 to h in `rows` bands, both ends closed by fans about a centre vertex.
inline LMXMesh CappedCylinder(float r, float h, int rows, int segments) {
    LMXMesh m;
    for (int i = 0; i <= rows; ++i)
        for (int j = 0; j < segments; ++j) {
            const auto [c, s] = Turn(j, segments);
            m.vertices.push_back({r * c, r * s, h * float(i) / float(rows)});
        }
    const uint32_t bottom = uint32_t(m.vertices.size()), top = bottom + 1;
    m.vertices.push_back({0, 0, 0});
    m.vertices.push_back({0, 0, h});
    auto at = [&](int i, int j) { return uint32_t(i * segments + (j % segments)); };
    for (int j = 0; j < segments; ++j) {
        for (int i = 0; i < rows; ++i) {
            m.faces.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
            m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
        }
        m.faces.push_back({bottom, at(0, j + 1), at(0, j)});
        m.faces.push_back({top, at(rows, j), at(rows, j + 1)});
    }
    return m;
}

// Major radius R about the z axis, tube radius r; minor ring k = 0 is the outer equator.
inline LMXMesh Torus(float R, float r, int major, int minor) {
    LMXMesh m;
    for (int i = 0; i < major; ++i) {
        const auto [cu, su] = Turn(i, major);
        for (int k = 0; k < minor; ++k) {
            const auto [cv, sv] = Turn(k, minor);
            const float rho = R + r * cv;
            m.vertices.push_back({rho * cu, rho * su, r * sv});
        }
    }
    auto at = [&](int i, int k) { return uint32_t((i % major) * minor + (k % minor)); };
    for (int i = 0; i < major; ++i)
        for (int k = 0; k < minor; ++k) {
            m.faces.push_back({at(i, k), at(i + 1, k), at(i + 1, k + 1)});
            m.faces.push_back({at(i, k), at(i + 1, k + 1), at(i, k + 1)});
        }
    return m;
}

// The knob of the demo data: a revolved profile with knurled grooves and a little noise, closed
// by two fans, in millimetres (40 high, radius about 25 to 31).
inline LMXMesh Knob(int rings = 360, int segments = 420) {
    std::mt19937 gen(11);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    LMXMesh m;
    for (int i = 0; i <= rings; ++i) {
        const double t = double(i) / rings;
        const double base = 25.0 + 6.0 * std::sin(kPi * t) - 8.0 * t * t;
        for (int j = 0; j < segments; ++j) {
            const double a = 2 * kPi * j / segments;
            const double knurl = (t > 0.15 && t < 0.85) ? 0.8 * std::cos(24 * a) : 0.0;
            const double r = base + knurl + noise(gen);
            m.vertices.push_back({float(r * std::cos(a)), float(r * std::sin(a)), float(40.0 * t + noise(gen))});
        }
    }
    const uint32_t bottom = uint32_t(m.vertices.size()), top = bottom + 1, n = uint32_t(segments);
    m.vertices.push_back({0, 0, 0});
    m.vertices.push_back({0, 0, 40});
    for (uint32_t i = 0; i < uint32_t(rings); ++i)
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t a = i * n + j, b = i * n + (j + 1) % n, c = a + n, d = b + n;
            m.faces.push_back({a, b, d});
            m.faces.push_back({a, d, c});
        }
    const uint32_t last = uint32_t(rings) * n;
    for (uint32_t j = 0; j < n; ++j) {
        m.faces.push_back({bottom, (j + 1) % n, j});
        m.faces.push_back({top, last + j, last + (j + 1) % n});
    }
    return m;
}

// A plane frame with the given unit normal through the point o.
inline Mat4 PlaneFrame(Vec3 n, Vec3 o) {
    const Vec3 helper = std::fabs(n.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    const Vec3 x = LMX::Normalize(LMX::Cross(helper, n)), y = LMX::Cross(n, x);
    Mat4 m;
    const float v[16] = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, n.x, n.y, n.z, 0, o.x, o.y, o.z, 1};
    std::copy(v, v + 16, m.m);
    return m;
}

// Perimeter of an ellipse (Ramanujan's second formula, far closer than any chord error here).
inline double EllipsePerimeter(double a, double b) {
    const double h = (a - b) * (a - b) / ((a + b) * (a + b));
    return kPi * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
}

// One cut with its known section, in unit sizes; a scale multiplies the mesh and the plane point.
struct SectionCase {
    std::string what;
    LMXMesh mesh;
    Vec3 normal, point;
    double length;  // of the analytic section
    int loops;
    bool onFace = false;  // the plane holds a face of the mesh (a cap, a tangent ring)
};

inline std::vector<SectionCase> SectionCases() {
    const float R = 20, r = 6, H = 30;
    const LMXMesh sphere = UvSphere(R, 24, 48), cylinder = CappedCylinder(R / 2, H, 6, 48),
                  torus = Torus(R, r, 48, 24);
    const Vec3 tilt = LMX::Normalize({0.3f, -0.2f, 1.0f});
    const float h = 0.35f * R;
    const double rho = std::sqrt(double(R) * R - double(h) * h);
    const float deg30 = float(kPi / 6), deg20 = float(kPi / 9);
    const double Rc = R / 2;
    return {
        {"sphere, equator through a vertex row", sphere, {0, 0, 1}, {0, 0, 0}, 2 * kPi * R, 1},
        {"sphere, meridian along edges and through both poles", sphere, {1, 0, 0}, {0, 0, 0}, 2 * kPi * R, 1},
        {"sphere, tilted plane in general position", sphere, tilt, tilt * h, 2 * kPi * rho, 1},
        {"cylinder, through its middle vertex row", cylinder, {0, 0, 1}, {0, 0, H / 2}, 2 * kPi * Rc, 1},
        {"cylinder, on its top cap, the body below", cylinder, {0, 0, 1}, {0, 0, H}, 2 * kPi * Rc, 1, true},
        {"cylinder, on its bottom cap, the body above: a touch", cylinder, {0, 0, 1}, {0, 0, 0}, 0, 0, true},
        {"cylinder, through its axis along edges", cylinder, {1, 0, 0}, {0, 0, 0}, 4 * Rc + 2 * H, 1},
        {"cylinder, 30 degrees oblique through two vertices", cylinder, {0, -std::sin(deg30), std::cos(deg30)},
         {0, 0, H / 2}, EllipsePerimeter(Rc, Rc / std::cos(double(deg30))), 1},
        {"cylinder, 20 degrees oblique in general position", cylinder, {std::sin(deg20), 0, std::cos(deg20)},
         {0.3f, 0.1f, 13.7f}, EllipsePerimeter(Rc, Rc / std::cos(double(deg20))), 1},
        {"torus, equator through its outer and inner vertex rings", torus, {0, 0, 1}, {0, 0, 0}, 4 * kPi * R, 2},
        {"torus, through its axis along edges", torus, {0, 1, 0}, {0, 0, 0}, 4 * kPi * r, 2},
        // The ring is a ridge with triangles below it on both sides: each side gives its edges, the
        // two coinciding loops that a plane just below it would cut.
        {"torus, tangent to its top vertex ring: the ring twice", torus, {0, 0, 1}, {0, 0, r}, 2 * 2 * kPi * R, 1,
         true},
        {"torus, parallel to the equator between rows", torus, {0, 0, 1}, {0, 0, 2.5f}, 4 * kPi * R, 2},
    };
}

// A case made ready to cut: mesh and plane point scaled (1 for millimetres, 0.001 for metres),
// and when moved, the mesh placed by a rigid motion (its model matrix) with the plane moved alike,
// so the vertices a plane passes through lie only within rounding of it. A plane that lies on a
// face is not moved: which of its vertices fall below would then be down to rounding.
struct PlacedCut {
    LMXMesh mesh;
    Mat4 model = LMX::Mat4Identity(), frame;
    float scale = 1;  // the shapes are some 40 units across in millimetres
    double length = 0;
    int loops = 0;
    std::string trace;
};

inline std::vector<PlacedCut> PlacedCuts() {
    const Vec3 axis = LMX::Normalize({0.3f, -0.2f, 1.0f});
    const Mat4 turn = PlaneFrame(axis, {0, 0, 0});
    std::vector<PlacedCut> cuts;
    for (const SectionCase& c : SectionCases())
        for (float scale : {1.0f, 0.001f})
            for (bool moved : {false, true}) {
                if (moved && c.onFace) continue;
                PlacedCut cut;
                cut.mesh = c.mesh;
                Scale(cut.mesh, scale);
                cut.frame = PlaneFrame(c.normal, c.point * scale);
                if (moved) {
                    cut.model = LMX::Mat4FromRotationTranslation(LMX::Mat4UpperLeft(turn), Vec3{0.4f, -1.5f, 2.0f} * scale);
                    const Mat4 local = cut.frame;
                    LMX::Mat4Multiply(cut.model, cut.frame, local);
                }
                cut.scale = scale;
                cut.length = c.length * scale;
                cut.trace = c.what + (scale == 1 ? ", millimetres" : ", metres") + (moved ? ", moved" : "");
                cut.loops = c.loops;
                cuts.push_back(std::move(cut));
            }
    return cuts;
}

// The sum of the segments' lengths (consecutive point pairs).
inline double SectionLength(const std::vector<Vec2>& p) {
    double sum = 0;
    for (size_t i = 0; i + 1 < p.size(); i += 2) sum += std::hypot(double(p[i + 1].x) - p[i].x, double(p[i + 1].y) - p[i].y);
    return sum;
}

// How many closed loops the segments form when joined at bit-identical end points; -1 when some
// end point is shared by an odd number of segment ends (an open chain).
inline int ClosedLoops(const std::vector<Vec2>& p) {
    auto key = [](Vec2 v) {
        uint64_t k;
        static_assert(sizeof(Vec2) == sizeof k);
        std::memcpy(&k, &v, sizeof k);
        return k;
    };
    std::map<uint64_t, size_t> ids;
    std::vector<int> uses;
    std::vector<size_t> parent;
    auto id = [&](Vec2 v) {
        const auto [it, added] = ids.emplace(key(v), ids.size());
        if (added) {
            uses.push_back(0);
            parent.push_back(it->second);
        }
        ++uses[it->second];
        return it->second;
    };
    auto root = [&](size_t a) {
        while (parent[a] != a) a = parent[a] = parent[parent[a]];
        return a;
    };
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
        const size_t a = id(p[i]), b = id(p[i + 1]);
        parent[root(a)] = root(b);
    }
    int loops = 0;
    for (size_t i = 0; i < uses.size(); ++i) {
        if (uses[i] % 2 != 0) return -1;
        loops += root(i) == i ? 1 : 0;
    }
    return loops;
}

inline std::vector<Vec2> ToVec2(const std::vector<Vec3>& v) {
    std::vector<Vec2> r;
    r.reserve(v.size());
    for (const Vec3& p : v) r.push_back({p.x, p.y});
    return r;
}

}  // namespace kelvane::test::sections
