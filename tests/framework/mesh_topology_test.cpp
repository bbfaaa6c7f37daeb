#include "framework/mesh_topology.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

using namespace LMX;

namespace {

// Two triangles sharing the edge 1-2 (in opposite directions), plus a vertex no face uses.
LMXMeshExt TwoTriangles() {
    LMXMeshExt m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}};
    m.faces = {{0, 1, 2}, {2, 1, 3}};
    m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
    m.colours = {{0, 1, 1, 1}, {0, 2, 2, 2}, {0, 3, 3, 3}, {0, 4, 4, 4}, {0, 5, 5, 5}};
    m.texcoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {5, 5}};
    return m;
}

LMXMeshExt PointCloud(size_t n) {
    LMXMeshExt m;
    for (size_t i = 0; i < n; ++i) {
        const float f = static_cast<float>(i);
        m.vertices.push_back({f, 0, 0});
        m.normals.push_back({0, 0, f});
        m.colours.push_back({0, static_cast<uint8_t>(i), 0, 0});
        m.texcoords.push_back({f, f});
    }
    return m;
}

std::vector<float> Xs(const LMXMesh& m) {
    std::vector<float> xs;
    for (const Vec3& v : m.vertices) xs.push_back(v.x);
    return xs;
}

}  // namespace

TEST(MeshTopology, EraseAtIndicesKeepsOrderAndToleratesRepeatsAndBadEntries) {
    struct Case {
        std::vector<uint32_t> list;
        std::vector<uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {{}, {0, 1, 2, 3, 4, 5, 6}},
        {{0}, {1, 2, 3, 4, 5, 6}},
        {{6}, {0, 1, 2, 3, 4, 5}},
        {{1, 1, 3}, {0, 2, 4, 5, 6}},
        {{1, 2, 3, 5}, {0, 4, 6}},
        {{0, 1, 2, 3, 4, 5, 6}, {}},
        {{2, 7, 100}, {0, 1, 3, 4, 5, 6}},  // entries beyond the array are ignored
        {{9}, {0, 1, 2, 3, 4, 5, 6}},
        {{4, 2}, {0, 1, 2, 3, 5, 6}},  // out-of-order entries are skipped, never read out of range
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> a(7);
        std::iota(a.begin(), a.end(), 0u);
        EraseAtIndices(a, c.list);
        EXPECT_EQ(a, c.expected);
    }
}

TEST(MeshTopology, MasksAndIndexLists) {
    std::vector<Vec3> a = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    BitMask mask(2);  // shorter than the array: the rest is kept
    mask.Set(1);
    EXPECT_EQ(EraseByMask(a, mask), 1u);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1].x, 2);
    EXPECT_EQ(EraseByMask(a, BitMask()), 0u);
    std::vector<Vec2> empty;
    EXPECT_EQ(EraseByMask(empty, mask), 0u);

    // A long array with a mask crossing word boundaries.
    std::vector<uint32_t> big(200);
    std::iota(big.begin(), big.end(), 0u);
    BitMask odd(200);
    for (size_t i = 1; i < 200; i += 2) odd.Set(i);
    EXPECT_EQ(EraseByMask(big, odd), 100u);
    for (size_t i = 0; i < big.size(); ++i) EXPECT_EQ(big[i], 2 * i);

    const BitMask m = IndicesToMask({1, 3, 9}, 5, true);
    EXPECT_EQ(m.size(), 5u);
    EXPECT_EQ(m.Count(), 2u);
    EXPECT_TRUE(m[1] && m[3] && !m[0]);
    const BitMask inverse = IndicesToMask({1}, 3, false);
    EXPECT_TRUE(inverse[0] && !inverse[1] && inverse[2]);

    std::vector<uint32_t> out{42};
    MaskToIndices(m, out, 0);
    EXPECT_EQ(out, (std::vector<uint32_t>{1, 3}));

    EXPECT_EQ(ComplementIndices({1, 3}, 5), (std::vector<uint32_t>{0, 2, 4}));
    // A list with repeats longer than n.
    EXPECT_EQ(ComplementIndices({0, 0, 0, 0, 2, 2, 2}, 3), (std::vector<uint32_t>{1}));
    EXPECT_EQ(ComplementIndices({7}, 2), (std::vector<uint32_t>{0, 1}));

    EXPECT_EQ(MakeRemovalRemap(IndicesToMask({0, 2}, 4, true)), (std::vector<int32_t>{-1, 0, -1, 1}));

    std::vector<Face> faces = {{0, 1, 3}, {3, 1, 9}};
    RemapFaceIndices(faces, std::vector<int32_t>{5, 6, 7, 8});
    EXPECT_EQ(faces[0], (Face{5, 6, 8}));
    EXPECT_EQ(faces[1], (Face{8, 6, 0xFFFFFFFFu}));  // a corner beyond the table is never followed

    std::vector<Face> f4 = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    EraseFacesAtIndices(f4, {3, 1, 3});
    EXPECT_EQ(f4.size(), 2u);
    EXPECT_EQ(f4[1][0], 2u);
}

TEST(MeshTopology, AdjacencyAndFaceQueries) {
    const LMXMeshExt m = TwoTriangles();
    std::vector<Face> faces = m.faces;
    faces.push_back({1, 1, 2});  // degenerate: lists vertex 1 twice
    faces.push_back({0, 1, 7});  // names a missing vertex
    const VertexFaceAdjacency adj = BuildVertexFaceAdjacency(5, faces);
    ASSERT_EQ(adj.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(adj[1].begin(), adj[1].end()), (std::vector<uint32_t>{0, 1, 2, 2, 3}));
    EXPECT_TRUE(adj[4].empty());

    EXPECT_EQ(FacesOfVertices(m, {3, 3, 99}), (std::vector<uint32_t>{1}));
    EXPECT_EQ(FacesOfVertices(m, {1, 0}), (std::vector<uint32_t>{0, 1}));

    const BitMask touching = FacesTouchingVertices(faces, IndicesToMask({0}, 5, true));
    EXPECT_TRUE(touching[0] && !touching[1] && !touching[2] && touching[3]);

    const BitMask unreferenced = UnreferencedVertexMask(5, faces);
    EXPECT_EQ(unreferenced.Count(), 1u);
    EXPECT_TRUE(unreferenced[4]);

    std::vector<uint32_t> degenerate{7};
    FindDegenerateFaces(faces, degenerate);
    EXPECT_EQ(degenerate, (std::vector<uint32_t>{7, 2}));
}

TEST(MeshTopology, FaceNeighbours) {
    const LMXMeshExt m = TwoTriangles();
    const auto table = ComputeFaceNeighbours(m, m.faces);
    ASSERT_EQ(table.size(), 2u);
    // Face 0 edge 1 is (1, 2); face 1 edge 0 is (2, 1).
    EXPECT_EQ(table[0], (FaceNeighbours{-1, 1, -1}));
    EXPECT_EQ(table[1], (FaceNeighbours{0, -1, -1}));

    LMXMeshExt lone;
    lone.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    lone.faces = {{0, 1, 2}};
    EXPECT_EQ(ComputeFaceNeighbours(lone, lone.faces)[0], (FaceNeighbours{-1, -1, -1}));

    // Three faces on edge (0, 1): face 0 ends with the last match; every match points back to face 0.
    LMXMeshExt fan;
    fan.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    fan.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    const auto t = ComputeFaceNeighbours(fan, fan.faces);
    EXPECT_EQ(t[0][0], 2);
    EXPECT_EQ(t[1][0], 0);
    EXPECT_EQ(t[2][0], 0);
}

TEST(MeshTopology, VertexNormals) {
    LMXMeshExt m;
    m.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 5}, {7, 7, 7}, {1, 1, 1}};
    // A large triangle in z = 0, a small one tilted, a zero-area face on vertex 5, vertex 4 unused.
    m.faces = {{0, 1, 2}, {0, 3, 1}, {5, 5, 5}, {0, 1, 9}};
    ASSERT_TRUE(m.ComputeNormals());
    ASSERT_EQ(m.normals.size(), 6u);
    EXPECT_FLOAT_EQ(m.normals[2].z, 1.0f);
    // Vertex 0: (0, 0, 4) + (0, 10, 0), area weighted, then normalised.
    EXPECT_NEAR(m.normals[0].y, 10 / std::sqrt(116.0f), 1e-6);
    EXPECT_NEAR(m.normals[0].z, 4 / std::sqrt(116.0f), 1e-6);
    EXPECT_EQ(m.normals[4], (Vec3{0, 0, 1}));
    EXPECT_EQ(m.normals[5], (Vec3{0, 0, 1}));

    LMXMeshExt cloud = PointCloud(3);
    EXPECT_FALSE(cloud.ComputeNormals());
    EXPECT_EQ(cloud.normals[2].z, 2.0f);

    // Many faces: the parallel sum gives the same bits as a serial one.
    LMXMeshExt grid;
    const uint32_t side = 400;
    for (uint32_t j = 0; j < side; ++j)
        for (uint32_t i = 0; i < side; ++i)
            grid.vertices.push_back({static_cast<float>(i), static_cast<float>(j), std::sin(0.1f * i) * std::cos(0.13f * j)});
    for (uint32_t j = 0; j + 1 < side; ++j)
        for (uint32_t i = 0; i + 1 < side; ++i) {
            const uint32_t a = j * side + i;
            grid.faces.push_back({a, a + 1, a + side + 1});
            grid.faces.push_back({a, a + side + 1, a + side});
        }
    grid.ComputeNormals();
    std::vector<Vec3> serial(grid.vertices.size(), Vec3{0, 0, 0});
    for (const Face& f : grid.faces) {
        const Vec3 n = Cross(grid.vertices[f[1]] - grid.vertices[f[0]], grid.vertices[f[2]] - grid.vertices[f[0]]);
        for (uint32_t c : f) serial[c] += n;
    }
    for (size_t i = 0; i < serial.size(); ++i) {
        const Vec3 s = serial[i];
        const float len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        ASSERT_EQ(grid.normals[i], (Vec3{s.x / len, s.y / len, s.z / len})) << i;
    }
}

TEST(MeshTopology, FlipNormals) {
    LMXMeshExt m = TwoTriangles();
    EXPECT_TRUE(m.FlipNormals({2, 99}));
    EXPECT_EQ(m.normals[2], (Vec3{0, 0, -1}));
    EXPECT_EQ(m.normals[0], (Vec3{0, 0, 1}));
    EXPECT_EQ(m.faces[0], (Face{0, 2, 1}));
    EXPECT_EQ(m.faces[1], (Face{2, 3, 1}));

    EXPECT_TRUE(m.FlipNormals({1, 1}));
    EXPECT_EQ(m.normals[1], (Vec3{0, 0, 1}));
    EXPECT_TRUE(m.FlipNormals({}));
    EXPECT_EQ(m.normals[4], (Vec3{-1, 0, 0}));

    LMXMeshExt bare = TwoTriangles();
    bare.normals.clear();
    EXPECT_FALSE(bare.FlipNormals({}));
    EXPECT_EQ(bare.faces[0], (Face{0, 1, 2}));
}

TEST(MeshTopology, RemoveVerticesByMask) {
    LMXMeshExt m = TwoTriangles();
    EXPECT_EQ(m.RemoveVerticesByMask(IndicesToMask({0}, 5, true)), 1u);
    ASSERT_EQ(m.vertices.size(), 4u);
    ASSERT_EQ(m.faces.size(), 1u);
    EXPECT_EQ(m.faces[0], (Face{1, 0, 2}));
    EXPECT_EQ(m.colours[0][1], 2);
    EXPECT_EQ(m.texcoords.size(), 4u);

    // Everything removed: all five arrays empty.
    LMXMeshExt all = TwoTriangles();
    EXPECT_EQ(all.RemoveVerticesByMask(BitMask(5, true)), 5u);
    EXPECT_TRUE(all.vertices.empty() && all.faces.empty() && all.normals.empty() && all.colours.empty() &&
                all.texcoords.empty());

    // Empty and short masks never read out of range; the missing bits keep their vertices.
    LMXMeshExt same = TwoTriangles();
    EXPECT_EQ(same.RemoveVerticesByMask(BitMask()), 0u);
    EXPECT_EQ(same.faces.size(), 2u);
    BitMask shortMask(2);
    shortMask.Set(1);
    EXPECT_EQ(same.RemoveVerticesByMask(shortMask), 1u);
    EXPECT_TRUE(same.faces.empty());
    EXPECT_EQ(same.vertices.size(), 4u);

    // A face naming a vertex that does not exist goes when vertices are removed.
    LMXMeshExt bad = TwoTriangles();
    bad.faces.push_back({3, 4, 50});
    EXPECT_EQ(bad.RemoveVerticesByMask(IndicesToMask({0}, 5, true)), 1u);
    ASSERT_EQ(bad.faces.size(), 1u);
    for (const Face& f : bad.faces)
        for (uint32_t c : f) EXPECT_LT(c, bad.vertices.size());

    LMXMeshExt cloud = PointCloud(4);
    EXPECT_EQ(cloud.RemovePointsByMask(IndicesToMask({0, 3}, 4, true)), 2u);
    EXPECT_EQ(Xs(cloud), (std::vector<float>{1, 2}));
    EXPECT_EQ(cloud.normals[1].z, 2);
}

TEST(MeshTopology, RemoveUnreferencedAndFaces) {
    LMXMeshExt m = TwoTriangles();
    EXPECT_EQ(m.RemoveUnreferencedVertices(), 1u);
    EXPECT_EQ(m.vertices.size(), 4u);
    EXPECT_EQ(m.RemoveUnreferencedVertices(), 0u);

    // A point cloud has no faces to reference its points: it is left alone.
    LMXMeshExt cloud = PointCloud(5);
    EXPECT_EQ(cloud.RemoveUnreferencedVertices(), 0u);
    EXPECT_EQ(cloud.vertices.size(), 5u);
    LMXMeshExt nothing;
    EXPECT_EQ(nothing.RemoveUnreferencedVertices(), 0u);

    LMXMeshExt f = TwoTriangles();
    EXPECT_EQ(f.RemoveFacesByMask(IndicesToMask({1}, 2, true)), 1u);
    EXPECT_EQ(f.vertices.size(), 3u);
    EXPECT_EQ(f.faces[0], (Face{0, 1, 2}));
    // A mesh that loses all its faces loses all its vertices.
    EXPECT_EQ(f.RemoveFacesByMask(BitMask(1, true)), 1u);
    EXPECT_TRUE(f.vertices.empty() && f.normals.empty() && f.colours.empty());
    EXPECT_EQ(cloud.RemoveFacesByMask(BitMask(1, true)), 0u);
    EXPECT_EQ(cloud.vertices.size(), 5u);
}

TEST(MeshTopology, RemoveVertices) {
    // On a mesh an empty list removes only the vertices no face used.
    LMXMeshExt m = TwoTriangles();
    EXPECT_EQ(m.RemoveVertices({}), 1u);
    EXPECT_EQ(m.vertices.size(), 4u);

    // Vertex 3 only has face 1: it goes with vertex 3; vertices 0..2 stay with face 0.
    LMXMeshExt one = TwoTriangles();
    EXPECT_EQ(one.RemoveVertices({3}), 2u);
    EXPECT_EQ(one.faces.size(), 1u);
    EXPECT_EQ(one.vertices.size(), 3u);
    // Vertex 1 is in both faces: everything goes.
    LMXMeshExt both = TwoTriangles();
    EXPECT_EQ(both.RemoveVertices({1, 1, 40}), 5u);
    EXPECT_TRUE(both.vertices.empty());

    // Point cloud (3, 1, 1): vertices 1 and 3 go from every array; the count is of vertices removed.
    LMXMeshExt cloud = PointCloud(5);
    EXPECT_EQ(cloud.RemoveVertices({3, 1, 1}), 2u);
    EXPECT_EQ(Xs(cloud), (std::vector<float>{0, 2, 4}));
    EXPECT_EQ(cloud.normals[1].z, 2);
    EXPECT_EQ(cloud.colours[2][1], 4);
    EXPECT_EQ(cloud.texcoords[2].x, 4);
    EXPECT_EQ(cloud.RemoveVertices({}), 0u);
    EXPECT_EQ(cloud.RemoveVertices({17}), 0u);
}

TEST(MeshTopology, ErodeBorder) {
    LMXMeshExt tri;
    tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.faces = {{0, 1, 2}};
    EXPECT_EQ(tri.ErodeBorder(1), 1u);
    EXPECT_TRUE(tri.vertices.empty() && tri.faces.empty());
    EXPECT_EQ(tri.ErodeBorder(3), 0u);

    // A closed tetrahedron has no border.
    LMXMeshExt tet;
    tet.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    tet.faces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    EXPECT_EQ(tet.ErodeBorder(1), 0u);
    EXPECT_EQ(tet.faces.size(), 4u);

    // A 4 x 4 grid of quads: the first pass takes the outer ring of faces.
    LMXMeshExt grid;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) grid.vertices.push_back({static_cast<float>(i), static_cast<float>(j), 0});
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t a = j * 5 + i;
            grid.faces.push_back({a, a + 1, a + 6});
            grid.faces.push_back({a, a + 6, a + 5});
        }
    LMXMeshExt once = grid;
    const uint64_t removed = once.ErodeBorder(1);
    EXPECT_GT(removed, 0u);
    EXPECT_EQ(once.faces.size(), 32u - removed);
    EXPECT_EQ(grid.ErodeBorder(100), 32u);
    EXPECT_TRUE(grid.vertices.empty());
    EXPECT_EQ(tet.ErodeBorder(-2), 0u);
}
