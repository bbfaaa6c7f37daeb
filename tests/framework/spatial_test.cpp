/*
 * Checks point queries, spacing estimates, point merging, bounding boxes, normals and screen
 * selection against results worked out by hand, by brute force or by a serial pass. A mesh
 * supplies the vertices, a k-d tree is built from it, and the neighbour, mean distance and merge
 * functions then work on that tree. Many inputs put points exactly on a limit to pin down whether
 * the comparison includes it. Empty input has a defined answer too, which depends on the function:
 * 0, -1, false or NaN.
 */
#include "framework/spatial.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

using namespace LMX;

namespace {

// Point i sits at x = i * spacing, so expected indices and distances can be read off the query
// position. With no faces, the mesh counts as a point cloud.
LMXMeshExt Line(size_t n, float spacing) {
    LMXMeshExt m;
    for (size_t i = 0; i < n; ++i) m.vertices.push_back({static_cast<float>(i) * spacing, 0, 0});
    return m;
}

// NaN is not equal to itself, so an equality check cannot detect it.
bool IsNaN(Vec3 v) { return std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z); }

}  // namespace

TEST(Spatial, TreeQueries) {
    const LMXMeshExt line = Line(20, 1.0f);
    const PointKdTree tree(line);
    uint32_t idx[3];
    float d2[3];
    ASSERT_EQ(tree.Knn({4.2f, 0, 0}, 3, idx, d2), 3u);
    // Results come nearest first: points 4, 5 and 3 are 0.2, 0.8 and 1.2 away. The distances are
    // squared, so the last is 1.44.
    EXPECT_EQ(idx[0], 4u);
    EXPECT_EQ(idx[1], 5u);
    EXPECT_NEAR(d2[2], 1.44f, 1e-5);
    uint32_t nearest;
    float nd;
    ASSERT_TRUE(tree.Nearest({19.9f, 1, 0}, nearest, nd));
    EXPECT_EQ(nearest, 19u);

    // The 99 already in the list shows that matches are appended, while the return value counts
    // only the new ones. The radius itself is excluded.
    std::vector<uint32_t> found{99};
    EXPECT_EQ(FindRadiusNeighbours(tree, {10, 0, 0}, 2.0f, found), 3u);  // 8 and 12 are exactly 2 away
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<uint32_t>{9, 10, 11, 99}));

    const LMXMeshExt none;
    const PointKdTree empty(none);
    EXPECT_EQ(empty.Knn({0, 0, 0}, 3, idx, d2), 0u);
    EXPECT_FALSE(empty.Nearest({0, 0, 0}, nearest, nd));
    EXPECT_EQ(FindRadiusNeighbours(empty, {0, 0, 0}, 5, found), 0u);

    // A box that holds the points is used; one that misses them is not, and queries stay right.
    const PointKdTree boxed(line, {-1, -1, -1}, {30, 1, 1});
    // Points 2 to 19 lie outside this box, so skipping branches by it could miss point 15.
    const PointKdTree wrongBox(line, {0, 0, 0}, {1, 1, 1});
    ASSERT_TRUE(wrongBox.Nearest({15.1f, 0, 0}, nearest, nd));
    EXPECT_EQ(nearest, 15u);
    ASSERT_TRUE(boxed.Nearest({15.1f, 0, 0}, nearest, nd));
    EXPECT_EQ(nearest, 15u);

    LMXMeshExt query;
    query.vertices = {{2.4f, 0, 0}, {-3, 0, 0}};
    std::vector<int32_t> qi;
    std::vector<float> qd;
    FindNearestPoints(tree, query, qi, qd);
    EXPECT_EQ(qi, (std::vector<int32_t>{2, 0}));
    EXPECT_NEAR(qd[0], 0.4f, 1e-6);
    // These are plain distances, not squares as in the tree's own queries: -3 is 3 away from point
    // 0.
    EXPECT_FLOAT_EQ(qd[1], 3.0f);
    FindNearestPoints(empty, query, qi, qd);
    EXPECT_EQ(qi, (std::vector<int32_t>{-1, -1}));
    // With no points the distance is 0, which also describes an exact hit, so callers must look at
    // the index for -1.
    EXPECT_EQ(qd, (std::vector<float>{0, 0}));
}

TEST(Spatial, SpacingAndKnnMean) {
    // Points 1 apart along a line, sampleCount 0: every second point, ten nearest with itself.
    const LMXMeshExt line = Line(100, 1.0f);
    const float spacing = ComputeAveragePointSpacing(line, {0, 0, 0}, {0, 0, 0}, 0);
    double sum = 0;
    int count = 0;
    // Reference by brute force: for every second point, all distances are sorted and the ten
    // smallest added. The first is the point's own 0, which pulls the mean down and must be
    // counted.
    for (int i = 0; i < 100; i += 2) {
        std::vector<float> d;
        for (int j = 0; j < 100; ++j) d.push_back(std::fabs(static_cast<float>(i - j)));
        std::sort(d.begin(), d.end());
        for (int k = 0; k < 10; ++k) sum += d[k];
        count += 10;
    }
    EXPECT_NEAR(spacing, sum / count, 1e-5);

    const PointKdTree tree(line);
    // Asking for no neighbours, or giving no query points, leaves nothing to average, and the
    // result is NaN.
    EXPECT_TRUE(std::isnan(KnnMeanDistance(tree, line.vertices, 0, 0)));
    EXPECT_TRUE(std::isnan(KnnMeanDistance(tree, {}, 3, 0)));
    // k above the point count is lowered to it.
    const LMXMeshExt three = Line(3, 2.0f);
    const PointKdTree small(three);
    EXPECT_NEAR(KnnMeanDistance(small, three.vertices, 50, 0), (0 + 2 + 4 + 0 + 2 + 2 + 0 + 2 + 4) / 9.0f, 1e-6);

    // Stride: sampleCount 25 of 100 points visits every fifth point.
    const LMXMeshExt big = Line(100, 1.0f);
    const float sampled = ComputeAveragePointSpacing(big, {0, 0, 0}, {0, 0, 0}, 25);
    // The last argument is the number of points skipped between visits: 0 takes them all, and 100
    // / 25 = 4 takes every fifth.
    EXPECT_NEAR(sampled, KnnMeanDistance(tree, big.vertices, 10, 4), 1e-7);

    // A mesh: the mean edge length. Legs 3 and 4: (5 + 4 + 3) / 3.
    LMXMeshExt tri;
    tri.vertices = {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}};
    tri.faces = {{0, 1, 2}};
    EXPECT_FLOAT_EQ(tri.GetAveragePointDistance(400), 4.0f);
    tri.faces.push_back({0, 1, 9});  // a face naming a missing vertex is left out
    EXPECT_FLOAT_EQ(tri.GetAveragePointDistance(400), 4.0f);
    EXPECT_TRUE(std::isnan(LMXMeshExt{}.GetAveragePointDistance(400)));
    // A point cloud whose stored box is stale still gets the right spacing.
    LMXMeshExt stale = Line(100, 1.0f);
    stale.boxMin = {0, 0, 0};
    stale.boxMax = {1, 1, 1};
    EXPECT_NEAR(stale.GetAveragePointDistance(0), spacing, 1e-6);
    EXPECT_TRUE(std::isnan(MeanOfComponents({})));
}

TEST(Spatial, GreedyRadiusMarking) {
    LMXMeshExt pts;
    pts.vertices = {{0, 0, 0}, {0.6f, 0, 0}, {1.2f, 0, 0}};
    const PointKdTree tree(pts);
    BitMask mask;
    MarkPointsWithinRadius(tree, 1.0f, mask);
    EXPECT_EQ(mask.size(), 3u);
    // Points are handled in index order. Point 0 absorbs point 1 at 0.6; point 1, now marked,
    // absorbs nothing, so point 2 survives although it is only 0.6 from point 1.
    EXPECT_TRUE(!mask[0] && mask[1] && !mask[2]);
    std::vector<uint32_t> map;
    EXPECT_EQ(BuildMergeMap(tree, 1.0f, map), 1u);
    // Each entry names the surviving point, and a survivor names itself.
    EXPECT_EQ(map, (std::vector<uint32_t>{0, 0, 2}));

    // A large cloud (the parallel path) agrees with a serial pass over the same tree.
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> u(0, 60);
    LMXMeshExt cloud;
    // 200000 points in a cube of side 60 give about 0.93 per unit volume, so a sphere of radius
    // 0.5 holds roughly half a neighbour on average: enough merges to compare, with many points
    // left alone.
    for (int i = 0; i < 200000; ++i) cloud.vertices.push_back({u(gen), u(gen), u(gen)});
    const PointKdTree big(cloud);
    std::vector<uint32_t> fast;
    const uint64_t count = BuildMergeMap(big, 0.5f, fast);
    std::vector<uint32_t> slow(cloud.vertices.size());
    std::vector<uint8_t> merged(cloud.vertices.size(), 0);
    uint64_t slowCount = 0;
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < cloud.vertices.size(); ++i) slow[i] = i;
    for (uint32_t i = 0; i < cloud.vertices.size(); ++i) {
        // A merged point must not absorb others. This makes the result depend on index order,
        // which the parallel version has to reproduce exactly.
        if (merged[i]) continue;
        found.clear();
        FindRadiusNeighbours(big, cloud.vertices[i], 0.5f, found);
        // The search also finds point i itself, at distance 0; without the a != i test it would be
        // marked as merged into itself.
        for (uint32_t a : found)
            if (a != i && !merged[a]) merged[a] = 1, slow[a] = i, ++slowCount;
    }
    EXPECT_GT(count, 0u);
    EXPECT_EQ(count, slowCount);
    EXPECT_TRUE(fast == slow);
}

TEST(Spatial, FindNearestVertex) {
    LMXMeshExt m;
    m.vertices = {{5, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0.5f}};
    EXPECT_EQ(FindNearestVertex({0, 0, 0}, m, std::numeric_limits<float>::max()), 3);
    // Two at the same distance: the lower index.
    EXPECT_EQ(FindNearestVertex({0.5f, 0.5f, 0}, m, 10.0f), 1);
    // maxDistance exactly the distance of the only candidate: not taken.
    LMXMeshExt one;
    one.vertices = {{3, 4, 0}};
    EXPECT_EQ(FindNearestVertex({0, 0, 0}, one, 5.0f), -1);
    EXPECT_EQ(FindNearestVertex({0, 0, 0}, one, 5.001f), 0);
    EXPECT_EQ(FindNearestVertex({0, 0, 0}, LMXMeshExt{}, 5.0f), -1);
    // A tiny search distance still looks past vertex 0.
    EXPECT_EQ(FindNearestVertex({0, 0, 0.5f}, m, 1e-6f), 3);

    // Many vertices: the first exact hit wins.
    LMXMeshExt many;
    // A grid 1000 wide, so (7, 8) has index 8 * 1000 + 7 = 8007. The same point is appended again
    // at the end and must lose to the earlier one.
    for (int i = 0; i < 300000; ++i) many.vertices.push_back({static_cast<float>(i % 1000), static_cast<float>(i / 1000), 0});
    many.vertices.push_back({7, 8, 0});
    EXPECT_EQ(FindNearestVertex({7, 8, 0}, many, 100.0f), 8007);
    EXPECT_EQ(FindNearestVertex({7.2f, 8.1f, 0}, many, 100.0f), 8007);
}

TEST(Spatial, BoxesAndCentres) {
    Vec3 lo, hi;
    ComputeBoundingBox(lo, hi, {{1, 2, 3}});
    EXPECT_EQ(lo, (Vec3{1, 2, 3}));
    EXPECT_EQ(hi, (Vec3{1, 2, 3}));
    ComputeBoundingBox(lo, hi, {});
    // NaN keeps an empty set from being taken for a box at the origin.
    EXPECT_TRUE(IsNaN(lo) && IsNaN(hi));
    Vec2 lo2, hi2;
    ComputeBoundingBox2D(lo2, hi2, {{1, 5}, {-1, 2}});
    EXPECT_EQ(lo2, (Vec2{-1, 2}));
    EXPECT_EQ(hi2, (Vec2{1, 5}));

    const std::vector<Vec3> pts = {{0, 0, 0}, {2, 1, 0}, {1, 3, -1}};
    Vec3 tlo, thi;
    ComputeTransformedBoundingBox(tlo, thi, pts, Mat4Identity());
    ComputeBoundingBox(lo, hi, pts);
    EXPECT_EQ(tlo, lo);
    EXPECT_EQ(thi, hi);
    Mat4 shift;
    // Storage is column-major, so element 12 is the x translation. The check below also relies on
    // a new Mat4 being the identity.
    shift[12] = 10;
    ComputeTransformedBoundingBox(tlo, thi, pts, shift);
    EXPECT_EQ(tlo, (Vec3{10, 0, -1}));
    ComputeTransformedBoundingBox(tlo, thi, {}, shift);
    EXPECT_TRUE(IsNaN(tlo));

    Vec3 c;
    ComputeCentroid(c, pts);
    // The components add up to (3, 4, -1), divided by three points.
    EXPECT_EQ(c, (Vec3{1, 4.0f / 3, -1.0f / 3}));
    ComputeCentroid(c, {});
    EXPECT_TRUE(IsNaN(c));

    Vec3 v{3, 0, 4};
    EXPECT_EQ(Vec3Normalize(v), 5.0f);
    EXPECT_EQ(v, (Vec3{0.6f, 0, 0.8f}));
    Vec3 zero{0, 0, 0};
    EXPECT_EQ(Vec3Normalize(zero), 0.0f);
    // The vector is normalized in place and its old length returned. A zero vector turns into NaN,
    // so callers need to check for a returned 0 before using it.
    EXPECT_TRUE(IsNaN(zero));
}

TEST(Spatial, MeshesBoundingBoxHoldsRotatedMeshes) {
    LMXMeshExt m;
    m.vertices = {{0, 0, 0}, {2, 1, 0}};
    m.UpdateBoundingBox();
    const float h = std::sqrt(0.5f);
    // A quaternion holds the sine and cosine of half the angle, here 45 degrees, with w last.
    m.rotation = {0, 0, h, h};  // 90 degrees about z: (2, 1) goes to (-1, 2)
    Vec3 lo{7, 7, 7}, hi{7, 7, 7};
    // Null entries in the list are skipped.
    ASSERT_TRUE(ComputeMeshesBoundingBox(lo, hi, {&m, nullptr}));
    EXPECT_NEAR(lo.x, -1, 1e-6);
    EXPECT_NEAR(hi.y, 2, 1e-6);
    // Rotated by 45 degrees, the box of two corners would miss the mesh's other corners.
    LMXMeshExt r;
    // After the turn, (0, 0) and (1, 1) land on (0, 0) and (0, 1.414), which span no width, while
    // (0, 1) lands at x = -0.707.
    r.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    r.UpdateBoundingBox();
    const float a = 3.14159265f / 8;
    r.rotation = {0, 0, std::sin(a), std::cos(a)};
    ASSERT_TRUE(ComputeMeshesBoundingBox(lo, hi, {&r}));
    std::vector<Vec3> world = r.vertices;
    TransformPoints(world, r.GetModelMatrix());
    for (const Vec3& p : world) {
        EXPECT_GE(p.x, lo.x - 1e-6f);
        EXPECT_LE(p.x, hi.x + 1e-6f);
        EXPECT_GE(p.y, lo.y - 1e-6f);
        EXPECT_LE(p.y, hi.y + 1e-6f);
    }
    EXPECT_NEAR(lo.x, -std::sin(2 * a), 1e-6);

    LMXMeshExt empty1, empty2;
    lo = hi = {7, 7, 7};
    EXPECT_FALSE(ComputeMeshesBoundingBox(lo, hi, {&empty1, &empty2}));
    // On failure the outputs keep their old values, unlike the single-set functions, which write
    // NaN.
    EXPECT_EQ(lo, (Vec3{7, 7, 7}));
}

TEST(Spatial, AverageNormal) {
    Vec3 out{9, 9, 9};
    EXPECT_FALSE(ComputeAverageNormal(out, {}));
    LMXMeshExt bare;
    bare.vertices = {{0, 0, 0}};
    EXPECT_FALSE(ComputeAverageNormal(out, {&bare}));
    LMXMeshExt up = bare, down = bare;
    up.normals = {{0, 0, 1}};
    down.normals = {{0, 0, -1}};
    // Opposite normals cancel to a zero sum, which has no direction, so this fails just as having
    // no normals does.
    EXPECT_FALSE(ComputeAverageNormal(out, {&up, &down}));
    LMXMeshExt tilted = bare;
    tilted.normals = {{0, 0, 3}};
    tilted.rotation = {std::sqrt(0.5f), 0, 0, std::sqrt(0.5f)};  // 90 degrees about x: z goes to -y
    // The normal of length 3 comes out with length 1, turned by its mesh's rotation. The mesh
    // without normals is passed over and does not cause a failure.
    ASSERT_TRUE(ComputeAverageNormal(out, {&tilted, &bare}));
    EXPECT_NEAR(out.y, -1, 1e-6);
    EXPECT_NEAR(out.z, 0, 1e-6);
}

TEST(Spatial, ScreenSelection) {
    const std::vector<Vec2> pts = {{0, 0}, {10, 10}, {5, 5}, {10.1f, 10}, {-1, 3}};
    std::vector<uint32_t> out;
    SelectPointsInRect(out, pts, {10, 10}, {0, 0});  // corners in any order, edges included
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2}));
    // A corner dragged past the left edge of the view clamps to 0 instead of wrapping.
    out.clear();
    SelectPointsInRect(out, pts, {-20, -5}, {6, 6});
    // Clamping changes the selection: (-1, 3) lies inside the rectangle as dragged but outside the
    // one that starts at 0.
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 2}));

    out.clear();
    // The two corners span the circle's diameter. Points 0 and 1 are exactly on the edge and
    // count, while (10.1, 10) gives 26.01 + 25 = 51.01 and is out.
    SelectPointsInCircle(out, pts, {0, 0}, {10, 10});  // centre (5, 5), radius squared 50
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 4}));  // (-1, 3) is 40 from the centre
    out.clear();
    SelectPointsInCircle(out, pts, {-30, 0}, {10, 10});
    // The corner at -30 clamps to 0, which gives the same circle as before. Unclamped, the centre
    // would be (-10, 5).
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 4}));

    std::vector<Vec2> flat;
    ToPoints2D(flat, {{1, 2, 3}});
    EXPECT_EQ(flat[0], (Vec2{1, 2}));

    EXPECT_TRUE(RectsOverlap({0, 0}, {10, 10}, {10, 0}, {20, 10}));  // shared edge
    EXPECT_TRUE(RectsOverlap({0, 0}, {10, 10}, {5, 5}, {6, 6}));
    EXPECT_FALSE(RectsOverlap({0, 0}, {10, 10}, {11, 0}, {20, 10}));
    // A rectangle without area overlaps nothing, even when it lies inside the other, although
    // touching edges count as overlap.
    EXPECT_FALSE(RectsOverlap({0, 0}, {10, 10}, {2, 3}, {5, 3}));  // zero height
    EXPECT_FALSE(RectsOverlap({0, 0}, {10, 10}, {0, 11}, {10, 20}));
}
