#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <random>
#include <vector>

#include "kits/geomkit/geomkit.h"

using namespace geomkit;

namespace {

constexpr double kPi = 3.14159265358979323846;

Vec3 RandomVec(std::mt19937& rng, double scale) {
    std::uniform_real_distribution<double> u(-scale, scale);
    return {u(rng), u(rng), u(rng)};
}

// The smallest distance between two segments by dense sampling of the first against the exact
// point-segment distance (an upper bound within the sampling step).
double BruteSegmentSegment(const Segment3& a, const Segment3& b, int samples) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= samples; ++i) {
        const Vec3 p = a.p0 + (a.p1 - a.p0) * (double(i) / samples);
        best = std::min(best, DistancePointSegment(p, b).distance);
    }
    return best;
}

}  // namespace

TEST(GeomKit, SegmentDistancesMatchDenseSamplingIncludingParallelAndDegenerateSegments) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        Segment3 a{RandomVec(rng, 2), RandomVec(rng, 2)}, b{RandomVec(rng, 2), RandomVec(rng, 2)};
        if (trial % 10 == 1) b = {a.p0 + Vec3{0, 0.5, 0}, a.p1 + Vec3{0.3, 0.5, 0}};  // nearly parallel
        if (trial % 10 == 2) b = {a.p0 + Vec3{0, 0.5, 0}, a.p1 + Vec3{0, 0.5, 0}};    // parallel
        if (trial % 10 == 3) a.p1 = a.p0;                                          // a point
        const SegmentSegmentResult r = DistanceSegmentSegment(a, b);
        const double brute = BruteSegmentSegment(a, b, 4000);
        SCOPED_TRACE(trial);
        EXPECT_LE(r.distance, brute + 1e-12);
        EXPECT_NEAR(r.distance, brute, 2e-3);
        EXPECT_NEAR(Length(r.closest[0] - r.closest[1]), r.distance, 1e-12);
    }
    // Two points.
    EXPECT_DOUBLE_EQ(DistanceSegmentSegment({{0, 0, 0}, {0, 0, 0}}, {{3, 4, 0}, {3, 4, 0}}).distance, 5.0);
    const PointSegmentResult p = DistancePointSegment({5, 1, 0}, {{0, 0, 0}, {2, 0, 0}});
    EXPECT_DOUBLE_EQ(p.distance, std::sqrt(10.0));
    EXPECT_DOUBLE_EQ(p.parameter, 1.0);
}

TEST(GeomKit, PointCylinderAndIntersectionTestsOfTheSolidFiniteCylinder) {
    const Cylinder3 c{{0, 0, 0}, {0, 0, 2}, 1};
    struct Case {
        Vec3 p;
        double d;
    };
    for (const Case& k : {Case{{0.5, 0, 1}, 0}, Case{{3, 0, 1}, 2}, Case{{0, 0, -2}, 2}, Case{{0.5, 0, 3}, 1},
                          Case{{4, 0, 6}, 5}, Case{{1, 0, 2}, 0}})
        EXPECT_NEAR(DistancePointCylinder(k.p, c), k.d, 1e-12) << k.p.x << " " << k.p.z;

    struct Hit {
        Segment3 s;
        bool hits;
    };
    for (const Hit& h : {Hit{{{-5, 0, 1}, {5, 0, 1}}, true},      // through the side
                         Hit{{{0, 0, -1}, {0, 0, 5}}, true},      // along the axis
                         Hit{{{0.2, 0, 0.5}, {0.3, 0, 0.6}}, true},  // inside
                         Hit{{{-5, 2, 1}, {5, 2, 1}}, false},     // passes beside
                         Hit{{{0, 0, 3}, {0, 0, 5}}, false},      // beyond the end
                         Hit{{{-5, 1, 1}, {5, 1, 1}}, true},      // touches the side
                         Hit{{{2, 0, -1}, {2, 0, 3}}, false},     // parallel outside
                         Hit{{{-5, 0, 2.5}, {5, 0, 1.5}}, true}})  // enters through the top
        EXPECT_EQ(IntersectsSegmentCylinder(h.s, c), h.hits) << h.s.p0.x << " " << h.s.p0.y << " " << h.s.p0.z;

    EXPECT_TRUE(IntersectsPlaneCylinder({{0, 0, 1}, {0, 0, 1}}, c));
    EXPECT_TRUE(IntersectsPlaneCylinder({{0, 0, 2}, {0, 0, 1}}, c));     // touches the top
    EXPECT_FALSE(IntersectsPlaneCylinder({{0, 0, 2.1}, {0, 0, 1}}, c));
    EXPECT_TRUE(IntersectsPlaneCylinder({{0.99, 0, 0}, {1, 0, 0}}, c));  // cuts the side
    EXPECT_FALSE(IntersectsPlaneCylinder({{1.01, 0, 0}, {1, 0, 0}}, c));
    // A tilted plane just inside and just outside the top rim at (1, 0, 2).
    const Vec3 n = Normalize({1, 0, 1});
    EXPECT_TRUE(IntersectsPlaneCylinder({Vec3{1, 0, 2} - n * 0.01, n}, c));
    EXPECT_FALSE(IntersectsPlaneCylinder({Vec3{1, 0, 2} + n * 0.01, n}, c));
}

TEST(GeomKit, CircleDistancesMatchDenseSamplingOfTheCircleCurve) {
    std::mt19937 rng(11);
    auto sampleCircle = [](const Circle3& c, int i, int n) {
        Vec3 u, v;
        Perpendiculars(Normalize(c.normal), u, v);
        const double t = 2 * kPi * i / n;
        return c.center + (u * std::cos(t) + v * std::sin(t)) * c.radius;
    };
    std::uniform_real_distribution<double> radius(0.2, 2.0);
    for (int trial = 0; trial < 120; ++trial) {
        SCOPED_TRACE(trial);
        Circle3 c{RandomVec(rng, 1), RandomVec(rng, 1), radius(rng)};
        Circle3 d{RandomVec(rng, 1), RandomVec(rng, 1), radius(rng)};
        if (trial % 6 == 1) d.normal = c.normal;                            // parallel planes
        if (trial % 6 == 2) d = {c.center + Normalize(c.normal) * 0.7, c.normal, radius(rng)};  // coaxial
        if (trial % 6 == 3) d.center = c.center;                            // concentric
        Segment3 s{RandomVec(rng, 2), RandomVec(rng, 2)};
        if (trial % 6 == 4) s = {c.center - Normalize(c.normal) * 1.5, c.center + Normalize(c.normal) * 1.5};  // on the axis

        // Point-circle: exact against sampling of the circle.
        const Vec3 p = RandomVec(rng, 2);
        double brute = std::numeric_limits<double>::infinity();
        constexpr int kN = 20000;
        for (int i = 0; i < kN; ++i) brute = std::min(brute, Length(p - sampleCircle(c, i, kN)));
        EXPECT_NEAR(DistancePointCircle(p, c).distance, brute, 1e-6);

        // Segment-circle: sampling the circle against the exact point-segment distance.
        brute = std::numeric_limits<double>::infinity();
        for (int i = 0; i < kN; ++i) brute = std::min(brute, DistancePointSegment(sampleCircle(c, i, kN), s).distance);
        const SegmentCircleResult sc = DistanceSegmentCircle(s, c);
        EXPECT_LE(sc.distance, brute + 1e-9);
        EXPECT_NEAR(sc.distance, brute, 1e-6);
        EXPECT_NEAR(Length(sc.closest[0] - sc.closest[1]), sc.distance, 1e-9);

        // Circle-circle: sampling the first against the exact point-circle distance to the second.
        brute = std::numeric_limits<double>::infinity();
        for (int i = 0; i < kN; ++i) brute = std::min(brute, DistancePointCircle(sampleCircle(c, i, kN), d).distance);
        const CircleCircleResult cc = DistanceCircleCircle(c, d);
        EXPECT_LE(cc.distance, brute + 1e-9);
        EXPECT_NEAR(cc.distance, brute, 1e-6);
        EXPECT_NEAR(DistanceCircleCircle(d, c).distance, cc.distance, 1e-9);
    }
    // Interlocked rings touch nowhere but pass at a known distance: ring 1 in z = 0, ring 2 in
    // y = 0 centred at (1, 0, 0), both of radius 1: ring 2 passes through ring 1's centre plane at
    // (0, 0, 0) and (2, 0, 0).
    EXPECT_NEAR(DistanceCircleCircle({{0, 0, 0}, {0, 0, 1}, 1}, {{1, 0, 0}, {0, 1, 0}, 1}).distance, 1.0, 1e-9);
    // A point on the axis is the same distance from every circle point.
    const PointCircleResult axis = DistancePointCircle({0, 0, 2}, {{0, 0, 0}, {0, 0, 1}, 1.5});
    EXPECT_TRUE(axis.equidistant);
    EXPECT_DOUBLE_EQ(axis.distance, 2.5);
}

TEST(GeomKit, FitsRecoverKnownPrimitivesAndRefuseTooFewPoints) {
    std::vector<float> line;
    for (int i = 0; i < 50; ++i) {
        const double t = i * 0.1 - 2;
        line.insert(line.end(), {float(1 + 2 * t), float(-1 + t), float(3 - 2 * t)});
    }
    Line3 l;
    ASSERT_TRUE(FitLineOrthogonal(line.data(), 50, l));
    const Vec3 dir = Normalize({2, 1, -2});
    EXPECT_NEAR(std::fabs(Dot(l.direction, dir)), 1.0, 1e-6);
    EXPECT_NEAR(Length(l.direction), 1.0, 1e-12);
    std::string error;
    Line3 untouched{{9, 9, 9}, {1, 0, 0}};
    EXPECT_FALSE(FitLineOrthogonal(line.data(), 1, untouched, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(untouched.origin.x, 9);

    std::vector<float> sphere;
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (int i = 0; i < 500; ++i) {
        const Vec3 d = Normalize({g(rng), g(rng), g(rng)});
        const Vec3 p = Vec3{10, -20, 5} + d * 3.0;
        sphere.insert(sphere.end(), {float(p.x), float(p.y), float(p.z)});
    }
    Sphere3 s;
    ASSERT_TRUE(FitSphereLeastSquares(sphere.data(), 500, s));
    EXPECT_NEAR(s.center.x, 10, 1e-4);
    EXPECT_NEAR(s.center.y, -20, 1e-4);
    EXPECT_NEAR(s.center.z, 5, 1e-4);
    EXPECT_NEAR(s.radius, 3, 1e-4);
    // Points in a plane (z = 0) cannot fix a sphere: the system is singular.
    const float flat[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    Sphere3 none{{1, 1, 1}, 5};
    EXPECT_FALSE(FitSphereLeastSquares(flat, 4, none));
    EXPECT_EQ(none.radius, 0);
    EXPECT_EQ(none.center.x, 0);
}

TEST(GeomKit, RealRootsOfPolynomials) {
    auto sorted = [](const double* c, size_t n) {
        double r[8];
        const size_t k = RealPolynomialRoots(c, n, r);
        std::vector<double> v(r, r + k);
        std::sort(v.begin(), v.end());
        return v;
    };
    const double quartic[] = {24, -50, 35, -10, 1};  // (x-1)(x-2)(x-3)(x-4)
    const std::vector<double> q = sorted(quartic, 4);
    ASSERT_EQ(q.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[size_t(i)], i + 1, 1e-12);
    const double noReal[] = {1, 0, 1, 0, 0};  // x^2 + 1 with zero leading coefficients
    EXPECT_TRUE(sorted(noReal, 4).empty());
    const double zeroRoot[] = {0, 0, -1, 1};  // x^2 (x - 1)
    const std::vector<double> z = sorted(zeroRoot, 3);
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0], 0);
    EXPECT_NEAR(z[2], 1, 1e-12);
    const double constant[] = {3, 0};
    EXPECT_TRUE(sorted(constant, 1).empty());
}
