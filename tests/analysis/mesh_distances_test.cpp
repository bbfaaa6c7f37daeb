#include "analysis/mesh_distances.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "analysis/triangle_bvh.h"

using namespace LMX;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

LMXMeshExt Points(std::vector<Vec3> v, std::vector<Vec3> n = {}) {
    LMXMeshExt m;
    m.vertices = std::move(v);
    m.normals = std::move(n);
    m.UpdateBoundingBox();
    return m;
}

// A closed axis-aligned box of 12 triangles wound outwards, with its outward corner normals.
LMXMeshExt Box(Vec3 lo, Vec3 hi, bool normals = true) {
    LMXMeshExt m;
    for (int i = 0; i < 8; ++i)
        m.vertices.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
    m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
               {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    if (normals) {
        const Vec3 c = (lo + hi) * 0.5f;
        for (const Vec3& v : m.vertices) m.normals.push_back(Normalize(v - c));
    }
    m.UpdateBoundingBox();
    return m;
}

// An n x n grid of unit cells in the plane z = 0, normals +z, two triangles per cell.
LMXMeshExt Plate(int n, float cell = 1.0f) {
    LMXMeshExt m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            m.vertices.push_back({i * cell, j * cell, 0});
            m.normals.push_back({0, 0, 1});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            m.faces.push_back({a, b, d});
            m.faces.push_back({a, d, c});
        }
    m.UpdateBoundingBox();
    return m;
}

// A bumpy closed surface: a sphere of radius 1 with ripples, as a UV grid.
LMXMeshExt Bumpy(int rings, int segments) {
    LMXMeshExt m;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float th = float(M_PI) * r / rings, ph = 2 * float(M_PI) * s / segments;
            const float rad = 1.0f + 0.1f * std::sin(5 * th) * std::cos(3 * ph);
            m.vertices.push_back({rad * std::sin(th) * std::cos(ph), rad * std::sin(th) * std::sin(ph), rad * std::cos(th)});
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
            const uint32_t c = a + segments, d = b + segments;
            m.faces.push_back({a, c, b});
            m.faces.push_back({b, c, d});
        }
    m.UpdateBoundingBox();
    return m;
}

}  // namespace

TEST(DeviationStats, WorkedValuesAndLimits) {
    DeviationStats s;
    ASSERT_TRUE(ComputeDeviationStats({1, 2, 3}, s, kNaN));
    EXPECT_FLOAT_EQ(s.min, 1);
    EXPECT_FLOAT_EQ(s.max, 3);
    EXPECT_FLOAT_EQ(s.mean, 2);
    EXPECT_FLOAT_EQ(s.meanAbs, 2);
    EXPECT_FLOAT_EQ(s.stdDev, 1);
    EXPECT_FLOAT_EQ(s.rms, std::sqrt(14.0f / 3));
    EXPECT_EQ(s.count, 3u);
    EXPECT_FLOAT_EQ(s.fraction, 1.0f);
    EXPECT_TRUE(std::isnan(s.limit));

    ASSERT_TRUE(ComputeDeviationStats({1, kNaN, -5}, s, 2));
    EXPECT_EQ(s.count, 1u);
    EXPECT_FLOAT_EQ(s.fraction, 1.0f / 3);
    EXPECT_TRUE(std::isnan(s.stdDev));
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 1);
    EXPECT_EQ(s.mean, 1);
    EXPECT_EQ(s.limit, 2);

    // A value equal to the limit is used; a limit of 0 or below limits nothing.
    for (float limit : {5.0f, 0.0f, -1.0f}) {
        SCOPED_TRACE(limit);
        ASSERT_TRUE(ComputeDeviationStats({1, kNaN, -5}, s, limit));
        EXPECT_EQ(s.count, 2u);
        EXPECT_EQ(s.min, -5);
        EXPECT_FLOAT_EQ(s.meanAbs, 3);
    }

    EXPECT_FALSE(ComputeDeviationStats({kNaN, kNaN}, s, kNaN));
    EXPECT_EQ(s.count, 0u);
    EXPECT_TRUE(std::isnan(s.mean) && std::isnan(s.min) && std::isnan(s.fraction) && std::isnan(s.limit));

    s.mean = 42;
    EXPECT_FALSE(ComputeDeviationStats({}, s, kNaN));
    EXPECT_EQ(s.mean, 42);  // untouched
}

TEST(DeviationStats, LargeArraysMatchASerialSumAndRepeat) {
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.3f, 2.0f);
    std::vector<float> v(300000);
    for (float& x : v) x = g(rng);
    for (size_t i = 0; i < v.size(); i += 97) v[i] = kNaN;
    double sum = 0, sq = 0;
    uint64_t n = 0;
    for (float x : v)
        if (!std::isnan(x)) sum += x, sq += double(x) * x, ++n;
    DeviationStats a, b;
    ASSERT_TRUE(ComputeDeviationStats(v, a, kNaN));
    ASSERT_TRUE(ComputeDeviationStats(v, b, kNaN));
    EXPECT_EQ(a.count, n);
    EXPECT_NEAR(a.mean, sum / n, 1e-6);
    EXPECT_NEAR(a.stdDev, std::sqrt((sq - sum * sum / n) / (n - 1)), 1e-5);
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.stdDev, b.stdDev);
}

// A unit square in z = 0 with a field v = x on it, triangulated two ways: two triangles, and a fan
// about a point near one corner that crowds the vertices there. Weighted by the surface each
// vertex stands for, the statistics of the field are those of the square, however it is
// triangulated; counted per vertex they follow the crowding.
TEST(DeviationStats, WeightedByVertexAreasTheyDescribeTheSurfaceNotItsTriangles) {
    LMXMesh two;
    two.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    two.faces = {{0, 1, 2}, {0, 2, 3}};
    LMXMesh crowded;
    crowded.vertices = {{0.1f, 0.1f, 0}};
    const Vec3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const int perSide = 40;
    for (int side = 0; side < 4; ++side)
        for (int i = 0; i < perSide; ++i) {
            // The side along y = 0 crowded towards the origin.
            const float t = side == 0 ? float(i * i) / (perSide * perSide) : float(i) / perSide;
            crowded.vertices.push_back(corners[side] + (corners[(side + 1) % 4] - corners[side]) * t);
        }
    const uint32_t ring = uint32_t(4 * perSide);
    for (uint32_t i = 0; i < ring; ++i) crowded.faces.push_back({0, 1 + i, 1 + (i + 1) % ring});
    crowded.vertices.push_back({0.5f, 0.5f, 0});  // on no face

    for (const LMXMesh* m : {&two, &crowded}) {
        std::vector<double> areas;
        ComputeVertexAreas(areas, *m);
        ASSERT_EQ(areas.size(), m->vertices.size());
        double total = 0;
        for (double a : areas) total += a;
        EXPECT_NEAR(total, 1.0, 1e-6);
        std::vector<float> v;
        for (const Vec3& p : m->vertices) v.push_back(p.x);
        DeviationStats s;
        ASSERT_TRUE(ComputeDeviationStats(v, areas, s, kNaN));
        EXPECT_NEAR(s.mean, 0.5, 1e-6);
        EXPECT_NEAR(s.meanAbs, 0.5, 1e-6);
        // A vertex of no face weighs nothing but is a value used.
        EXPECT_EQ(s.count, m->vertices.size());
        EXPECT_EQ(s.min, 0.0f);
        EXPECT_EQ(s.max, 1.0f);
    }
    std::vector<float> crowdedValues;
    for (const Vec3& p : crowded.vertices) crowdedValues.push_back(p.x);
    DeviationStats perVertex;
    ASSERT_TRUE(ComputeDeviationStats(crowdedValues, perVertex, kNaN));
    EXPECT_GT(std::fabs(perVertex.mean - 0.5f), 0.02f);

    // Equal weights, and weights that cannot weigh (none, too few, all zero), give the plain
    // statistics; the weight of one value alone has no spread.
    const std::vector<float> values{1, 2, kNaN, 4};
    DeviationStats plain, weighted;
    ASSERT_TRUE(ComputeDeviationStats(values, plain, kNaN));
    for (const std::vector<double>& w : {std::vector<double>{3, 3, 3, 3}, std::vector<double>{},
                                         std::vector<double>{1, 1}, std::vector<double>{0, 0, 5, 0}}) {
        ASSERT_TRUE(ComputeDeviationStats(values, w, weighted, kNaN));
        EXPECT_FLOAT_EQ(weighted.mean, plain.mean);
        EXPECT_FLOAT_EQ(weighted.stdDev, plain.stdDev);
        EXPECT_FLOAT_EQ(weighted.rms, plain.rms);
        EXPECT_EQ(weighted.count, plain.count);
    }
    ASSERT_TRUE(ComputeDeviationStats(values, {0, 2, 0, 0}, weighted, kNaN));
    EXPECT_EQ(weighted.mean, 2.0f);
    EXPECT_TRUE(std::isnan(weighted.stdDev));
    EXPECT_EQ(weighted.count, 3u);

    // A point cloud has no surface to share out.
    std::vector<double> none{1};
    LMXMesh cloud;
    cloud.vertices = {{0, 0, 0}};
    ComputeVertexAreas(none, cloud);
    EXPECT_TRUE(none.empty());
}

TEST(TriangleBvh, ClosestPointsEqualABruteForceSearch) {
    const LMXMeshExt ref = Bumpy(40, 60);
    const TriangleBvh bvh(ref.vertices, ref.faces);
    ASSERT_EQ(bvh.FaceCount(), ref.faces.size());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.6f, 1.6f);
    for (int k = 0; k < 400; ++k) {
        const Vec3 q{u(rng), u(rng), u(rng)};
        float best = std::numeric_limits<float>::infinity();
        uint32_t bestFace = kNoFace;
        for (uint32_t f = 0; f < ref.faces.size(); ++f) {
            const auto& face = ref.faces[f];
            const SurfaceHit h =
                ClosestPointOnTriangle(q, ref.vertices[face[0]], ref.vertices[face[1]], ref.vertices[face[2]]);
            if (h.squaredDistance < best) best = h.squaredDistance, bestFace = f;
        }
        SurfaceHit hit;
        ASSERT_TRUE(bvh.Closest(q, hit, std::numeric_limits<float>::infinity(), uint32_t(k * 31 % bvh.FaceCount())));
        EXPECT_EQ(hit.squaredDistance, best);
        EXPECT_EQ(hit.face, bestFace);
        // A bound below the distance finds nothing.
        EXPECT_FALSE(bvh.Closest(q, hit, best * 0.99f));
    }
}

TEST(TriangleBvh, DegenerateAndDamagedFaces) {
    // A collinear triangle answers the closest point of its segment; faces naming missing
    // vertices are left out.
    const SurfaceHit h = ClosestPointOnTriangle({1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {1, 0, 0});
    EXPECT_FLOAT_EQ(h.squaredDistance, 1.0f);
    EXPECT_FALSE(h.interior);
    const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const TriangleBvh bvh(v, {{0, 1, 2}, {0, 1, 7}});
    EXPECT_EQ(bvh.FaceCount(), 1u);
    SurfaceHit hit;
    ASSERT_TRUE(bvh.Closest({0.2f, 0.2f, 3}, hit));
    EXPECT_FLOAT_EQ(hit.squaredDistance, 9);
    EXPECT_TRUE(hit.interior);
    const TriangleBvh none(v, {{5, 6, 7}});
    EXPECT_TRUE(none.Empty());
    EXPECT_FALSE(none.Closest({0, 0, 0}, hit));
}

TEST(PointToMesh, SurfaceDistancesAreSignedByTheOutsideOfAClosedBody) {
    const LMXMeshExt box = Box({0, 0, 0}, {2, 1, 1});
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.8f, 2.8f);
    LMXMeshExt measured;
    for (int k = 0; k < 100000; ++k) measured.vertices.push_back({u(rng), u(rng) * 0.5f, u(rng) * 0.5f});
    std::vector<float> d;
    LMXMeshExt copy;
    ASSERT_TRUE(ComputePointToMeshDistances(d, copy, box, measured, 0, {}, {}));
    ASSERT_EQ(d.size(), measured.vertices.size());
    for (size_t i = 0; i < d.size(); ++i) {
        const Vec3 p = measured.vertices[i];
        const float dx = std::max({-p.x, p.x - 2, 0.0f}), dy = std::max({-p.y, p.y - 1, 0.0f}),
                    dz = std::max({-p.z, p.z - 1, 0.0f});
        const float outside = std::sqrt(dx * dx + dy * dy + dz * dz);
        const float inside = std::min({p.x, 2 - p.x, p.y, 1 - p.y, p.z, 1 - p.z});
        const float expected = outside > 0 ? outside : -inside;
        ASSERT_NEAR(d[i], expected, 5e-6f) << i << " at " << p.x << " " << p.y << " " << p.z;
    }
    // Without normals the same distances come unsigned.
    ASSERT_TRUE(ComputePointToMeshDistances(d, copy, Box({0, 0, 0}, {2, 1, 1}, false), measured, 0, {}, {}));
    for (float x : d) ASSERT_GE(x, 0.0f);
}

TEST(PointToMesh, PlacementsAreBakedAndTheMaxDistanceApplies) {
    LMXMeshExt plate = Plate(4);
    plate.translation = {0, 0, 1};  // the plate lies at z = 1 in the world
    LMXMeshExt measured = Points({{1, 1, 0}, {1, 1, 0}, {2, 2, 0}});
    measured.translation = {0, 0, 1.5f};  // world z = 1.5, 1.5 and 1.5
    measured.vertices[1].z = 0.1f;         // world z = 1.6
    measured.vertices[2].z = -1.0f;        // world z = 0.5
    std::vector<float> d;
    LMXMeshExt copy;
    ASSERT_TRUE(ComputePointToMeshDistances(d, copy, plate, measured, 0.55f, {}, {}));
    EXPECT_FLOAT_EQ(copy.vertices[0].z, 1.5f);
    EXPECT_EQ(copy.translation, (Vec3{0, 0, 0}));
    EXPECT_NEAR(d[0], 0.5f, 1e-6);
    EXPECT_TRUE(std::isnan(d[1]));  // 0.6 beyond 0.55
    EXPECT_NEAR(d[2], -0.5f, 1e-6);
    // A max distance of 0 applies no limit.
    ASSERT_TRUE(ComputePointToMeshDistances(d, copy, plate, measured, 0, {}, {}));
    EXPECT_NEAR(d[1], 0.6f, 1e-6);
}

TEST(PointToMesh, PointsBeyondAnOpenBorderAreNotCovered) {
    const LMXMeshExt plate = Plate(10, 0.1f);  // 1 x 1, spacing 0.1 (edges 0.1 and diagonals)
    const LMXMeshExt measured = Points({{0.5f, 0.5f, 3}, {1.1f, 0.5f, 0}, {2, 0.5f, 0.05f}, {1.3f, 0.5f, 0.6f}});
    std::vector<float> d;
    LMXMeshExt copy;
    ASSERT_TRUE(ComputePointToMeshDistances(d, copy, plate, measured, 0, {}, {}));
    EXPECT_NEAR(d[0], 3.0f, 1e-6);  // straight above: any height is covered
    EXPECT_NEAR(d[1], 0.1f, 1e-6);  // just beyond the border, within 2.3 spacings
    EXPECT_TRUE(std::isnan(d[2]));   // far beyond the border, nearly in its plane
    EXPECT_NEAR(d[3], std::sqrt(0.09f + 0.36f), 1e-6);  // 63 degrees off the plane: within 30 of the normal
}

TEST(PointToMesh, PointReferences) {
    // Without normals: the distance to the nearest point, NaN beyond the max distance.
    const LMXMeshExt ref = Points({{0, 0, 0}, {1, 0, 0}});
    const LMXMeshExt measured = Points({{0, 0.4f, 0}, {1, 0.6f, 0}});
    std::vector<float> d;
    LMXMeshExt copy;
    ASSERT_TRUE(ComputePointToMeshDistances(d, copy, ref, measured, 0.5f, {}, {}));
    EXPECT_FLOAT_EQ(d[0], 0.4f);
    EXPECT_TRUE(std::isnan(d[1]));

    // With normals: along the normal; on a reference point 0; a zero normal gives NaN.
    const LMXMeshExt withNormals = Points({{0, 0, 0}, {1, 0, 0}, {5, 0, 0}}, {{0, 1, 0}, {0, 0, 0}, {0, -1, 0}});
    const LMXMeshExt probes = Points({{0, 0, 0}, {0, 0.3f, 0}, {1.1f, 0, 0}, {5, 0.2f, 0}});
    EXPECT_EQ(ComputeNormalDistances(d, withNormals, withNormals.normals, probes, 1e9f), 1u);
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_FLOAT_EQ(d[1], 0.3f);
    EXPECT_TRUE(std::isnan(d[2]));
    EXPECT_FLOAT_EQ(d[3], -0.2f);

    ASSERT_TRUE(ComputeSignedNearestDistances(d, withNormals.vertices, withNormals.normals, probes));
    EXPECT_TRUE(std::signbit(d[0]) == false && d[0] == 0);
    EXPECT_FLOAT_EQ(d[3], -0.2f);
}

TEST(PointToMesh, EmptyInputsMeasureNothing) {
    // An empty reference never gives an all-zero map that would pass every check.
    const LMXMeshExt empty;
    const LMXMeshExt measured = Points({{0, 0, 0}, {1, 1, 1}});
    std::vector<float> d;
    std::vector<uint32_t> idx;
    LMXMeshExt copy;
    EXPECT_FALSE(ComputePointToMeshDistances(d, copy, empty, measured, 0, {}, {}));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_TRUE(std::isnan(d[0]) && std::isnan(d[1]));
    EXPECT_FALSE(NearestPointDistances(d, idx, {}, measured));
    EXPECT_TRUE(std::isnan(d[0]));
    EXPECT_EQ(idx[0], 0xFFFFFFFFu);
    EXPECT_TRUE(std::isnan(NearestPointDistancesWithSpacing(d, idx, empty, measured)));
    EXPECT_EQ(ComputeNormalDistances(d, empty, {}, measured, 1), 2u);
    EXPECT_FALSE(ComputePointToMeshDistances(d, copy, Plate(2), empty, 0, {}, {}));
    EXPECT_TRUE(d.empty());
    DeviationStats s;
    EXPECT_FALSE(ComputeDeviationStats(d, s, kNaN));
}

TEST(PointToMesh, SelectionAndAreaByDistance) {
    const LMXMeshExt ref = Plate(20, 0.05f);
    LMXMeshExt near = Plate(20, 0.05f);
    for (size_t i = 0; i < near.vertices.size(); ++i) near.vertices[i].z = (i % 2) ? 0.5f : 2.0f;
    std::vector<uint32_t> idx;
    ASSERT_TRUE(SelectVerticesByDistance(idx, ref, near, -1.0f));  // within 1
    ASSERT_FALSE(idx.empty());
    for (uint32_t i : idx) EXPECT_EQ(i % 2, 1u);
    ASSERT_TRUE(SelectVerticesByDistance(idx, ref, near, 1.0f));  // beyond 1
    for (uint32_t i : idx) EXPECT_EQ(i % 2, 0u);
    idx = {99};
    EXPECT_FALSE(SelectVerticesByDistance(idx, ref, near, kNaN));
    EXPECT_EQ(idx, std::vector<uint32_t>{99});

    // The same plate: every vertex lies within the band and no area is left.
    LMXMeshExt working;
    float area = 0;
    EXPECT_NEAR(ComputeAreaFractionByDistance(working, area, ref, Plate(20, 0.05f), -0.01f, 0.01f), 0.0f, 1e-6);
    EXPECT_EQ(area, 0.0f);
    // Lifted out of the band: nothing is chosen, and all of it lies outside.
    LMXMeshExt lifted = Plate(20, 0.05f);
    lifted.translation = {0, 0, 0.2f};
    EXPECT_NEAR(ComputeAreaFractionByDistance(working, area, ref, lifted, -0.01f, 0.01f), 1.0f, 1e-5);
    EXPECT_NEAR(area, 1.0f, 1e-5);
    // Half of it lifted: half the area is left.
    LMXMeshExt half = Plate(20, 0.05f);
    for (Vec3& v : half.vertices)
        if (v.x > 0.52f) v.z = 0.2f;
    const float f = ComputeAreaFractionByDistance(working, area, ref, half, -0.01f, 0.01f);
    EXPECT_GT(f, 0.4f);
    EXPECT_LT(f, 0.5f);
    EXPECT_TRUE(std::isnan(ComputeAreaFractionByDistance(working, area, LMXMeshExt{}, half, -0.01f, 0.01f)));
    EXPECT_TRUE(std::isnan(area));
}
