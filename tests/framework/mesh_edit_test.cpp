#include "framework/mesh_edit.h"

#include <cmath>

#include <gtest/gtest.h>

#include "framework/mesh_topology.h"

using namespace LMX;

namespace {

LMXMeshExt Triangle(Vec3 a, Vec3 b, Vec3 c) {
    LMXMeshExt m;
    m.vertices = {a, b, c};
    m.faces = {{0, 1, 2}};
    return m;
}

LMXMeshExt Points(std::vector<Vec3> v) {
    LMXMeshExt m;
    m.vertices = std::move(v);
    return m;
}

}  // namespace

TEST(MeshEdit, AppendKeepsAttributesOnlyWhenBothHaveThem) {
    LMXMeshExt coloured = Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    coloured.colours = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}};
    LMXMeshExt plain = Triangle({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
    plain.Append(coloured);
    EXPECT_EQ(plain.vertices.size(), 6u);
    EXPECT_TRUE(plain.colours.empty());
    ASSERT_EQ(plain.faces.size(), 2u);
    EXPECT_EQ(plain.faces[1], (Face{3, 4, 5}));

    LMXMeshExt empty;
    empty.Append(coloured);
    EXPECT_EQ(empty.colours.size(), 3u);
    EXPECT_EQ(empty.faces[0], (Face{0, 1, 2}));

    // Nothing comes from a source without vertices, not even faces.
    LMXMeshExt broken;
    broken.faces = {{0, 1, 2}};
    empty.Append(broken);
    EXPECT_EQ(empty.faces.size(), 1u);

    // Appending a mesh to itself doubles it.
    empty.Append(empty);
    EXPECT_EQ(empty.vertices.size(), 6u);
    EXPECT_EQ(empty.colours.size(), 6u);
    EXPECT_EQ(empty.faces[1], (Face{3, 4, 5}));
}

TEST(MeshEdit, MergeMeshesInWorldSpace) {
    LMXMeshExt target;
    EXPECT_FALSE(target.MergeMeshes({}));

    LMXMeshExt a = Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    a.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    LMXMeshExt moved = a;
    moved.translation = {1, 0, 0};
    LMXMeshExt turned = a;
    turned.rotation = {0, 0, std::sin(0.25f * 3.14159265f), std::cos(0.25f * 3.14159265f)};  // 90 degrees about z
    ASSERT_TRUE(target.MergeMeshes({&a, &moved, &turned, nullptr}));
    ASSERT_EQ(target.vertices.size(), 9u);
    EXPECT_EQ(target.vertices[1], (Vec3{1, 0, 0}));
    EXPECT_EQ(target.vertices[4], (Vec3{2, 0, 0}));
    EXPECT_NEAR(target.vertices[7].x, 0, 1e-6);
    EXPECT_NEAR(target.vertices[7].y, 1, 1e-6);
    EXPECT_EQ(target.faces[2], (Face{6, 7, 8}));
    // The sources are not changed.
    EXPECT_EQ(moved.vertices[1], (Vec3{1, 0, 0}));

    // A mesh merged with itself contributes what it held before the merge.
    LMXMeshExt self = a;
    self.translation = {0, 0, 2};
    ASSERT_TRUE(self.MergeMeshes({&self, &self}));
    ASSERT_EQ(self.vertices.size(), 9u);
    EXPECT_EQ(self.vertices[3], (Vec3{0, 0, 2}));
    EXPECT_EQ(self.vertices[6], (Vec3{0, 0, 2}));
    EXPECT_EQ(self.faces[2], (Face{6, 7, 8}));
}

TEST(MeshEdit, CutBelowPlane) {
    LMXMeshExt m = Triangle({0, 0, 0}, {1, 0, 1}, {0, 1, 2});
    m.vertices.push_back({0, 0, -1});
    m.faces.push_back({0, 1, 3});
    // The vertex on the plane stays; the face touching the removed one goes.
    EXPECT_EQ(m.CutBelowPlane({0, 0, 0}, {0, 0, 2}), 1u);
    EXPECT_EQ(m.vertices.size(), 3u);
    EXPECT_EQ(m.faces.size(), 1u);
}

TEST(MeshEdit, ClipTriangleCases) {
    struct Case {
        const char* what;
        LMXMeshExt input;
        size_t vertices, faces;
    };
    std::vector<Case> cases = {
        {"one corner below", Triangle({0, 0, -1}, {1, 0, 1}, {0, 1, 1}), 3, 1},
        {"two corners below", Triangle({0, 0, -1}, {1, 0, -1}, {0, 1, 1}), 4, 2},
        {"plane through a corner", Triangle({0, 0, 0}, {1, 0, -1}, {0, 1, 1}), 4, 2},
        {"all below", Triangle({0, 0, -1}, {1, 0, -1}, {0, 1, -1}), 3, 1},
        {"all above", Triangle({0, 0, 1}, {1, 0, 1}, {0, 1, 1}), 0, 0},
    };
    for (Case& c : cases) {
        LMXMeshExt out;
        ClipMeshByPlane(out, c.input, {0, 0, 0}, {0, 0, 1});
        EXPECT_EQ(out.vertices.size(), c.vertices) << c.what;
        EXPECT_EQ(out.faces.size(), c.faces) << c.what;
        for (const Vec3& v : out.vertices) EXPECT_LE(v.z, 1e-6f) << c.what;
    }
    // The corner on the plane comes out twice, the second fan triangle has zero area.
    LMXMeshExt out;
    ClipMeshByPlane(out, cases[2].input, {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(out.vertices[0], (Vec3{0, 0, 0}));
    EXPECT_EQ(out.vertices[3], (Vec3{0, 0, 0}));
}

TEST(MeshEdit, ClipInterpolatesAttributesAndWorksInLocalFrame) {
    LMXMeshExt in = Triangle({0, 0, -1}, {0, 0, 1}, {1, 0, -1});
    in.normals = {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    // Bytes that fall from 200 to 10 along the edge: interpolated in float, not wrapped.
    in.colours = {{255, 200, 10, 0}, {255, 10, 200, 100}, {0, 0, 0, 0}};
    in.texcoords = {{0, 0}, {1, 1}, {0, 0}};
    in.name = "part";
    in.translation = {0, 0, 5};  // the world plane z = 5 is the local plane z = 0
    LMXMeshExt out;
    out.selection = {7};
    ClipMeshByPlane(out, in, {0, 0, 5}, {0, 0, 3});
    EXPECT_EQ(out.name, "part");
    EXPECT_EQ(out.selection, (std::vector<uint32_t>{7}));
    EXPECT_EQ(out.translation, (Vec3{0, 0, 5}));
    ASSERT_EQ(out.vertices.size(), 4u);
    ASSERT_EQ(out.colours.size(), 4u);
    // Vertex 1 is the crossing on edge 0 -> 1 at t = 0.5.
    EXPECT_EQ(out.vertices[1], (Vec3{0, 0, 0}));
    EXPECT_EQ(out.colours[1], (Color4{255, 105, 105, 50}));
    EXPECT_NEAR(out.normals[1].x, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(out.normals[1].y, std::sqrt(0.5f), 1e-6);
    EXPECT_EQ(out.texcoords[1].x, 0.5f);
    EXPECT_EQ(out.boxMax.z, 0.0f);
    EXPECT_EQ(out.boxMin.z, -1.0f);

    // Clipping a mesh into itself works from its content before the clip.
    ClipMeshByPlane(in, in, {0, 0, 5}, {0, 0, 1});
    EXPECT_EQ(in.vertices.size(), 4u);
}

TEST(MeshEdit, ClipPointCloudKeepsPlaneAndBelow) {
    LMXMeshExt in = Points({{0, 0, 1}, {0, 0, 0}, {5, 5, -2}, {1, 1, 3}});
    LMXMeshExt out;
    ClipMeshByPlane(out, in, {0, 0, 0}, {0, 0, 1});
    ASSERT_EQ(out.vertices.size(), 2u);
    EXPECT_EQ(out.boxMax, (Vec3{5, 5, 0}));
    EXPECT_EQ(out.boxMin, (Vec3{0, 0, -2}));

    LMXMeshExt untouched;
    untouched.name = "keep";
    ClipMeshByPlane(untouched, LMXMeshExt{}, {0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(untouched.name, "keep");
}

TEST(MeshEdit, ExtractByVerticesAndPoints) {
    LMXMeshExt src;
    src.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {9, 9, 9}};
    src.faces = {{0, 1, 2}, {2, 1, 3}};
    src.colours = {{0, 1, 1, 1}, {0, 2, 2, 2}, {0, 3, 3, 3}, {0, 4, 4, 4}, {0, 5, 5, 5}};
    LMXMeshExt out;
    out.name = "target";
    EXPECT_EQ(out.ExtractByVertices(src, {3}), 3u);
    EXPECT_EQ(out.name, "target");
    ASSERT_EQ(out.faces.size(), 1u);
    EXPECT_EQ(out.colours[2][1], 4);
    // Vertices that no face uses: nothing is left.
    EXPECT_EQ(out.ExtractByVertices(src, {4}), 0u);
    EXPECT_TRUE(out.vertices.empty());
    EXPECT_EQ(out.ExtractByVertices(LMXMeshExt{}, {0}), 0u);

    LMXMeshExt cloud = Points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    cloud.normals = {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
    LMXMeshExt picked;
    EXPECT_EQ(picked.ExtractByVertices(cloud, {2, 2, 0, 7}), 3u);  // repeats copied twice, 7 skipped
    EXPECT_EQ(picked.vertices[1].x, 2);
    EXPECT_EQ(picked.normals[2].z, 1);

    // Into a non-empty target: arrays keep one element per vertex and faces stay within the vertices.
    LMXMeshExt target = src;
    target.normals.assign(5, Vec3{0, 0, 1});
    EXPECT_EQ(target.ExtractPoints(cloud, {1, 0}), 2u);
    EXPECT_EQ(target.normals[0].z, 2);  // the source has normals: copied
    EXPECT_TRUE(target.colours.empty());  // the source lacks colours; the old ones no longer fit
    EXPECT_TRUE(target.faces.empty());    // every old face pointed past two vertices
    target.colours.assign(2, Color4{0, 9, 9, 9});
    EXPECT_EQ(target.ExtractPoints(cloud, {0, 1}), 2u);
    EXPECT_EQ(target.colours.size(), 2u);  // still one per vertex: kept

    // Extracting from itself.
    EXPECT_EQ(cloud.ExtractPoints(cloud, {2}), 1u);
    EXPECT_EQ(cloud.vertices[0].x, 2);
}
