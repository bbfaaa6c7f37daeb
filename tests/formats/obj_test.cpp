#include <string>

#include <gtest/gtest.h>

#include "format_test_util.h"
#include "formats/format_router.h"
#include "formats/obj.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

using namespace LMX;
using namespace formats_test;

namespace {

bool ReadObjText(const std::string& text, LMXMesh& mesh) {
    StreamHolder h;
    Fill(h, text);
    return ReadOBJ(h, mesh);
}

const char* kCubePositions =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";

TEST(Obj, CubeWithFaceNormalsSplitsVertices) {
    std::string text = kCubePositions;
    text += "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n";
    text += "f 1//1 3//1 2//1\nf 1//1 4//1 3//1\nf 5//2 6//2 7//2\nf 5//2 7//2 8//2\n"
            "f 1//3 2//3 6//3\nf 1//3 6//3 5//3\nf 2//4 3//4 7//4\nf 2//4 7//4 6//4\n"
            "f 3//5 4//5 8//5\nf 3//5 8//5 7//5\nf 4//6 1//6 5//6\nf 4//6 5//6 8//6\n";
    LMXMesh mesh;
    ASSERT_TRUE(ReadObjText(text, mesh));
    // Each position keeps its first normal; every later corner with another normal is a vertex of its own.
    EXPECT_EQ(mesh.faces.size(), 12u);
    EXPECT_EQ(mesh.vertices.size(), 32u);  // 8 positions + 24 corners whose normal differs from the first seen
    ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
    EXPECT_EQ(mesh.normals[0], (Vec3{0, 0, -1}));
    for (const Face& f : mesh.faces)
        for (uint32_t i : f) ASSERT_LT(i, mesh.vertices.size());
    EXPECT_EQ(mesh.colours.size(), mesh.vertices.size());  // white filled in
    EXPECT_EQ(mesh.colours[0], (Color4{255, 255, 255, 255}));
}

TEST(Obj, TexcoordSplitsWithoutNormalsRecomputeNormals) {
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 0.5 0.5\n"
                       "f 1/1 2/2 3/3\nf 2/4 4/2 3/3\n";
    LMXMesh mesh;
    ASSERT_TRUE(ReadObjText(text, mesh));
    EXPECT_EQ(mesh.vertices.size(), 5u);  // vertex 2 split for its second texture coordinate
    ASSERT_EQ(mesh.texcoords.size(), 5u);
    EXPECT_EQ(mesh.texcoords[4], (Vec2{0.5f, 0.5f}));
    ASSERT_EQ(mesh.normals.size(), 5u);
    EXPECT_NEAR(mesh.normals[0].z, 1.0f, 1e-6f);
}

TEST(Obj, RefusalsAndBadIndices) {
    LMXMesh mesh;
    EXPECT_FALSE(ReadObjText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", mesh));  // quads refused
    EXPECT_TRUE(ReadObjText("", mesh));
    EXPECT_TRUE(mesh.vertices.empty());
    // Relative indices resolve; ones that point before the first vertex or past the last are skipped.
    ASSERT_TRUE(ReadObjText("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nf 1 2 9\nf -7 1 2\nf 1 2 3/5/7\n", mesh));
    ASSERT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(mesh.faces[0], (Face{0, 1, 2}));
    // An index is a whole number or the file is refused (its parser reads "3x" as 3); a corner's
    // texture coordinate and normal may be left empty.
    for (const char* face : {"f 1 2 3x", "f 1 2 3.5", "f 1/1 2/x 3/1", "f 1//1 2//1 3//1e", "f 1 2 /3"}) {
        SCOPED_TRACE(face);
        mesh.vertices = {{9, 9, 9}};
        EXPECT_FALSE(ReadObjText(std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n") + face + "\n", mesh));
    }
    ASSERT_TRUE(ReadObjText("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1//1 2/1/1 3/1\n", mesh));
    EXPECT_EQ(mesh.faces.size(), 1u);
}

// Positions without faces are a point cloud; its normals, one per position, stay with them in order.
TEST(Obj, PointCloudsWithAndWithoutNormals) {
    LMXMesh mesh;
    ASSERT_TRUE(ReadObjText("v 0 0 0\nv 1 0 0\n", mesh));
    EXPECT_EQ(mesh.vertices.size(), 2u);
    EXPECT_TRUE(mesh.faces.empty());
    EXPECT_TRUE(mesh.normals.empty());
    ASSERT_TRUE(ReadObjText("v 0 0 0\nv 1 0 0\nv 2 0 0\nvn 0 0 1\nvn 1 0 0\n", mesh));  // too few normals
    EXPECT_EQ(mesh.vertices.size(), 3u);
    EXPECT_TRUE(mesh.normals.empty());

    LMXMesh cloud;
    cloud.vertices = {{0.5f, -1.25f, 3}, {1, 2, 3}, {-4, 0.125f, 8}};
    cloud.normals = {{0, 0, 1}, {0.6f, 0.8f, 0}, {-1, 0, 0}};
    cloud.colours = {{255, 0, 128, 255}, {255, 1, 2, 3}, {255, 40, 50, 60}};
    StreamHolder h;
    h.OpenMemory();
    ASSERT_TRUE(WriteOBJ(h, cloud));
    h.InputStream()->seekg(0);
    ASSERT_TRUE(ReadOBJ(h, mesh));
    EXPECT_EQ(mesh.vertices, cloud.vertices);
    EXPECT_EQ(mesh.normals, cloud.normals);
    EXPECT_EQ(mesh.colours, cloud.colours);
    EXPECT_TRUE(mesh.faces.empty());
}

TEST(Obj, ColourRangesGiveTheSameBytes) {
    for (const char* text : {"v 0 0 0 1 0.5 0\nv 1 0 0 0 0 1\nv 0 1 0 0.2 0.2 0.2\nf 1 2 3\n",
                             "v 0 0 0 255 127.5 0\nv 1 0 0 0 0 255\nv 0 1 0 51 51 51\nf 1 2 3\n"}) {
        LMXMesh mesh;
        ASSERT_TRUE(ReadObjText(text, mesh));
        ASSERT_EQ(mesh.colours.size(), 3u);
        EXPECT_EQ(mesh.colours[0], (Color4{255, 255, 128, 0}));  // 127.5 rounds up
        EXPECT_EQ(mesh.colours[1], (Color4{255, 0, 0, 255}));
        EXPECT_EQ(mesh.colours[2][1], 51);
    }
}

TEST(Obj, WriterLinesAndRoundTrip) {
    LMXMesh tri;
    tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.colours.assign(3, Color4{255, 255, 255, 255});
    tri.faces = {{0, 1, 2}};
    StreamHolder h;
    h.OpenMemory();
    ASSERT_TRUE(WriteOBJ(h, tri));
    const std::string text = Contents(h);
    EXPECT_EQ(text.substr(0, text.find("\nv ")), "# LMX Mesh to OBJ export\n# https://www.lumeno.com\no LMXExport");
    EXPECT_NE(text.find("v 1.000000 0.000000 0.000000 1.000000 1.000000 1.000000\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 8), "f 1 2 3\n");

    // Normals and texture coordinates come back because the faces refer to them.
    const LMXMesh full = FullQuad();
    h.OpenMemory();
    ASSERT_TRUE(WriteOBJ(h, full));
    EXPECT_NE(Contents(h).find("f 1/1/1 2/2/2 3/3/3\n"), std::string::npos);
    h.InputStream()->seekg(0);
    LMXMesh back;
    ASSERT_TRUE(ReadOBJ(h, back));
    EXPECT_EQ(back.vertices, full.vertices);
    EXPECT_EQ(back.normals, full.normals);
    EXPECT_EQ(back.texcoords, full.texcoords);
    EXPECT_EQ(back.faces, full.faces);
    ASSERT_EQ(back.colours.size(), 4u);
    EXPECT_EQ(back.colours[1], full.colours[1]);
}

TEST(Obj, FilesOfOtherTools) {
    // Open3D and assimp write the textured pyramid with per-corner texture coordinates.
    for (const char* name : {"open3d_pyramid.obj", "assimp_pyramid.obj"}) {
        LMXMesh mesh;
        ASSERT_TRUE(ReadMeshFile(kelvane::test::FixturePath(std::string("formats/") + name), mesh)) << name;
        EXPECT_EQ(mesh.faces.size(), 6u);
        // Every position is used by three or four corners with different texture coordinates.
        EXPECT_EQ(mesh.vertices.size(), 18u) << name;
        ASSERT_EQ(mesh.texcoords.size(), 18u);
        ASSERT_EQ(mesh.normals.size(), 18u);
        // Corner 2 of face 2 is the apex (1, 1, 1.5) at (0.5, 0.25) with the normal (0, 0, 1).
        const uint32_t apex = mesh.faces[2][2];
        EXPECT_EQ(mesh.vertices[apex], (Vec3{1, 1, 1.5f}));
        EXPECT_EQ(mesh.texcoords[apex], (Vec2{0.5f, 0.25f}));
        EXPECT_EQ(mesh.normals[apex], (Vec3{0, 0, 1}));
    }
}

}  // namespace
