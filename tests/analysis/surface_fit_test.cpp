// The fit of points to fixed surfaces: distances to triangles (or to points of a cloud), the
// inlier share, the pose applied first, and the usability of point sets.
#include "analysis/surface_fit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "align_test_data.h"

namespace {

using LMX::Vec3;

// A closed cube of side s centred on the origin, 12 triangles.
LMX::LMXMeshExt Cube(float s) {
    LMX::LMXMeshExt m;
    const float h = s / 2;
    for (int i = 0; i < 8; ++i) m.vertices.push_back({(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h});
    const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        m.faces.push_back({q[0], q[1], q[2]});
        m.faces.push_back({q[0], q[2], q[3]});
    }
    m.UpdateBoundingBox();
    return m;
}

// Points on the top face of the cube, lifted by `lift` above it.
std::vector<Vec3> TopPoints(float s, float lift, int n) {
    std::vector<Vec3> points;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            points.push_back({s * (-0.4f + 0.8f * i / (n - 1)), s * (-0.4f + 0.8f * j / (n - 1)), s / 2 + lift});
    return points;
}

class SurfaceFitUnits : public ::testing::TestWithParam<float> {};

TEST_P(SurfaceFitUnits, MeasuresTrianglesAndInliersInEveryUnit) {
    const float unit = GetParam();  // 1: millimetres, 0.001: metres
    const float s = 50 * unit;
    LMX::LMXMeshExt cube = Cube(s);
    cube.translation = {100 * unit, 0, 0};
    LMX::SurfaceFitMeter meter({&cube});
    ASSERT_FALSE(meter.Empty());

    // 0.02 mm above the face, the cube placed 100 mm along x and the points moved there by the pose.
    std::vector<Vec3> points = TopPoints(s, 0.02f * unit, 20);
    LMX::Mat4 pose;
    pose.m[12] = 100 * unit;  // column-major: the translation is column 3
    LMX::SurfaceFit fit = meter.Measure(points, pose, 1 * unit);
    EXPECT_EQ(fit.measured, 400u);
    EXPECT_EQ(fit.inliers, 400u);
    EXPECT_NEAR(fit.rms, 0.02f * unit, 1e-3f * 0.02f * unit + 5e-7f * s);
    EXPECT_FLOAT_EQ(fit.overlap, 1.0f);

    // Without the pose the points lie 100 mm off: no inliers, RMS NaN.
    fit = meter.Measure(points, LMX::Mat4(), 1 * unit);
    EXPECT_EQ(fit.inliers, 0u);
    EXPECT_TRUE(std::isnan(fit.rms));
    EXPECT_EQ(fit.overlap, 0.0f);

    // Half of them lifted beyond the limit: overlap one half, RMS of the near half only; a sample.
    for (size_t i = 0; i < points.size(); i += 2) points[i].z += 5 * unit;
    fit = meter.Measure(points, pose, 1 * unit);
    EXPECT_FLOAT_EQ(fit.overlap, 0.5f);
    EXPECT_NEAR(fit.rms, 0.02f * unit, 1e-3f * 0.02f * unit + 5e-7f * s);
    fit = meter.Measure(points, pose, 1 * unit, 100);
    EXPECT_EQ(fit.measured, 100u);
    // No limit: every point counts.
    fit = meter.Measure(points, pose, 0.0f);
    EXPECT_FLOAT_EQ(fit.overlap, 1.0f);
    EXPECT_NEAR(fit.rms, std::sqrt((0.02f * 0.02f + 5.02f * 5.02f) / 2) * unit, 1e-3f * unit);
}

TEST_P(SurfaceFitUnits, CloudsAreMeasuredToTheirPointsAndFitsAdd) {
    const float unit = GetParam();
    LMX::LMXMeshExt cloud;
    cloud.vertices = TopPoints(50 * unit, 0, 11);
    LMX::SurfaceFitMeter meter({&cloud});
    std::vector<Vec3> points = cloud.vertices;
    for (Vec3& p : points) p.z += 0.1f * unit;
    LMX::SurfaceFit a = meter.Measure(points, LMX::Mat4(), 1 * unit);
    EXPECT_NEAR(a.rms, 0.1f * unit, 1e-4f * unit);
    LMX::SurfaceFit b;
    b.measured = a.measured;  // as many points with no inlier
    LMX::SurfaceFit sum;
    sum.Add(a);
    sum.Add(b);
    EXPECT_FLOAT_EQ(sum.overlap, 0.5f);
    EXPECT_FLOAT_EQ(sum.rms, a.rms);
}

INSTANTIATE_TEST_SUITE_P(MillimetresAndMetres, SurfaceFitUnits, ::testing::Values(1.0f, 0.001f));

TEST(SurfaceFit, NothingToMeasureAgainstAndUnusablePointSets) {
    LMX::LMXMeshExt empty;
    LMX::SurfaceFitMeter meter({&empty, nullptr});
    EXPECT_TRUE(meter.Empty());
    EXPECT_EQ(meter.Measure(TopPoints(1, 0, 3), LMX::Mat4(), 1).measured, 0u);

    LMX::LMXMesh mesh;
    EXPECT_FALSE(LMX::HasUsablePoints(mesh));
    mesh.vertices.assign(100, Vec3{0.001f, 2, 3});
    EXPECT_FALSE(LMX::HasUsablePoints(mesh));
    mesh.vertices[5] = {NAN, 0, 0};
    mesh.vertices[6] = {INFINITY, 0, 0};
    EXPECT_FALSE(LMX::HasUsablePoints(mesh));
    mesh.vertices[7] = {0.001f, 2, 3.000001f};
    EXPECT_TRUE(LMX::HasUsablePoints(mesh));
}

}  // namespace

namespace {

// Fits of several sets, each measured on a sample of at most some points, add up as the fit of all
// their points: each weighted by the points it stands for, not by the points measured.
TEST(SurfaceFitAdd, EachSetWeighsByThePointsItStandsFor) {
    const LMX::LMXMeshExt cube = Cube(1.0f);
    const LMX::SurfaceFitMeter meter({&cube});
    // Many points close to the top, few farther off.
    const std::vector<Vec3> close = TopPoints(1.0f, 0.001f, 200), far = TopPoints(1.0f, 0.01f, 63);  // 40000 and 3969
    std::vector<Vec3> all = close;
    all.insert(all.end(), far.begin(), far.end());
    const LMX::Mat4 identity = LMX::Mat4Identity();
    LMX::SurfaceFit sum;
    sum.Add(meter.Measure(close, identity, 0.1f, 20000, true));
    sum.Add(meter.Measure(far, identity, 0.1f, 20000, true));
    const LMX::SurfaceFit truth = meter.Measure(all, identity, 0.1f, 0, true);
    EXPECT_NEAR(sum.rmsAll, truth.rmsAll, 0.01 * truth.rmsAll);
    EXPECT_NEAR(sum.rms, truth.rms, 0.01 * truth.rms);
    EXPECT_EQ(sum.measured, all.size());
    EXPECT_FLOAT_EQ(sum.overlap, 1.0f);
}

}  // namespace

namespace {

// A face of a tessellation bows from the surface it stands for by what its corners' normals tell:
// a flat face not at all, a face cut along a chord of a round surface by the chord's sagitta, a
// face without usable normals by anything; a point is measured with the bow of the face it lies
// over, and a point beyond a face's edge with no bow of its own.
TEST_P(SurfaceFitUnits, FacesBowAsTheirCornersNormalsTurn) {
    const float unit = GetParam();
    const Vec3 up{0, 0, 1};
    EXPECT_EQ(LMX::FaceBow({0, 0, 0}, {10 * unit, 0, 0}, {0, 10 * unit, 0}, up, up * 3.0f, up), 0.0f);
    // A chord of a circle of radius 30 turning 20 degrees, and a corner a tenth of a unit up the
    // surface from its first end: the chord's sagitta, r (1 - cos 10 degrees).
    const float r = 30 * unit, half = 10 * static_cast<float>(M_PI) / 180;
    const Vec3 a{r * std::cos(half), -r * std::sin(half), 0}, b{r * std::cos(half), r * std::sin(half), 0};
    const Vec3 na{std::cos(half), -std::sin(half), 0}, nb{std::cos(half), std::sin(half), 0};
    const float sagitta = r * (1 - std::cos(half));
    EXPECT_NEAR(LMX::FaceBow(a, b, a + up * (0.1f * unit), na, nb, na), sagitta, 1e-3f * sagitta);
    EXPECT_TRUE(std::isinf(LMX::FaceBow(a, b, a + up * unit, na, Vec3{0, 0, 0}, na)));
    EXPECT_TRUE(std::isinf(LMX::FaceBow(a, b, a + up * unit, na, Vec3{NAN, 0, 0}, na)));

    // The cube's faces are flat: a point over the top face lies its lift off with no bow; one
    // beyond the top's edge lies over no face's inside; beyond the limit, nothing is found.
    LMX::LMXMeshExt cube = Cube(50 * unit);
    cube.normals.clear();
    for (const Vec3& v : cube.vertices) cube.normals.push_back(Normalize(v));  // corners' normals turn
    LMX::LMXMeshExt flat = Cube(50 * unit);
    const LMX::SurfaceFitMeter turned({&cube}), plain({&flat});
    const std::vector<Vec3> points{{0, 0, 25.5f * unit}, {26 * unit, 0, 26 * unit}, {0, 0, 40 * unit}};
    std::vector<LMX::SurfaceFitMeter::PointDistance> d;
    turned.Distances(points, LMX::Mat4Identity(), 5 * unit, 0, d);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_NEAR(d[0].distance, 0.5f * unit, 1e-4f * unit);
    EXPECT_GT(d[0].bow, 0.0f);
    EXPECT_TRUE(std::isinf(d[1].bow));
    EXPECT_TRUE(std::isinf(d[2].distance));
    plain.Distances(points, LMX::Mat4Identity(), 5 * unit, 0, d);
    EXPECT_TRUE(std::isinf(d[0].bow));  // no normals: nothing known of its bow
}

// A face cut along chords of a round stands for the round: a point of the true surface lies on
// it, whichever face it lies over and wherever over that face; it faces the way the surface does
// there; and points on one side of the round are not drawn inward by the faces below them. A hole
// (the surface bowing away from its normals) is measured the same way. Asked for the flat faces,
// the meter measures those.
TEST_P(SurfaceFitUnits, FacesOfARoundAreMeasuredOnTheRound) {
    const float unit = GetParam();
    const float r = 10 * unit, h = 20 * unit, chord = 0.2f * unit;
    LMX::LMXMeshExt body = test::RoundsBody({{{0, 0, 0}, r, h}}, chord);
    // The same round turned inside out: a bore of that radius.
    LMX::LMXMeshExt bore = body;
    for (Vec3& n : bore.normals) n = n * -1.0f;
    for (LMX::Face& f : bore.faces) std::swap(f[1], f[2]);
    std::vector<Vec3> points;
    for (int k = 0; k < 40; ++k) {
        const float t = static_cast<float>(k) * 0.1234f;
        points.push_back({r * std::cos(t), r * std::sin(t), h * (0.1f + 0.02f * static_cast<float>(k))});
    }
    for (const LMX::LMXMeshExt* mesh : {&body, &bore}) {
        const LMX::SurfaceFitMeter meter({mesh});
        std::vector<LMX::SurfaceFitMeter::PointDistance> d;
        meter.Distances(points, LMX::Mat4Identity(), chord, 0, d, true);
        ASSERT_EQ(d.size(), points.size());
        for (size_t i = 0; i < d.size(); ++i) {
            EXPECT_LT(d[i].distance, 0.01f * chord) << i;
            const Vec3 radial = Normalize(Vec3{points[i].x, points[i].y, 0}) * (mesh == &body ? 1.0f : -1.0f);
            EXPECT_GT(LMX::Dot(d[i].facing, radial), 0.99999f) << i;
        }
        EXPECT_LT(meter.Measure(points, LMX::Mat4Identity(), chord, 0, false, nullptr, 0, 0.0f, true).rms, 0.01f * chord);
        // Measured against the flat faces, the points lie off them by up to the chord's sagitta.
        EXPECT_GT(meter.Measure(points, LMX::Mat4Identity(), chord).rms, 0.1f * chord);
    }
    // Points on a third of the side and on the top: converged, they stay where they lie.
    std::vector<Vec3> side;
    for (const Vec3& p : points)
        if (p.x > r / 2) side.push_back(p);
    for (int k = 0; k < 20; ++k) side.push_back({0.05f * r * static_cast<float>(k % 5), 0.1f * r * static_cast<float>(k / 5), h});
    const LMX::SurfaceFitMeter meter({&body});
    const LMX::Mat4 moved = meter.Converge(side, LMX::Mat4Identity(), chord, 1e-4f * chord, 0, nullptr, 0.0f, true);
    for (const Vec3& p : side) EXPECT_LT(LMX::Length(LMX::Mat4TransformPoint(moved, p) - p), 0.01f * chord);
}

// A point with its own normal is measured only against faces it does not face away from: under a
// thin plate, a point facing up (a table's, beside the part's bottom) lies on no face there, one
// facing down on the bottom. The faces' even sample covers them by area, with their facings.
TEST_P(SurfaceFitUnits, PointsWithNormalsLieOnlyOnFacesTheyFaceAndFacesAreSampledByArea) {
    const float unit = GetParam();
    const float s = 40 * unit;
    const LMX::LMXMeshExt cube = Cube(s);
    const LMX::SurfaceFitMeter meter({&cube});
    const std::vector<Vec3> points{{0.1f * s, 0.2f * s, -s / 2 - 0.001f * s}, {0.1f * s, 0.2f * s, -s / 2 - 0.001f * s}};
    const std::vector<Vec3> normals{{0, 0, 1}, {0, 0, -1}};
    std::vector<LMX::SurfaceFitMeter::PointDistance> d;
    meter.Distances(points, LMX::Mat4Identity(), 0.1f * s, 0, d, false, &normals, 0.0f);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_TRUE(std::isinf(d[0].distance));
    EXPECT_NEAR(d[1].distance, 0.001f * s, 1e-4f * s);
    // Without the normals both lie on the bottom.
    meter.Distances(points, LMX::Mat4Identity(), 0.1f * s, 0, d);
    EXPECT_NEAR(d[0].distance, 0.001f * s, 1e-4f * s);

    const std::vector<Vec3>* samples = nullptr;
    const std::vector<Vec3>* facings = nullptr;
    meter.FaceSamples(samples, facings);
    ASSERT_EQ(samples->size(), facings->size());
    EXPECT_NEAR(double(samples->size()), double(LMX::kFaceSamples), 2.0);
    // Each of the six faces takes a sixth, spread over it (its quarters each hold some), every
    // sample on its face.
    int perFace[6] = {}, quarters[6][4] = {};
    for (size_t k = 0; k < samples->size(); ++k) {
        const Vec3 p = (*samples)[k], n = (*facings)[k];
        const int axis = std::fabs(n.x) > 0.5f ? 0 : std::fabs(n.y) > 0.5f ? 1 : 2;
        const int face = 2 * axis + ((&n.x)[axis] > 0 ? 1 : 0);
        EXPECT_NEAR((&p.x)[axis], ((&n.x)[axis] > 0 ? 0.5f : -0.5f) * s, 1e-5f * s);
        ++perFace[face];
        const float u = (&p.x)[(axis + 1) % 3], v = (&p.x)[(axis + 2) % 3];
        ++quarters[face][(u > 0 ? 1 : 0) + (v > 0 ? 2 : 0)];
    }
    for (int f = 0; f < 6; ++f) {
        EXPECT_NEAR(double(perFace[f]), double(LMX::kFaceSamples) / 6, 2.0) << f;
        for (int q = 0; q < 4; ++q) EXPECT_GT(quarters[f][q], int(LMX::kFaceSamples) / 6 / 8) << f << " " << q;
    }
}

}  // namespace
