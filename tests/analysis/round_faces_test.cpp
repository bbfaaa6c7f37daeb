// The rounds a tessellation's faces stand for, and the meter's measure against them: a point near
// a round face of a part (a boss, a bore, a shaft level or skew, a collar, a sphere; whole, or cut
// by another solid, whose cut leaves vertices on the chords) reads its exact distance from the
// true surface and faces along the true normal; past a face's end it reads the distance to the
// face's edge on the round.
#include "analysis/round_faces.h"
#include "analysis/surface_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "align_test_data.h"

namespace {

using LMX::Vec3;
using Vec3d = std::array<double, 3>;

Vec3d Add(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d Mul(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3d Cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3d Unit(const Vec3d& a) { return Mul(a, 1 / std::sqrt(Dot(a, a))); }

// What another solid covers of a face (a point in mm).
using Covered = std::function<bool(const Vec3d& mm)>;

// The length of the cells a cut face is split into (mm).
constexpr double kCell = 2.0;

// A tessellation's faces as a CAD host gives them, in mm, stored scaled by `unit` (1: mm,
// 0.001: m): each face with its own vertices and the surface's true normal at each. A face that
// another solid cuts has its quads split into a grid of cells, each quad over its own vertices
// (so that the face's pieces share none along their seams), and the cells that solid covers
// left out: the vertices of what is left lie on the chords, inside the round.
class Tessellation {
public:
    explicit Tessellation(double unit) : mUnit(unit) {}
    LMX::LMXMeshExt mesh;

    // A round's side: a ring of quads along the axis from `from` to `to` about the axis through
    // `base` (direction `axis`), the radius negative for a bore (its normals toward the axis).
    void CylinderSide(const Vec3d& base, const Vec3d& axis, double radius, double from, double to, double chord,
                      const Covered& covered = nullptr) {
        const Vec3d a = Unit(axis), u = Unit(Cross(std::fabs(a[0]) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0}, a)),
                    v = Cross(a, u);
        const double r = std::fabs(radius), sign = radius > 0 ? 1 : -1;
        const int n = Segments(r, chord);
        auto at = [&](int i, double t) {
            const double angle = 2 * M_PI * i / n;
            const Vec3d radial = Add(Mul(u, std::cos(angle)), Mul(v, std::sin(angle)));
            return std::pair{Add(Add(base, Mul(a, t)), Mul(radial, r)), Mul(radial, sign)};
        };
        auto normal = [&](const Vec3d& p) {
            const Vec3d d = Sub(p, base);
            return Mul(Unit(Sub(d, Mul(a, Dot(d, a)))), sign);
        };
        for (int i = 0; i < n; ++i) {
            const auto [p0, n0] = at(i, from);
            const auto [p1, n1] = at(i + 1, from);
            const auto [p2, n2] = at(i + 1, to);
            const auto [p3, n3] = at(i, to);
            Quad({p0, p1, p2, p3}, sign > 0, normal, covered, !covered || i == 0);
        }
    }

    // A sphere as a latitude-longitude grid with single poles.
    void Sphere(const Vec3d& centre, double radius, double chord, const Covered& covered = nullptr) {
        const int n = Segments(radius, chord), rings = std::max(3, n / 2);
        auto at = [&](int ring, int i) {
            const double phi = -M_PI / 2 + M_PI * ring / rings, t = 2 * M_PI * i / n;
            return Add(centre, Mul(Vec3d{std::cos(phi) * std::cos(t), std::cos(phi) * std::sin(t), std::sin(phi)}, radius));
        };
        auto normal = [&](const Vec3d& p) { return Unit(Sub(p, centre)); };
        if (covered) {
            for (int ring = 0; ring < rings; ++ring)
                for (int i = 0; i < n; ++i)
                    Quad({at(ring, i), at(ring, i + 1), at(ring + 1, i + 1), at(ring + 1, i)}, true, normal, covered, true);
            return;
        }
        // Whole, over one grid of vertices.
        const uint32_t first = static_cast<uint32_t>(mesh.vertices.size());
        for (int ring = 0; ring <= rings; ++ring)
            for (int i = 0; i < n; ++i) Vertex(at(ring, i), normal(at(ring, i)));
        auto index = [&](int ring, int i) { return first + static_cast<uint32_t>(ring * n + i % n); };
        for (int ring = 0; ring < rings; ++ring)
            for (int i = 0; i < n; ++i) {
                mesh.faces.push_back({index(ring, i), index(ring, i + 1), index(ring + 1, i + 1)});
                mesh.faces.push_back({index(ring, i), index(ring + 1, i + 1), index(ring + 1, i)});
            }
    }

    // A flat rectangle (corner, two edges), facing along their cross product.
    void Rectangle(const Vec3d& corner, const Vec3d& s, const Vec3d& t) {
        const Vec3d n = Unit(Cross(s, t));
        Quad({corner, Add(corner, s), Add(Add(corner, s), t), Add(corner, t)}, true, [&](const Vec3d&) { return n; },
             nullptr, true);
    }

    // A flat disk (a cap), facing along `facing`.
    void Disk(const Vec3d& centre, const Vec3d& facing, double radius, double chord) {
        const Vec3d a = Unit(facing), u = Unit(Cross(std::fabs(a[0]) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0}, a)),
                    v = Cross(a, u);
        const int n = Segments(radius, chord);
        const uint32_t middle = Vertex(centre, a);
        for (int i = 0; i < n; ++i) Vertex(Add(centre, Mul(Add(Mul(u, std::cos(2 * M_PI * i / n)), Mul(v, std::sin(2 * M_PI * i / n))), radius)), a);
        for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i)
            mesh.faces.push_back({middle, middle + 1 + i, middle + 1 + (i + 1) % n});
    }

private:
    static int Segments(double radius, double chord) {
        return std::max(6, static_cast<int>(std::ceil(M_PI / std::acos(1 - std::min(1.0, chord / radius)))));
    }
    uint32_t Vertex(const Vec3d& p, const Vec3d& n) {
        mesh.vertices.push_back({static_cast<float>(p[0] * mUnit), static_cast<float>(p[1] * mUnit), static_cast<float>(p[2] * mUnit)});
        mesh.normals.push_back({static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
        return static_cast<uint32_t>(mesh.vertices.size() - 1);
    }
    // A planar quad (corners in order) as two triangles, or a grid of cells without those covered;
    // `fresh`: it starts the face's vertices anew (else it shares its first edge's with the last
    // quad's, as an uncut face's quads do).
    void Quad(const std::array<Vec3d, 4>& c, bool outward, const std::function<Vec3d(const Vec3d&)>& normal,
              const Covered& covered, bool fresh) {
        // Cells: three across, and about kCell long.
        const int across = covered ? 3 : 1;
        const int along = covered ? std::clamp(static_cast<int>(std::ceil(std::sqrt(Dot(Sub(c[3], c[0]), Sub(c[3], c[0]))) / kCell)), 1, 64) : 1;
        auto at = [&](int i, int j) {
            const double s = double(i) / across, t = double(j) / along;
            return Add(Add(Mul(c[0], (1 - s) * (1 - t)), Mul(c[1], s * (1 - t))), Add(Mul(c[2], s * t), Mul(c[3], (1 - s) * t)));
        };
        const int row = across + 1;
        std::vector<uint32_t> index(row * (along + 1));
        for (int j = 0; j <= along; ++j)
            for (int i = 0; i <= across; ++i) {
                // An uncut face's quads share the vertices along their common edge.
                const bool shared = !covered && !fresh && i == 0;
                index[j * row + i] = shared ? mShared[j] : Vertex(at(i, j), normal(at(i, j)));
            }
        if (!covered) mShared = {index[1], index[3]};
        for (int j = 0; j < along; ++j)
            for (int i = 0; i < across; ++i) {
                if (covered && covered(Mul(Add(at(i, j), at(i + 1, j + 1)), 0.5))) continue;
                const uint32_t a = index[j * row + i], b = index[j * row + i + 1], d = index[(j + 1) * row + i + 1],
                               e = index[(j + 1) * row + i];
                if (outward) {
                    mesh.faces.push_back({a, b, d});
                    mesh.faces.push_back({a, d, e});
                } else {
                    mesh.faces.push_back({a, d, b});
                    mesh.faces.push_back({a, e, d});
                }
            }
    }
    double mUnit;
    std::array<uint32_t, 2> mShared{};
};

}  // namespace

namespace {

// What a point (mm) lies within a margin of: another face, a cut.
using Near = std::function<bool(const Vec3d&, double margin)>;

// A face of a part whose points are measured: a round's side (from..to along its axis), a sphere,
// or a flat rectangle (corner, edges s and t); in mm. Points within kMargin of what `near` tells
// are not taken.
struct MeasuredFace {
    enum Kind { Side, Ball, Flat } kind = Side;
    Vec3d centre{0, 0, 0}, axis{0, 0, 1};
    double radius = 0;  // signed: negative for a bore
    double from = 0, to = 0;
    bool freeEnds = false;  // nothing beyond its ends: points there measure to its edge
    Vec3d s{0, 0, 0}, t{0, 0, 0};
    Near near = [](const Vec3d&, double) { return false; };
    double margin = 0;  // mm; kMargin where 0
};

struct PartCase {
    std::string name;
    std::function<void(Tessellation&)> build;
    std::vector<MeasuredFace> faces;
};

constexpr double kChord = 0.05;  // mm
constexpr double kMargin = 5.0;  // mm: beyond the cells of a cut and the offsets

// Inside a box grown by a margin.
bool InBox(const Vec3d& p, const Vec3d& centre, const Vec3d& sides, double margin) {
    for (int k = 0; k < 3; ++k)
        if (std::fabs(p[k] - centre[k]) > sides[k] / 2 + margin) return false;
    return true;
}
// Inside a cylinder (axis through base, from..to along it) grown by a margin.
bool InCylinder(const Vec3d& p, const Vec3d& base, const Vec3d& axis, double radius, double from, double to, double margin) {
    const Vec3d a = Unit(axis), d = Sub(p, base);
    const double along = Dot(d, a);
    const Vec3d across = Sub(d, Mul(a, along));
    return along >= from - margin && along <= to + margin && std::sqrt(Dot(across, across)) <= radius + margin;
}

// A boss of radius r on a plate, with its top cap; a key block cuts into its side where `keyed`.
PartCase Boss(double r, bool keyed) {
    const Vec3d base{5, 3, 0}, key{5 + r, 3, 5}, keySides{4, 6, 4};
    PartCase c;
    c.name = "boss r" + std::to_string(int(r)) + (keyed ? " keyed" : "");
    c.build = [=](Tessellation& t) {
        t.Rectangle({-r - 20, -r - 20, 0}, {2 * r + 40, 0, 0}, {0, 2 * r + 40, 0});
        t.CylinderSide(base, {0, 0, 1}, r, 0, 10, kChord, keyed ? Covered([=](const Vec3d& p) { return InBox(p, key, keySides, 0); }) : nullptr);
        t.Disk({base[0], base[1], 10}, {0, 0, 1}, r, kChord);
    };
    MeasuredFace side;
    side.centre = base, side.radius = r, side.from = 0, side.to = 10;
    side.near = [=](const Vec3d& p, double margin) { return keyed && InBox(p, key, keySides, margin); };
    MeasuredFace plate;
    plate.kind = MeasuredFace::Flat, plate.centre = {-r - 20, -r - 20, 0}, plate.s = {2 * r + 40, 0, 0}, plate.t = {0, 2 * r + 40, 0};
    plate.near = [=](const Vec3d& p, double margin) { return InCylinder(p, base, {0, 0, 1}, r, 0, 10, margin); };
    c.faces = {side, plate};
    return c;
}

// A bore of radius r through a plate 10 thick, alone (its ends free); a slot cuts its wall
// where `slotted`.
PartCase Bore(double r, bool slotted) {
    const Vec3d base{2, -1, -10}, slot{2, -1 + r, -5}, slotSides{4, 4, 4};
    PartCase c;
    c.name = "bore r" + std::to_string(int(r)) + (slotted ? " slotted" : "");
    c.build = [=](Tessellation& t) {
        t.CylinderSide(base, {0, 0, 1}, -r, 0, 10, kChord, slotted ? Covered([=](const Vec3d& p) { return InBox(p, slot, slotSides, 0); }) : nullptr);
    };
    MeasuredFace side;
    side.centre = base, side.radius = -r, side.from = 0, side.to = 10, side.freeEnds = true;
    side.near = [=](const Vec3d& p, double margin) { return slotted && InBox(p, slot, slotSides, margin); };
    c.faces = {side};
    return c;
}

// A shaft of radius r along `axis`, 100 long, alone (its ends free); a block 20 x 30 x 30 about
// its middle covers it there where `blocked`.
PartCase Shaft(const char* name, Vec3d axis, double r, bool blocked) {
    const Vec3d base{1, 2, 3}, sides{20, 30, 30};
    PartCase c;
    c.name = std::string(name) + " r" + std::to_string(int(r)) + (blocked ? " through a block" : "");
    c.build = [=](Tessellation& t) {
        t.CylinderSide(base, axis, r, -50, 50, kChord, blocked ? Covered([=](const Vec3d& p) { return InBox(p, base, sides, 0); }) : nullptr);
    };
    MeasuredFace side;
    side.centre = base, side.axis = Unit(axis), side.radius = r, side.from = -50, side.to = 50, side.freeEnds = true;
    side.near = [=](const Vec3d& p, double margin) { return blocked && InBox(p, base, sides, margin); };
    c.faces = {side};
    return c;
}

// A collar of radius r, 6 long, about a level shaft of radius 9: the collar's side alone (its
// ends free), and the shaft's side without what the collar covers.
PartCase Collar(double r) {
    const Vec3d base{0, 0, 0}, axis{1, 0, 0};
    PartCase c;
    c.name = "collar r" + std::to_string(int(r));
    c.build = [=](Tessellation& t) {
        t.CylinderSide(base, axis, 9, -50, 50, kChord, [=](const Vec3d& p) { return InCylinder(p, base, axis, r, 7, 13, 0); });
        t.CylinderSide(base, axis, r, 7, 13, kChord);
    };
    MeasuredFace collar, shaft;
    collar.centre = base, collar.axis = axis, collar.radius = r, collar.from = 7, collar.to = 13, collar.freeEnds = true;
    shaft.centre = base, shaft.axis = axis, shaft.radius = 9, shaft.from = -50, shaft.to = 50;
    shaft.near = [=](const Vec3d& p, double margin) { return p[0] > 7 - margin && p[0] < 13 + margin; };
    c.faces = {collar, shaft};
    return c;
}

// A sphere of radius r; a plate below its centre covers its bottom where `onPlate`.
PartCase Ball(double r, bool onPlate) {
    const Vec3d centre{3, -2, 0.4 * r};
    PartCase c;
    c.name = "sphere r" + std::to_string(int(r)) + (onPlate ? " on a plate" : "");
    c.build = [=](Tessellation& t) {
        t.Sphere(centre, r, kChord, onPlate ? Covered([](const Vec3d& p) { return p[2] < 0; }) : nullptr);
    };
    MeasuredFace ball;
    ball.kind = MeasuredFace::Ball, ball.centre = centre, ball.radius = r;
    ball.near = [=](const Vec3d& p, double margin) { return onPlate && p[2] < margin; };
    ball.margin = std::min(kMargin, 0.25 * r + 0.5);  // its cells are small
    c.faces = {ball};
    return c;
}

// A point to measure (mm), its exact distance from the part's true surface and the true normal
// of that surface at the nearest point; `onFace`: that point lies inside the face, `round`: a round
// face.
struct Probe {
    Vec3d p, normal;
    double distance;
    bool onFace, round;
};

// Points on each measured face and off it along the true normal by small offsets; past a free
// end, points beyond the face's edge. Seeded.
std::vector<Probe> Probes(const PartCase& part, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const double offsets[] = {0, 0.001, -0.001, 0.01, -0.01, 0.05, -0.05};
    std::vector<Probe> probes;
    for (const MeasuredFace& f : part.faces) {
        const Vec3d a = Unit(f.axis), u = Unit(Cross(std::fabs(a[0]) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0}, a)),
                    v = Cross(a, u);
        const double sign = f.radius > 0 ? 1 : -1, r = std::fabs(f.radius);
        for (int taken = 0, tries = 0; taken < 24 && tries < 2000; ++tries) {
            Vec3d p, n;
            const double angle = 2 * M_PI * unit(gen);
            const Vec3d radial = Add(Mul(u, std::cos(angle)), Mul(v, std::sin(angle)));
            if (f.kind == MeasuredFace::Side) {
                p = Add(Add(f.centre, Mul(a, f.from + (f.to - f.from) * unit(gen))), Mul(radial, r));
                n = Mul(radial, sign);
                const double along = Dot(Sub(p, f.centre), a);
                if (along < f.from + kMargin * 0.2 || along > f.to - kMargin * 0.2) continue;
            } else if (f.kind == MeasuredFace::Ball) {
                const double z = 2 * unit(gen) - 1;
                n = Add(Mul(radial, std::sqrt(1 - z * z)), Mul(a, z));
                p = Add(f.centre, Mul(n, r));
            } else {
                n = Unit(Cross(f.s, f.t));
                p = Add(f.centre, Add(Mul(f.s, 0.05 + 0.9 * unit(gen)), Mul(f.t, 0.05 + 0.9 * unit(gen))));
            }
            if (f.near(p, f.margin > 0 ? f.margin : kMargin)) continue;
            ++taken;
            for (double o : offsets) probes.push_back({Add(p, Mul(n, o)), n, std::fabs(o), true, f.kind != MeasuredFace::Flat});
        }
        if (!f.freeEnds) continue;
        // Past either end, off the round by a little or not: the nearest point is the edge's.
        for (int k = 0; k < 6; ++k) {
            const double angle = 2 * M_PI * unit(gen);
            const Vec3d radial = Add(Mul(u, std::cos(angle)), Mul(v, std::sin(angle)));
            for (double beyond : {0.03, 0.3})
                for (double o : {-0.02, 0.0, 0.02}) {
                    const double along = k % 2 ? f.to + beyond : f.from - beyond;
                    const Vec3d p = Add(Add(f.centre, Mul(a, along)), Mul(radial, r + sign * o));
                    probes.push_back({p, Mul(radial, sign), std::hypot(beyond, o), false, true});
                }
        }
    }
    return probes;
}

class RoundFaces : public ::testing::TestWithParam<float> {};

// Every face kind the host makes, whole or cut, as each is measured with rounds: within half a
// micrometre of the exact distance, facing along the true normal; on the face with no bow and
// inside it; measured alike by Measure; converged, points on the surfaces stay where they are.
TEST_P(RoundFaces, PointsReadTheirExactDistanceFromTheTrueSurface) {
    const float unit = GetParam();  // 1: millimetres, 0.001: metres
    std::vector<PartCase> parts;
    for (bool cut : {false, true}) {
        for (double r : {1.0, 12.0, 100.0}) parts.push_back(Boss(r, cut));
        parts.push_back(Bore(8, cut));
        parts.push_back(Shaft("level shaft", {1, 0, 0}, 9, cut));
        parts.push_back(Shaft("skew shaft", {1, 0.3, 0.2}, 9, cut));
        parts.push_back(Ball(15, cut));
        parts.push_back(Ball(3, cut));
    }
    parts.push_back(Collar(22));
    unsigned seed = 11;
    for (const PartCase& part : parts) {
        SCOPED_TRACE(part.name);
        Tessellation tessellation(unit);
        part.build(tessellation);
        const LMX::SurfaceFitMeter meter({&tessellation.mesh});
        const std::vector<Probe> probes = Probes(part, seed++);
        std::vector<Vec3> points, onSurface;
        double squares = 0;
        for (const Probe& probe : probes) {
            points.push_back({static_cast<float>(probe.p[0] * unit), static_cast<float>(probe.p[1] * unit),
                              static_cast<float>(probe.p[2] * unit)});
            squares += probe.distance * probe.distance;
            if (probe.onFace && probe.distance == 0) onSurface.push_back(points.back());
        }
        std::vector<LMX::SurfaceFitMeter::PointDistance> d;
        meter.Distances(points, LMX::Mat4Identity(), 1.0f * unit, 0, d, true);
        ASSERT_EQ(d.size(), probes.size());
        for (size_t i = 0; i < d.size(); ++i) {
            const Probe& probe = probes[i];
            SCOPED_TRACE(::testing::Message() << "point " << probe.p[0] << ", " << probe.p[1] << ", " << probe.p[2]
                                              << " exact " << probe.distance << (probe.onFace ? "" : " past the end"));
            EXPECT_NEAR(d[i].distance / unit, probe.distance, 0.0005);
            const Vec3d facing{d[i].facing.x, d[i].facing.y, d[i].facing.z};
            // Past a face's end, the round's normal at the face's edge point nearest to the point
            // carried onto the round: the chord's point, not quite where the point lies about.
            const Vec3d across = Cross(facing, probe.normal);
            EXPECT_LT(std::sqrt(Dot(across, across)), probe.onFace ? 1e-4 : 1e-3);
            EXPECT_GT(Dot(facing, probe.normal), 0.0);
            EXPECT_EQ(d[i].round, probe.round);
            if (!probe.onFace) continue;
            EXPECT_TRUE(d[i].inside);
            EXPECT_EQ(d[i].bow, 0.0f);
        }
        const LMX::SurfaceFit fit = meter.Measure(points, LMX::Mat4Identity(), 0.0f, 0, true, nullptr, 0, 0.0f, true);
        EXPECT_NEAR(fit.rmsAll / unit, std::sqrt(squares / static_cast<double>(probes.size())), 0.0005);
        const LMX::Mat4 moved =
            meter.Converge(onSurface, LMX::Mat4Identity(), 0.2f * unit, 1e-6f * unit, 0, nullptr, 0.0f, true);
        for (const Vec3& p : onSurface) EXPECT_LT(LMX::Length(LMX::Mat4TransformPoint(moved, p) - p), 1e-4f * unit);
    }
}

// A face whose normals point along its offsets from one axis or centre is a round; a bore's radius
// is negative; a face cut into pieces that share no vertices is one round; caps, a cone's side and a
// box whose corners' normals are averaged over its faces are none.
TEST_P(RoundFaces, FacesAreRoundsWhereTheirNormalsTellOne) {
    const float unit = GetParam();
    Tessellation t(unit);
    t.CylinderSide({0, 0, 0}, {0, 0, 1}, 12, 0, 10, kChord);
    const size_t side = t.mesh.faces.size();
    t.Disk({0, 0, 10}, {0, 0, 1}, 12, kChord);
    const size_t cap = t.mesh.faces.size();
    t.CylinderSide({40, 0, 0}, {0, 1, 1}, -6, 0, 10, kChord, [](const Vec3d& p) { return p[0] > 40 && p[2] > 4; });
    const size_t bore = t.mesh.faces.size();
    std::vector<LMX::RoundSurface> rounds;
    std::vector<uint32_t> of;
    LMX::FitRoundFaces(t.mesh, rounds, of);
    ASSERT_EQ(of.size(), t.mesh.faces.size());
    ASSERT_EQ(rounds.size(), 2u);
    for (size_t i = 0; i < of.size(); ++i) EXPECT_EQ(of[i], i < side ? 0u : i < cap ? LMX::kNoRound : 1u) << i;
    EXPECT_EQ(rounds[0].kind, LMX::RoundSurface::Cylinder);
    // Exact to the float precision of the corners, the faces' depth their chords' sagitta.
    EXPECT_NEAR(rounds[0].radius, 12 * unit, 2e-5 * unit);
    const double segments = std::ceil(M_PI / std::acos(1 - kChord / 12));
    EXPECT_NEAR(rounds[0].depth, 12 * (1 - std::cos(M_PI / segments)) * unit, 2e-5 * unit);
    EXPECT_NEAR(rounds[1].radius, -6 * unit, 2e-5 * unit);
    EXPECT_NEAR(std::fabs(rounds[1].axis[1] + rounds[1].axis[2]), std::sqrt(2.0), 1e-6);
    EXPECT_EQ(bore, t.mesh.faces.size());

    const LMX::LMXMeshExt cone = test::ConeBody({{0, 0, 0}, 20 * unit, 10 * unit}, kChord * unit);
    LMX::FitRoundFaces(cone, rounds, of);
    for (uint32_t r : of) EXPECT_EQ(r, LMX::kNoRound);
    LMX::LMXMeshExt box;
    const float h = 25 * unit;
    for (int i = 0; i < 8; ++i) {
        box.vertices.push_back({(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h});
        box.normals.push_back(LMX::Normalize(box.vertices.back()));
    }
    const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) box.faces.push_back({q[0], q[1], q[2]}), box.faces.push_back({q[0], q[2], q[3]});
    LMX::FitRoundFaces(box, rounds, of);
    for (uint32_t r : of) EXPECT_EQ(r, LMX::kNoRound);
    // Measured with rounds, the box is the box: a point over its top lies its height off.
    std::vector<LMX::SurfaceFitMeter::PointDistance> d;
    LMX::SurfaceFitMeter({&box}).Distances({{0, 0, h + 0.5f * unit}}, LMX::Mat4Identity(), 5 * unit, 0, d, true);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NEAR(d[0].distance, 0.5f * unit, 1e-4f * unit);
}

INSTANTIATE_TEST_SUITE_P(MillimetresAndMetres, RoundFaces, ::testing::Values(1.0f, 0.001f));

}  // namespace
