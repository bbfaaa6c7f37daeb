// Planar sections on the processor: closed loops of the analytic length for planes through
// vertices, along edges, on faces and in general position, in millimetres and metres; the sign
// rule for triangles touching the plane; the point slab's strict tolerance, the convex hull, and
// the cut below a plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <memory>

#include "analysis/sections.h"
#include "tests/analysis/section_shapes.h"

namespace {

using namespace LMX;
namespace sections = kelvane::test::sections;

Mat4 Frame(Vec3 x, Vec3 y, Vec3 z, Vec3 origin) {
    Mat4 m;
    const float v[16] = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, origin.x, origin.y, origin.z, 1};
    std::copy(v, v + 16, m.m);
    return m;
}

// A frame whose normal is tilted away from +Z, with its origin off the world origin.
Mat4 TiltedFrame(Vec3 origin) {
    const Vec3 z = Normalize({0.3f, -0.2f, 1.0f});
    const Vec3 x = Normalize(Cross({0, 1, 0}, z));
    return Frame(x, Cross(z, x), z, origin);
}

std::unique_ptr<LMXEntity> Entity(const LMXMesh& mesh, const Mat4& model = Mat4Identity()) {
    auto e = std::make_unique<LMXEntity>();
    e->mesh.AssignMesh(&mesh);
    e->mesh.SetModelMatrix(model);
    return e;
}

LMXMesh Box(Vec3 lo, Vec3 hi) {
    LMXMesh m;
    for (int i = 0; i < 8; ++i) m.vertices.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
    m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
               {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return m;
}

LMXMesh Triangle(Vec3 a, Vec3 b, Vec3 c) {
    LMXMesh m;
    m.vertices = {a, b, c};
    m.faces = {{0, 1, 2}};
    return m;
}

void ExpectNear(Vec3 a, Vec3 b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Sections, SphereCutAtHeightGivesAClosedCircleOfTheExpectedRadius) {
    // A sphere of radius 2 placed by a rigid motion, cut by a tilted plane at distance h from its
    // centre: every section point lies on a circle of radius sqrt(r^2 - h^2) about the centre's
    // foot on the plane (up to the tessellation's chords), and the segments close up.
    LMXMesh sphere;
    ASSERT_TRUE(sphere.MakeSphere(2.0f));
    Mat4 model = Mat4FromRotationTranslation(Mat4UpperLeft(TiltedFrame({0, 0, 0})), {5, -3, 1});
    auto source = Entity(sphere, model);
    const Vec3 centre = {5, -3, 1};
    const float h = 0.8f;
    const Mat4 plane = TiltedFrame(centre);
    LMXEntity out;
    // The offset moves the plane along its normal: the same cut as a frame placed at centre + h n.
    ASSERT_TRUE(SliceMeshByPlane(&out, plane, source.get(), h));
    const std::vector<Vec3>& v = out.mesh.vertices;
    ASSERT_GT(v.size(), 40u);
    ASSERT_EQ(v.size() % 2, 0u);
    const float expected = std::sqrt(4.0f - h * h);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].z, 0.0f);
        const float radius = std::hypot(v[i].x, v[i].y);
        EXPECT_LT(radius, expected + 1e-4f);
        EXPECT_GT(radius, expected * 0.98f);
        // Every end meets the end of a neighbouring segment.
        bool met = false;
        for (size_t j = 0; j < v.size() && !met; ++j)
            met = j != i && j != (i ^ 1) && Length(v[j] - v[i]) < 1e-4f;
        EXPECT_TRUE(met) << "open end at " << i;
    }
    // The output shows in place: its model matrix is the moved frame.
    const Mat4 shown = out.mesh.GetModelMatrix();
    ExpectNear({shown[12], shown[13], shown[14]}, centre + Normalize({0.3f, -0.2f, 1.0f}) * h, 1e-4f);
}

TEST(Sections, BoxCutGivesItsRectangle) {
    auto source = Entity(Box({-1, -2, -3}, {1, 2, 3}));
    LMXEntity out;
    ASSERT_TRUE(SliceMeshByPlane(&out, Frame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0.5f}), source.get(), 0));
    const std::vector<Vec3>& v = out.mesh.vertices;
    ASSERT_EQ(v.size(), 16u);  // two segments per side face
    float perimeter = 0;
    for (size_t i = 0; i < v.size(); i += 2) perimeter += Length(v[i + 1] - v[i]);
    EXPECT_NEAR(perimeter, 12.0f, 1e-4f);
    for (const Vec3& p : v) EXPECT_TRUE(std::fabs(std::fabs(p.x) - 1) < 1e-5f || std::fabs(std::fabs(p.y) - 2) < 1e-5f);
}

TEST(Sections, TrianglesTouchingThePlaneFollowTheSignRule) {
    // A corner exactly on the plane counts as above it; nothing is on the plane by nearness.
    const Mat4 plane = Mat4Identity();
    struct Case {
        const char* what;
        Vec3 a, b, c;
        std::vector<Vec3> expected;
    };
    const std::vector<Case> cases = {
        {"one corner below: midpoint of edge (0,1) then of edge (2,0)", {0, 0, -1}, {2, 0, 1}, {0, 2, 1},
         {{1, 0, 0}, {0, 1, 0}}},
        {"a corner on the plane, the rest above: skipped", {0, 0, 0}, {2, 0, 1}, {0, 2, 1}, {}},
        {"two corners on the plane, one below: the edge in the plane", {0, 0, -1}, {2, 0, 0}, {0, 2, 0},
         {{2, 0, 0}, {0, 2, 0}}},
        {"one corner on the plane, two below: a touch, skipped", {0, 0, -1}, {2, 0, 0}, {0, 2, -1}, {}},
        {"below, on and above: from the corner on the plane to the midpoint of edge (2,0)", {0, 0, -1},
         {2, 0, 0}, {0, 2, 1}, {{2, 0, 0}, {0, 1, 0}}},
        {"a millimetre triangle in metres, a micrometre across the plane: a true crossing", {0, 0, -1e-6f},
         {2e-3f, 0, 1e-6f}, {0, 2e-3f, 1e-6f}, {{1e-3f, 0, 0}, {0, 1e-3f, 0}}},
        {"wholly below: skipped", {0, 0, -1}, {2, 0, -1}, {0, 2, -2}, {}},
        {"lying in the plane: skipped", {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = Entity(Triangle(c.a, c.b, c.c));
        LMXEntity out;
        out.mesh.vertices = {{9, 9, 9}};  // emptied first
        ASSERT_TRUE(SliceMeshByPlane(&out, plane, source.get(), 0));
        ASSERT_EQ(out.mesh.vertices.size(), c.expected.size());
        const float size = std::max({Length(c.b - c.a), Length(c.c - c.a)});
        for (size_t i = 0; i < c.expected.size(); ++i) ExpectNear(out.mesh.vertices[i], c.expected[i], 1e-6f * size);
    }
}

TEST(Sections, ClosedMeshesGiveClosedLoopsOfTheAnalyticLength) {
    for (const sections::PlacedCut& c : sections::PlacedCuts()) {
        SCOPED_TRACE(c.trace);
        auto source = Entity(c.mesh, c.model);
        LMXEntity out;
        ASSERT_TRUE(SliceMeshByPlane(&out, c.frame, source.get(), 0));
        const std::vector<Vec2> segments = sections::ToVec2(out.mesh.vertices);
        EXPECT_EQ(sections::ClosedLoops(segments), c.loops);
        EXPECT_NEAR(sections::SectionLength(segments), c.length, 0.01 * c.length);
    }
}

TEST(Sections, DemoKnobInMetresGivesOneLoopPerCut) {
    // The knob of the demo data, scanned in millimetres and stored in metres, cut across its knurl
    // at 10, 20 and 30 mm: one closed loop each, as long as the analytic knurled outline (whose
    // polygon and scan noise stay well within a percent of it), and the same in both units.
    LMXMesh mm = sections::Knob(), m = mm;
    sections::Scale(m, 0.001f);
    auto inMillimetres = Entity(mm), inMetres = Entity(m);
    for (float z : {10.0f, 20.0f, 30.0f}) {
        SCOPED_TRACE(z);
        const double t = z / 40.0, base = 25.0 + 6.0 * std::sin(sections::kPi * t) - 8.0 * t * t;
        double outline = 0;
        const int steps = 100000;
        for (int i = 0; i < steps; ++i) {
            const double a = 2 * sections::kPi * (i + 0.5) / steps;
            const double r = base + 0.8 * std::cos(24 * a), dr = -19.2 * std::sin(24 * a);
            outline += std::sqrt(r * r + dr * dr) * 2 * sections::kPi / steps;
        }
        LMXEntity a, b;
        ASSERT_TRUE(SliceMeshByPlane(&a, sections::PlaneFrame({0, 0, 1}, {0, 0, z}), inMillimetres.get(), 0));
        ASSERT_TRUE(SliceMeshByPlane(&b, sections::PlaneFrame({0, 0, 1}, {0, 0, z * 0.001f}), inMetres.get(), 0));
        const std::vector<Vec2> pa = sections::ToVec2(a.mesh.vertices), pb = sections::ToVec2(b.mesh.vertices);
        EXPECT_EQ(sections::ClosedLoops(pa), 1);
        EXPECT_EQ(sections::ClosedLoops(pb), 1);
        EXPECT_NEAR(sections::SectionLength(pa), outline, 0.01 * outline);
        EXPECT_NEAR(sections::SectionLength(pb) * 1000, sections::SectionLength(pa), 1e-4 * outline);
    }
}

TEST(Sections, LargeMeshSectionKeepsFaceOrder) {
    // A wavy strip of 2 x 100000 triangles crossing z = 0 many times: the parallel path must give
    // one segment per crossed triangle in face order, each as the one-triangle cut gives it.
    LMXMesh strip;
    const int n = 100000;
    for (int i = 0; i <= n; ++i) {
        const float z = std::sin(float(i) * 0.37f);
        strip.vertices.push_back({float(i), 0, z});
        strip.vertices.push_back({float(i), 1, -0.5f * z});
    }
    for (uint32_t i = 0; i < uint32_t(n); ++i) {
        strip.faces.push_back({2 * i, 2 * i + 2, 2 * i + 1});
        strip.faces.push_back({2 * i + 1, 2 * i + 2, 2 * i + 3});
    }
    auto source = Entity(strip);
    LMXEntity out;
    ASSERT_TRUE(SliceMeshByPlane(&out, Mat4Identity(), source.get(), 0));
    std::vector<Vec3> expected;
    LMXEntity one, piece;
    for (const Face& f : strip.faces) {
        // The triangle alone, its vertices in the order of their indices in the strip (each edge's
        // crossing is computed from its lower index).
        Face sorted = f;
        std::sort(sorted.begin(), sorted.end());
        one.mesh.vertices = {strip.vertices[sorted[0]], strip.vertices[sorted[1]], strip.vertices[sorted[2]]};
        Face local;
        for (int k = 0; k < 3; ++k) local[k] = uint32_t(std::find(sorted.begin(), sorted.end(), f[k]) - sorted.begin());
        one.mesh.faces = {local};
        SliceMeshByPlane(&piece, Mat4Identity(), &one, 0);
        expected.insert(expected.end(), piece.mesh.vertices.begin(), piece.mesh.vertices.end());
    }
    ASSERT_EQ(out.mesh.vertices.size(), expected.size());
    EXPECT_GT(expected.size(), 100000u);
    for (size_t i = 0; i < expected.size(); ++i)
        if (!(out.mesh.vertices[i] == expected[i])) FAIL() << "first difference at " << i;
}

TEST(Sections, PointSlabIsStrictAndAppends) {
    LMXMesh cloud;
    cloud.vertices = {{1, 2, 0.05f}, {3, 4, 0.1f}, {5, 6, -0.05f}, {7, 8, -0.1f}, {9, 9, 0.5f}};
    auto source = Entity(cloud, Mat4FromRotationTranslation(Mat3Identity(), {0, 0, 1}));
    const Mat4 plane = Frame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1});
    LMXEntity out;
    out.mesh.vertices = {{-1, -1, 0}};
    ASSERT_TRUE(SlicePointsByPlane(&out, plane, source.get(), 0.1f, 0));
    // |z| = t/2 kept, |z| = t dropped; earlier content kept.
    ASSERT_EQ(out.mesh.vertices.size(), 3u);
    ExpectNear(out.mesh.vertices[1], {1, 2, 0});
    ExpectNear(out.mesh.vertices[2], {5, 6, 0});
    EXPECT_FLOAT_EQ(out.mesh.translation.z, 1.0f);
    for (float tolerance : {0.0f, -1.0f, std::nanf("")}) {
        LMXEntity none;
        SlicePointsByPlane(&none, plane, source.get(), tolerance, 0);
        EXPECT_TRUE(none.mesh.vertices.empty()) << tolerance;
    }
}

TEST(Sections, BadArgumentsLeaveTheOutputAlone) {
    auto source = Entity(Box({-1, -1, -1}, {1, 1, 1}));
    Mat4 singular = Mat4Identity();
    singular[10] = 0;  // no normal
    LMXEntity out;
    out.mesh.vertices = {{1, 1, 1}};
    EXPECT_FALSE(SlicePointsByPlane(&out, singular, source.get(), 1, 0));
    EXPECT_EQ(out.mesh.vertices.size(), 1u);
    EXPECT_FALSE(SlicePointsByPlane(&out, Mat4Identity(), nullptr, 1, 0));
    EXPECT_FALSE(SliceMeshByPlane(&out, singular, source.get(), 0));
    EXPECT_FALSE(SliceMeshByPlane(nullptr, Mat4Identity(), source.get(), 0));
    EXPECT_FALSE(ProjectSilhouetteOnPlane(&out, Mat4Identity(), nullptr, 0));
    // A face naming a vertex the mesh lacks is skipped.
    LMXMesh broken = Triangle({0, 0, -1}, {1, 0, 1}, {0, 1, 1});
    broken.faces.push_back({0, 1, 7});
    auto bad = Entity(broken);
    ASSERT_TRUE(SliceMeshByPlane(&out, Mat4Identity(), bad.get(), 0));
    EXPECT_EQ(out.mesh.vertices.size(), 2u);
}

TEST(ConvexHull, SquareWithInnerPointsGivesItsCornersCounterClockwise) {
    const std::vector<Vec2> hull = ConvexHull2D({{1, 1}, {0.5f, 0.5f}, {0, 1}, {0, 0}, {0.5f, 0}, {1, 0}, {1, 1}});
    const std::vector<Vec2> expected = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    ASSERT_EQ(hull.size(), expected.size());
    for (size_t i = 0; i < hull.size(); ++i) EXPECT_TRUE(hull[i] == expected[i]) << i;
    // Fewer than three points come back as they are; coinciding points collapse to one.
    const std::vector<Vec2> two = {{3, 1}, {0, 0}};
    EXPECT_TRUE(ConvexHull2D(two)[0] == two[0]);
    EXPECT_EQ(ConvexHull2D({{2, 2}, {2, 2}, {2, 2}, {2, 2}}).size(), 1u);
}

TEST(ConvexHull, RandomCloudLiesInsideAStrictlyConvexHull) {
    std::mt19937 gen(7);
    std::normal_distribution<float> d(0.0f, 3.0f);
    std::vector<Vec2> pts(20000);
    for (Vec2& p : pts) p = {d(gen), d(gen)};
    pts.push_back({std::nanf(""), 0});
    const std::vector<Vec2> hull = ConvexHull2D(pts);
    ASSERT_GE(hull.size(), 8u);
    const size_t h = hull.size();
    for (size_t i = 0; i < h; ++i) {
        const Vec2 a = hull[i], b = hull[(i + 1) % h], c = hull[(i + 2) % h];
        EXPECT_GT((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x), 0.0f) << "not a left turn at " << i;
    }
    for (size_t k = 0; k + 1 < pts.size(); ++k)
        for (size_t i = 0; i < h; ++i) {
            const Vec2 a = hull[i], b = hull[(i + 1) % h], p = pts[k];
            ASSERT_GE((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x), -1e-3f) << "point " << k << " outside";
        }
}

TEST(ConvexHull, LargeSetsKeepEveryHullVertex) {
    // Points on a circle are all hull vertices, whatever lies inside; a grid's hull is its corners.
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Vec2> pts;
    for (int i = 0; i < 1000; ++i) {
        const float a = 6.2831853f * float(i) / 1000.0f;
        pts.push_back({5 + 2 * std::cos(a), -1 + 2 * std::sin(a)});
    }
    for (int i = 0; i < 50000; ++i) {
        const float r = 1.99f * std::sqrt(u(gen)), a = 6.2831853f * u(gen);
        pts.push_back({5 + r * std::cos(a), -1 + r * std::sin(a)});
    }
    std::shuffle(pts.begin(), pts.end(), gen);
    const std::vector<Vec2> circle = ConvexHull2D(pts);
    EXPECT_EQ(circle.size(), 1000u);
    for (const Vec2& q : circle) EXPECT_NEAR(std::hypot(q.x - 5, q.y + 1), 2.0f, 1e-5f);

    std::vector<Vec2> grid;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) grid.push_back({float(x), float(y)});
    const std::vector<Vec2> corners = ConvexHull2D(grid);
    const std::vector<Vec2> expected = {{0, 0}, {99, 0}, {99, 99}, {0, 99}};
    ASSERT_EQ(corners.size(), expected.size());
    for (size_t i = 0; i < corners.size(); ++i) EXPECT_TRUE(corners[i] == expected[i]) << i;
}

TEST(Sections, CutBelowPlaneWorksInTheMeshFrame) {
    // Identity placement: the plane as given (offset along the unnormalised normal).
    LMXMeshExt a;
    a.vertices = {{0, 0, -1}, {0, 0, 0}, {0, 0, 2}};
    ASSERT_TRUE(CutMeshBelowPlane({0, 0, 0}, {0, 0, 2}, 0.25f, &a, Mat4Identity()));
    ASSERT_EQ(a.vertices.size(), 1u);
    EXPECT_FLOAT_EQ(a.vertices[0].z, 2.0f);
    // A mesh raised by 10: the world plane z = 10.5 is z = 0.5 in its own frame.
    LMXMeshExt b;
    b.vertices = {{0, 0, 0}, {0, 0, 1}};
    const Mat4 model = Mat4FromRotationTranslation(Mat3Identity(), {0, 0, 10});
    ASSERT_TRUE(CutMeshBelowPlane({0, 0, 10.5f}, {0, 0, 1}, 0, &b, model));
    ASSERT_EQ(b.vertices.size(), 1u);
    EXPECT_FLOAT_EQ(b.vertices[0].z, 1.0f);
    EXPECT_FALSE(CutMeshBelowPlane({0, 0, 0}, {0, 0, 1}, 0, nullptr, Mat4Identity()));
}

}  // namespace
