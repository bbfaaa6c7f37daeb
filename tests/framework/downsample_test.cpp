/*
 * Checks the ways of thinning a mesh or point cloud: averaging per voxel cell, a repeatable random
 * subset, keeping one element in every few, and merging vertices that lie close together. Small
 * hand-made inputs pin down rounding, return values and refused arguments; the calls return how
 * many elements were removed. Two larger tests compare the results with a slow, plain reference
 * computed inside the test. They use exact float equality, so the order in which points are summed
 * or absorbed is part of what is tested.
 */
#include "framework/downsample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <random>

#include <gtest/gtest.h>

using namespace LMX;

namespace {

LMXMeshExt Points(std::vector<Vec3> v) {
    LMXMeshExt m;
    m.vertices = std::move(v);
    return m;
}

// Reference FNV-1a 64 of four little-endian bytes, low 32 bits.
uint32_t Fnv(int32_t v) {
    uint64_t h = 0xcbf29ce484222325ull;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    // The byte is mixed in before the multiplication, which is what sets FNV-1a apart from FNV-1.
    // The bytes are read straight from memory, so the reference needs a little-endian host.
    for (int i = 0; i < 4; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
    return static_cast<uint32_t>(h);
}

// The tests assume no particular order of the cells in the output, so they sort by x before
// looking at single points.
bool SortByX(const Vec3& a, const Vec3& b) { return a.x < b.x; }

}  // namespace

TEST(Downsample, VoxelKeysRoundHalfAwayFromZeroAndSkipBadQuotients) {
    struct Case {
        float x;
        int32_t key;
    };
    // The ties tell the rounding rule: 0.5 gives 1 and -2.5 gives -3, where rounding half to even
    // would give 0 and -2.
    for (const Case c : {Case{0.49f, 0}, Case{0.51f, 1}, Case{-0.5f, -1}, Case{0.5f, 1}, Case{-0.49f, 0}, Case{-2.5f, -3}}) {
        VoxelKey k;
        ASSERT_TRUE(ComputeVoxelKey({c.x, 0, 0}, 1.0f, k));
        EXPECT_EQ(k.x, c.key) << c.x;
    }
    VoxelKey k;
    EXPECT_FALSE(ComputeVoxelKey({std::numeric_limits<float>::quiet_NaN(), 0, 0}, 1.0f, k));
    EXPECT_FALSE(ComputeVoxelKey({0, std::numeric_limits<float>::infinity(), 0}, 1.0f, k));
    // 3e9 is above the largest int32_t, 2147483647; converting it unchecked would be undefined
    // behaviour, so the key must be refused first.
    EXPECT_FALSE(ComputeVoxelKey({0, 0, 3e9f}, 1.0f, k));
    // -2147483648 is exactly representable as a float and is the smallest int32_t, so the lower
    // bound itself is still accepted.
    EXPECT_TRUE(ComputeVoxelKey({0, 0, -2147483648.0f}, 1.0f, k));
    EXPECT_EQ(k.z, std::numeric_limits<int32_t>::min());

    // The hash: FNV-1a per component folded in the x, y, z order.
    const VoxelKey key{3, -7, 123456};
    uint32_t seed = 0;
    // Each step mixes the earlier seed into the next, so the same three numbers in another order
    // generally hash differently. Unsigned arithmetic wraps, as intended.
    for (int32_t c : {3, -7, 123456}) seed ^= Fnv(c) + 0x9e3779b9u + (seed << 6) + (seed >> 2);
    EXPECT_EQ(HashVoxelKey(key), seed);
}

TEST(Downsample, GridAverages) {
    // Opposite normals cancel to (0, 0, -1); (0, 0, 2) with (0, 2, 0) gives the diagonal.
    VoxelGridNormals normals(1.0f);
    // With a cell size of 1 the points fall into the cells 0, 5 and 9 along x. The normals array
    // may be shorter than the points: the last point still counts for its cell's position.
    normals.AddPoints({{0, 0, 0}, {0.2f, 0, 0}, {5, 0, 0}, {5.2f, 0, 0}, {9, 0, 0}},
                      {{0, 0, 1}, {0, 0, -1}, {0, 0, 2}, {0, 2, 0}});  // point 4 has no normal
    std::vector<Vec3> v, n;
    normals.ExtractAverages(v, n, 0);
    ASSERT_EQ(v.size(), 3u);
    for (size_t i = 0; i < v.size(); ++i) {
        // Cells are told apart by position and not by index, because their output order is not
        // assumed.
        if (v[i].x < 1) {
            EXPECT_FLOAT_EQ(v[i].x, 0.1f);
            EXPECT_EQ(n[i], (Vec3{0, 0, -1}));
        } else if (v[i].x < 6) {
            // The sum (0, 2, 2) has length 2.828, so both components become 0.7071. The normals
            // are added at their given lengths and only the sum is brought to unit length.
            EXPECT_NEAR(n[i].y, 0.7071068f, 1e-6);
            EXPECT_NEAR(n[i].z, 0.7071068f, 1e-6);
        } else {
            EXPECT_EQ(n[i], (Vec3{0, 0, -1}));
        }
    }

    VoxelGridColors colours(1.0f);
    LMXMeshExt c = Points({{0, 0, 0}, {0.1f, 0, 0}});
    c.colours = {{99, 10, 20, 30}, {7, 11, 21, 31}};
    colours.AddMesh(c);
    std::vector<Vec3> cv, cn;
    std::vector<Color4> cc;
    colours.ExtractAverages(cv, cn, cc, 0);
    ASSERT_EQ(cc.size(), 1u);
    // The averages 10.5, 20.5 and 30.5 are cut down to whole numbers, and the first component
    // comes out as 0 whatever the inputs held.
    EXPECT_EQ(cc[0], (Color4{0, 10, 20, 30}));
    // This grid gives a zero normal when no normals were added, unlike the (0, 0, -1) of the grid
    // above.
    EXPECT_EQ(cn[0], (Vec3{0, 0, 0}));

    // Transformed points: translated by the matrix before they are binned; the caller's arrays stay.
    VoxelGridNormals moved(1.0f);
    Mat4 m;
    // Element 12 holds the x translation, so the origin moves to (10, 0, 0).
    m[12] = 10;
    const std::vector<Vec3> p = {{0, 0, 0}};
    moved.AddTransformedPoints(m, p, {{0, 0, 1}});
    std::vector<Vec3> mv, mn;
    moved.ExtractAverages(mv, mn, 0);
    EXPECT_EQ(mv[0], (Vec3{10, 0, 0}));
    EXPECT_EQ(p[0].x, 0);
}

TEST(Downsample, VoxelDownsampleMesh) {
    LMXMeshExt mesh = Points({{0, 0, 0}, {0.1f, 0, 0}, {3, 0, 0}, {6, 0, 0}, {6.2f, 0, 0}, {6.1f, 0, 0}});
    mesh.faces = {{0, 2, 3}};
    mesh.texcoords.assign(6, Vec2{1, 1});
    LMXMeshExt copy = mesh;
    // The cells hold 2, 1 and 3 points, so six points become three averages and three are reported
    // as removed.
    EXPECT_EQ(copy.VoxelDownsample(1.0f, 0), 3u);
    // Faces and texture coordinates refer to the old vertices and mean nothing for averaged ones,
    // so they must be dropped.
    EXPECT_TRUE(copy.faces.empty() && copy.texcoords.empty() && copy.normals.empty());
    std::sort(copy.vertices.begin(), copy.vertices.end(), SortByX);
    EXPECT_FLOAT_EQ(copy.vertices[0].x, 0.05f);
    EXPECT_FLOAT_EQ(copy.vertices[2].x, (6.0f + 6.2f + 6.1f) / 3);

    // minPoints 3: only the cell of three points is left.
    LMXMeshExt three = mesh;
    // The cells of one and two points are left out altogether, so five of the six points are gone.
    EXPECT_EQ(three.VoxelDownsample(1.0f, 3), 5u);
    ASSERT_EQ(three.vertices.size(), 1u);

    // Coloured points without normals come out with zero normals.
    LMXMeshExt coloured = mesh;
    coloured.colours.assign(6, Color4{0, 1, 2, 3});
    coloured.VoxelDownsample(1.0f, 0);
    ASSERT_EQ(coloured.normals.size(), 3u);
    EXPECT_EQ(coloured.normals[0], (Vec3{0, 0, 0}));
    EXPECT_EQ(coloured.colours[1], (Color4{0, 1, 2, 3}));

    // Normals and colours together.
    LMXMeshExt both = mesh;
    both.colours.assign(6, Color4{0, 1, 2, 3});
    both.normals.assign(6, Vec3{0, 0, 3});
    both.VoxelDownsample(1.0f, 0);
    EXPECT_EQ(both.normals[0], (Vec3{0, 0, 1}));
    EXPECT_EQ(both.colours.size(), 3u);

    // Bad cell sizes leave the mesh alone; points without a cell are dropped.
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        // NaN compares false with everything, so a plain test for size <= 0 would let it through;
        // the check has to catch it as well.
        LMXMeshExt same = mesh;
        EXPECT_EQ(same.VoxelDownsample(bad, 0), 0u);
        EXPECT_EQ(same.vertices.size(), 6u);
    }
    LMXMeshExt withNaN = Points({{0, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, {1e30f, 0, 0}});
    // 1e30 divided by 0.001 is far outside the int32_t range, so that point has no cell, just like
    // the NaN one.
    EXPECT_EQ(withNaN.VoxelDownsample(1e-3f, 0), 2u);
    EXPECT_EQ(withNaN.vertices.size(), 1u);
}

TEST(Downsample, VoxelGridIsRepeatableAndMatchesAPlainMap) {
    // Enough points for the parallel path; every cell's sum is taken in point order.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-50, 50);
    LMXMeshExt cloud;
    for (int i = 0; i < 300000; ++i) cloud.vertices.push_back({u(gen), u(gen), u(gen)});
    std::vector<std::pair<VoxelKey, std::array<float, 4>>> ref;
    {
        // Serial reference over a sorted list of (key, index).
        std::vector<std::pair<std::array<int32_t, 3>, size_t>> keyed;
        for (size_t i = 0; i < cloud.vertices.size(); ++i) {
            VoxelKey k;
            ComputeVoxelKey(cloud.vertices[i], 4.0f, k);
            keyed.push_back({{k.x, k.y, k.z}, i});
        }
        // Equal keys are ordered by point index, so each cell's sum below runs in point order.
        // Float addition depends on the order, and the exact comparison at the end needs the same
        // one.
        std::sort(keyed.begin(), keyed.end());
        // There is no increment here: j jumps to the end of the group. The group always contains
        // entry j itself, so the loop advances and count is at least 1 for the division.
        for (size_t j = 0; j < keyed.size();) {
            float s[3] = {0, 0, 0};
            int count = 0;
            size_t e = j;
            for (; e < keyed.size() && keyed[e].first == keyed[j].first; ++e) {
                const Vec3 p = cloud.vertices[keyed[e].second];
                s[0] += p.x, s[1] += p.y, s[2] += p.z;
                ++count;
            }
            ref.push_back({{keyed[j].first[0], keyed[j].first[1], keyed[j].first[2]},
                           {s[0] / count, s[1] / count, s[2] / count, static_cast<float>(count)}});
            j = e;
        }
    }
    LMXMeshExt a = cloud;
    a.VoxelDownsample(4.0f, 0);
    ASSERT_EQ(a.vertices.size(), ref.size());
    std::vector<Vec3> expected;
    for (const auto& r : ref) expected.push_back({r.second[0], r.second[1], r.second[2]});
    // Compares x, then y, then z, which gives one definite order even if two averages share an x.
    auto less = [](const Vec3& p, const Vec3& q) {
        return std::tie(p.x, p.y, p.z) < std::tie(q.x, q.y, q.z);
    };
    std::vector<Vec3> got = a.vertices;
    std::sort(got.begin(), got.end(), less);
    std::sort(expected.begin(), expected.end(), less);
    EXPECT_TRUE(got == expected);
    LMXMeshExt b = cloud;
    b.VoxelDownsample(4.0f, 0);
    // Compared without sorting: two runs must also give the cells in the same order, however the
    // work is split.
    EXPECT_TRUE(a.vertices == b.vertices);
}

TEST(Downsample, RandomSubsampleFollowsTheFixedDraw) {
    auto line = [](size_t n) {
        LMXMeshExt m;
        for (size_t i = 0; i < n; ++i) m.vertices.push_back({static_cast<float>(i), 0, 0});
        return m;
    };
    auto xs = [](const LMXMesh& m) {
        std::vector<float> r;
        for (const Vec3& v : m.vertices) r.push_back(v.x);
        return r;
    };
    LMXMeshExt four = line(4);
    // The argument is the share to keep. Points are dropped from the front of the drawn order
    // until that share is left.
    EXPECT_EQ(four.RandomSubsample(0.5f), 2u);  // order 3, 1, 2, 0: points 3 and 1 go
    EXPECT_EQ(xs(four), (std::vector<float>{0, 2}));
    LMXMeshExt ten = line(10);
    EXPECT_EQ(ten.RandomSubsample(0.5f), 5u);  // order 3, 5, 2, 7, 0, 8, 6, 4, 1, 9
    // The last five of the drawn order, 8, 6, 4, 1 and 9, survive, but they stay in their original
    // sequence.
    EXPECT_EQ(xs(ten), (std::vector<float>{1, 4, 6, 8, 9}));
    LMXMeshExt three = line(3);
    // The number kept is rounded down: 3 * 0.5 = 1.5 keeps one point and removes two.
    EXPECT_EQ(three.RandomSubsample(0.5f), 2u);
    EXPECT_EQ(three.vertices.size(), 1u);
    LMXMeshExt one = line(1);
    // Half of one point would round down to none, and the cloud is left as it is instead of being
    // emptied.
    EXPECT_EQ(one.RandomSubsample(0.5f), 0u);
    for (float bad : {0.0f, 1.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        LMXMeshExt same = line(5);
        EXPECT_EQ(same.RandomSubsample(bad), 0u);
        EXPECT_EQ(same.vertices.size(), 5u);
    }
    LMXMeshExt x = line(1000), y = line(1000);
    x.RandomSubsample(0.3f);
    y.RandomSubsample(0.3f);
    EXPECT_EQ(xs(x), xs(y));
    // 1000 * 0.3 keeps 300 points, and the equal lists above show that the draw does not change
    // from call to call.
    EXPECT_EQ(x.vertices.size(), 300u);
}

TEST(Downsample, DecimateByStep) {
    LMXMeshExt cloud;
    for (int i = 0; i < 7; ++i) {
        cloud.vertices.push_back({static_cast<float>(i), 0, 0});
        cloud.colours.push_back({0, static_cast<uint8_t>(i), 0, 0});
    }
    EXPECT_EQ(cloud.DecimateByStep(1), 0u);
    // Points 0, 3 and 6 stay and four go. Colours must be thinned with the same indices, so the
    // second one left is that of point 3.
    EXPECT_EQ(cloud.DecimateByStep(3), 4u);
    ASSERT_EQ(cloud.vertices.size(), 3u);
    EXPECT_EQ(cloud.vertices[2].x, 6);
    EXPECT_EQ(cloud.colours[1][1], 3);

    LMXMeshExt mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}};
    mesh.faces = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}};
    // With faces present the step counts faces, and so does the result. Faces 0 and 2 stay, and
    // together they still use all five vertices.
    EXPECT_EQ(mesh.DecimateByStep(2), 1u);
    EXPECT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(mesh.vertices.size(), 5u);
    EXPECT_EQ(mesh.DecimateByStep(2), 1u);
    // Only face 0 is left now, and the two vertices that no face uses any more are removed.
    EXPECT_EQ(mesh.vertices.size(), 3u);
}

TEST(Downsample, MergeCloseVertices) {
    // Two triangles stored with six corners, two pairs coincide.
    LMXMeshExt soup;
    soup.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    soup.faces = {{0, 1, 2}, {3, 4, 5}};
    EXPECT_EQ(soup.MergeCloseVertices(1e-4f, {0, 0, 0}, {0, 0, 0}), 2u);
    ASSERT_EQ(soup.vertices.size(), 4u);
    ASSERT_EQ(soup.faces.size(), 2u);
    // Corner 3 is a copy of vertex 1 and corner 5 of vertex 2. Vertex 4 moves down to index 3 once
    // the copy before it is gone, so {3, 4, 5} becomes {1, 3, 2}.
    EXPECT_EQ(soup.faces[1], (Face{1, 3, 2}));
    ASSERT_EQ(soup.normals.size(), 4u);  // recomputed from the faces
    EXPECT_EQ(soup.normals[3], (Vec3{0, 0, 1}));

    // Nothing close: unchanged, no normals added.
    LMXMeshExt apart = soup;
    apart.normals.clear();
    EXPECT_EQ(apart.MergeCloseVertices(0.5f, {0, 0, 0}, {0, 0, 0}), 0u);
    EXPECT_TRUE(apart.normals.empty());
    EXPECT_EQ(apart.MergeCloseVertices(0.0f, {0, 0, 0}, {0, 0, 0}), 0u);

    // A point cloud whose points all lie within d of point 0 keeps only point 0.
    LMXMeshExt cloud;
    cloud.vertices = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0.1f, 0, 0}};
    cloud.colours = {{0, 1, 0, 0}, {0, 2, 0, 0}, {0, 3, 0, 0}, {0, 4, 0, 0}};
    EXPECT_EQ(cloud.MergeCloseVertices(0.5f, {-1, -1, -1}, {1, 1, 1}), 3u);
    ASSERT_EQ(cloud.vertices.size(), 1u);
    // The surviving point keeps its own colour; the colours of the absorbed points are not
    // averaged in.
    EXPECT_EQ(cloud.colours[0][1], 1);

    // The greedy order: 0 absorbs 1 (0.6 away) but not 2 (1.2 away); 1 is absorbed so 2 stays.
    // Equal positions go together, and a NaN vertex never merges.
    LMXMeshExt line;
    line.vertices = {{0, 0, 0}, {0.6f, 0, 0}, {1.2f, 0, 0}, {0.6f, 0, 0}, {1.2f, 0, 0},
                     {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
    // Vertex 0 takes 1 and 3, vertex 2 takes its copy 4, and the NaN vertex stays: three go and
    // three remain.
    EXPECT_EQ(line.MergeCloseVertices(1.0f, {0, 0, 0}, {0, 0, 0}), 3u);
    ASSERT_EQ(line.vertices.size(), 3u);
    EXPECT_EQ(line.vertices[1].x, 1.2f);

    // A box that misses points is not trusted.
    LMXMeshExt boxed;
    boxed.vertices = {{0, 0, 0}, {5, 5, 5}, {5, 5, 5.01f}};
    // The points near 5 lie outside the given box, yet the two that are 0.01 apart must still be
    // merged.
    EXPECT_EQ(boxed.MergeCloseVertices(0.1f, {0, 0, 0}, {1, 1, 1}), 1u);
}

TEST(Downsample, MergeCloseVerticesMatchesTheGreedyDefinition) {
    // Jittered grid points with duplicates, enough for the parallel paths; checked against a
    // brute-force greedy pass over the original vertices.
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    LMXMeshExt cloud;
    // Grid neighbours are 1 apart and each moves by up to 0.3, so some come as close as 0.4 and
    // merge at 0.45. Every third point is also stored twice, which gives 40000 vertices.
    for (int i = 0; i < 30000; ++i) {
        const Vec3 p{static_cast<float>(i % 40) + jitter(gen), static_cast<float>((i / 40) % 40) + jitter(gen),
                     static_cast<float>(i / 1600) + jitter(gen)};
        cloud.vertices.push_back(p);
        if (i % 3 == 0) cloud.vertices.push_back(p);
    }
    const float d = 0.45f;
    const size_t n = cloud.vertices.size();
    // Brute force over a uniform grid of cell d.
    std::vector<uint8_t> merged(n, 0);
    std::map<std::array<int, 3>, std::vector<uint32_t>> cells;
    auto cellOf = [&](const Vec3& p) {
        // floor and not a plain cast: jitter makes some coordinates negative, and a cast would put
        // both sides of zero into cell 0.
        return std::array<int, 3>{static_cast<int>(std::floor(p.x / d)), static_cast<int>(std::floor(p.y / d)),
                                  static_cast<int>(std::floor(p.z / d))};
    };
    for (uint32_t i = 0; i < n; ++i) cells[cellOf(cloud.vertices[i])].push_back(i);
    size_t expected = 0;
    // Ascending order makes the pass greedy: a vertex absorbed earlier is skipped and absorbs
    // nothing itself.
    for (uint32_t i = 0; i < n; ++i) {
        if (merged[i]) continue;
        const Vec3 p = cloud.vertices[i];
        const auto c = cellOf(p);
        // The cells are as wide as d, so a point closer than d lies in the same cell or one of its
        // neighbours, 27 in total.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    auto it = cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
                    if (it == cells.end()) continue;
                    for (uint32_t a : it->second) {
                        const Vec3 q = cloud.vertices[a];
                        const float e = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z);
                        // Points exactly d apart do not merge. The merged check keeps a point near
                        // two survivors from being counted twice.
                        if (a != i && !merged[a] && e < d * d) merged[a] = 1, ++expected;
                    }
                }
    }
    LMXMeshExt result = cloud;
    EXPECT_EQ(result.MergeCloseVertices(d, {0, 0, 0}, {0, 0, 0}), expected);
    size_t j = 0;
    for (size_t i = 0; i < n; ++i)
        if (!merged[i]) {
            // Survivors must keep their original order and exact positions; merging does not move
            // them towards the points they absorbed.
            ASSERT_EQ(result.vertices[j], cloud.vertices[i]);
            ++j;
        }
}
