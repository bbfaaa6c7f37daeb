#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/fitting.h"

using namespace LMX;

namespace {

void ExpectNear(Vec3 a, Vec3 b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

TEST(Fitting, LineSegmentSpansTheProjectedPoints) {
    std::vector<Vec3> points;
    const Vec3 dir = Normalize({1, 2, 2});
    for (float t : {0.5f, -3.0f, 2.0f, 4.0f, 1.0f}) points.push_back(Vec3{1, 1, 1} + dir * t);
    Vec3 start{9, 9, 9}, end{9, 9, 9};
    ASSERT_TRUE(FitLineSegment(start, end, points));
    // The ends are the extreme points, in the order of the fitted direction's parameter.
    const bool forward = Dot(end - start, dir) > 0;
    ExpectNear(forward ? start : end, Vec3{1, 1, 1} + dir * -3.0f, 1e-4f);
    ExpectNear(forward ? end : start, Vec3{1, 1, 1} + dir * 4.0f, 1e-4f);
    // Two points give themselves.
    ASSERT_TRUE(FitLineSegment(start, end, {{0, 0, 0}, {2, 0, 0}}));
    EXPECT_NEAR(Length(start - end), 2.0f, 1e-6f);
    EXPECT_NEAR(std::min(start.x, end.x), 0.0f, 1e-6f);
    // One point: no line, outputs untouched.
    Vec3 s{7, 7, 7};
    EXPECT_FALSE(FitLineSegment(s, end, {{1, 2, 3}}));
    EXPECT_TRUE(s == (Vec3{7, 7, 7}));
}

TEST(Fitting, PlaneFitsAndOrientation) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-5, 5);
    const Vec3 n = Normalize({1, -2, 3}), origin{10, 20, 30};
    Vec3 a = Normalize(Cross(n, {1, 0, 0})), b = Cross(n, a);
    std::vector<Vec3> points;
    for (int i = 0; i < 200; ++i) points.push_back(origin + a * u(rng) + b * u(rng));
    Vec3 o, normal;
    ASSERT_TRUE(FitPlane(o, normal, points));
    EXPECT_NEAR(std::fabs(Dot(normal, n)), 1.0f, 1e-5f);
    EXPECT_NEAR(Length(normal), 1.0f, 1e-5f);
    EXPECT_NEAR(Dot(o - origin, n), 0.0f, 1e-3f);  // the centroid lies in the plane

    // Oriented by the mean of the given normals, whichever way the fit came out.
    for (const Vec3 toward : {n, -n}) {
        Vec3 oo, on;
        ASSERT_TRUE(FitPlaneOriented(oo, on, points, {toward, toward * 0.5f}));
        EXPECT_GT(Dot(on, toward), 0.99f);
    }
    Vec3 keep{1, 2, 3};
    EXPECT_FALSE(FitPlane(o, keep, {{0, 0, 0}, {1, 0, 0}}));
    EXPECT_TRUE(keep == (Vec3{1, 2, 3}));
    Vec3 asFitted;
    ASSERT_TRUE(FitPlaneOriented(o, asFitted, points, {}));
    EXPECT_TRUE(asFitted == normal);
}

TEST(Fitting, SphereFromThreePointsFourPointsAndManyThinned) {
    GeometrySphere s{{9, 9, 9}, 9};
    // Three points of a circle of radius 2: its centre and radius.
    const Vec3 c{1, 2, 3};
    ASSERT_TRUE(FitSphere(s, {c + Vec3{2, 0, 0}, c + Vec3{0, 2, 0}, c + Vec3{-std::sqrt(2.0f), -std::sqrt(2.0f), 0}}, 0));
    ExpectNear(s.center, c, 1e-5f);
    EXPECT_NEAR(s.radius, 2.0f, 1e-5f);
    // Collinear: false, untouched.
    s = {{9, 9, 9}, 9};
    EXPECT_FALSE(FitSphere(s, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, 0));
    EXPECT_EQ(s.radius, 9.0f);
    EXPECT_FALSE(FitSphere(s, {}, 0));
    // Four points of a sphere.
    const Vec3 k{-3, 4, 1};
    ASSERT_TRUE(FitSphere(s, {k + Vec3{1.5f, 0, 0}, k + Vec3{0, 1.5f, 0}, k + Vec3{0, 0, 1.5f}, k + Vec3{-1.5f, 0, 0}}, 0));
    ExpectNear(s.center, k, 1e-4f);
    EXPECT_NEAR(s.radius, 1.5f, 1e-4f);
    // Points in one plane: the fit fails and gives the zero sphere.
    EXPECT_FALSE(FitSphere(s, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 0));
    EXPECT_EQ(s.radius, 0.0f);

    // Many points, a cluster of them thinned by the spacing first.
    std::mt19937 rng(2);
    std::normal_distribution<float> g;
    std::vector<Vec3> points;
    for (int i = 0; i < 2000; ++i) points.push_back(k + Normalize({g(rng), g(rng), g(rng)}) * 5.0f);
    for (int i = 0; i < 2000; ++i) points.push_back(k + Vec3{5, 0, 0} + Vec3{g(rng), g(rng), g(rng)} * 1e-4f);
    ASSERT_TRUE(FitSphere(s, points, 0.05f));
    ExpectNear(s.center, k, 1e-3f);
    EXPECT_NEAR(s.radius, 5.0f, 1e-3f);
}

TEST(Fitting, ThinningKeepsNoTwoPointsCloserThanTheSpacing) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<Vec3> points;
    for (int i = 0; i < 3000; ++i) points.push_back({u(rng), u(rng), u(rng) * 0.1f});
    std::vector<Vec3> kept;
    const size_t removed = ThinPointsBySpacing(kept, points, 0.05f);
    EXPECT_EQ(kept.size() + removed, points.size());
    EXPECT_GT(removed, 0u);
    for (size_t i = 0; i < kept.size(); ++i)
        for (size_t j = i + 1; j < kept.size(); ++j) ASSERT_GE(Length(kept[i] - kept[j]), 0.05f - 1e-6f);
    // Every removed point lies within the spacing of a kept one, and the kept keep their order.
    size_t next = 0;
    for (const Vec3& p : points) {
        if (next < kept.size() && p == kept[next]) {
            ++next;
            continue;
        }
        float nearest = 1e9f;
        for (const Vec3& q : kept) nearest = std::min(nearest, Length(p - q));
        ASSERT_LT(nearest, 0.05f + 1e-6f);
    }
    EXPECT_EQ(next, kept.size());
    EXPECT_EQ(ThinPointsBySpacing(kept, points, 0), 0u);
    EXPECT_EQ(kept.size(), points.size());
}

TEST(Fitting, ClosestPointOnSegmentAndDiameterAroundAxis) {
    Vec3 out{5, 5, 5};
    EXPECT_FALSE(ClosestPointOnSegment(out, {1, 1, 1}, {2, 2, 2}, {2, 2, 2}));
    EXPECT_TRUE(out == (Vec3{5, 5, 5}));
    ASSERT_TRUE(ClosestPointOnSegment(out, {1, 3, 0}, {0, 0, 0}, {2, 0, 0}));
    ExpectNear(out, {1, 0, 0}, 1e-6f);
    ASSERT_TRUE(ClosestPointOnSegment(out, {-4, 3, 0}, {0, 0, 0}, {2, 0, 0}));
    ExpectNear(out, {0, 0, 0}, 1e-6f);

    float diameter = -1;
    ASSERT_TRUE(ComputeDiameterAroundAxis(diameter, {{0, 0, 0}, {0, 0, 1}}, {{1.5f, 0, 7}}));
    EXPECT_FLOAT_EQ(diameter, 3.0f);
    // Points (and the line's point) at the origin are valid data.
    ASSERT_TRUE(ComputeDiameterAroundAxis(diameter, {{0, 0, 0}, {0, 0, 1}}, {{0, 0, 0}, {0, 2, 1}}));
    EXPECT_FLOAT_EQ(diameter, 4.0f);
    ASSERT_TRUE(ComputeDiameterAroundAxis(diameter, {{1, 1, 0}, {0, 0, 2}}, {{1, 0, 5}}));  // direction scaled
    EXPECT_FLOAT_EQ(diameter, 2.0f);
    ASSERT_TRUE(ComputeDiameterAroundAxis(diameter, {{1, 1, 0}, {0, 0, 1}}, {}));
    EXPECT_EQ(diameter, 0.0f);
    diameter = 7;
    EXPECT_FALSE(ComputeDiameterAroundAxis(diameter, {{1, 1, 0}, {0, 0, 0}}, {{1, 0, 5}}));
    EXPECT_EQ(diameter, 7.0f);
}
