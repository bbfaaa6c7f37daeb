#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image_write.h>
#include <tiny_gltf.h>

#include "format_test_util.h"
#include "formats/format_router.h"
#include "formats/gltf.h"
#include "framework/image.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

using namespace LMX;
using namespace formats_test;

namespace {

// Builds small models by hand: one buffer, views and accessors appended as asked.
struct ModelBuilder {
    tinygltf::Model model;
    ModelBuilder() {
        model.asset.version = "2.0";
        model.buffers.resize(1);
    }
    int View(const void* data, size_t bytes, size_t stride = 0) {
        auto& buf = model.buffers[0].data;
        while (buf.size() % 4) buf.push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = buf.size();
        v.byteLength = bytes;
        v.byteStride = stride;
        buf.insert(buf.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        model.bufferViews.push_back(v);
        return static_cast<int>(model.bufferViews.size() - 1);
    }
    int Accessor(int view, int componentType, size_t count, int type, size_t offset = 0, bool normalized = false) {
        tinygltf::Accessor a;
        a.bufferView = view;
        a.componentType = componentType;
        a.count = count;
        a.type = type;
        a.byteOffset = offset;
        a.normalized = normalized;
        model.accessors.push_back(a);
        return static_cast<int>(model.accessors.size() - 1);
    }
    int Floats(const std::vector<float>& values, int type) {
        const int comps = type == TINYGLTF_TYPE_VEC2 ? 2 : (type == TINYGLTF_TYPE_VEC4 ? 4 : 3);
        return Accessor(View(values.data(), values.size() * 4), TINYGLTF_COMPONENT_TYPE_FLOAT, values.size() / comps, type);
    }
    int Mesh(std::vector<tinygltf::Primitive> primitives) {
        tinygltf::Mesh m;
        m.primitives = std::move(primitives);
        model.meshes.push_back(m);
        return static_cast<int>(model.meshes.size() - 1);
    }
    int Node(int mesh, std::vector<int> children = {}, std::vector<double> matrix = {}) {
        tinygltf::Node n;
        n.mesh = mesh;
        n.children = std::move(children);
        n.matrix = std::move(matrix);
        model.nodes.push_back(n);
        return static_cast<int>(model.nodes.size() - 1);
    }
    // Reads the model's geometry with `roots` as its one scene, without writing a file.
    bool Import(const std::vector<int>& roots, LMXMeshExt& mesh, std::string& why) {
        model.scenes.resize(1);
        model.scenes[0].nodes = roots;
        model.defaultScene = 0;
        return ImportGltfScene(model, mesh, why);
    }
    // Writes the model as GLB and reads it back through the router's GLB row.
    bool Read(LMXMesh& mesh, int root) {
        model.scenes.resize(1);
        model.scenes[0].nodes = {root};
        model.defaultScene = 0;
        StreamHolder h;
        h.OpenMemory();
        tinygltf::TinyGLTF writer;
        if (!writer.WriteGltfSceneToStream(&model, *h.OutputStream(), false, true)) return false;
        h.InputStream()->seekg(0);
        return ReadMesh("x.glb", &h, mesh);
    }
};

tinygltf::Primitive Triangles(int position, int indices, std::map<std::string, int> more = {}) {
    tinygltf::Primitive p;
    p.attributes = std::move(more);
    p.attributes["POSITION"] = position;
    p.indices = indices;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    return p;
}

nlohmann::json GlbJson(const std::string& bytes) {
    uint32_t length;
    std::memcpy(&length, bytes.data() + 12, 4);
    return nlohmann::json::parse(bytes.substr(20, length));
}

TEST(Gltf, GlbRoundTripAndModelLayout) {
    LMXMesh mesh = FullQuad();
    StreamHolder h;
    h.OpenMemory();
    ASSERT_TRUE(WriteMesh("out.glb", &h, mesh));
    const nlohmann::json j = GlbJson(Contents(h));
    EXPECT_EQ(j["asset"]["generator"], "Lumeno Quillon");
    EXPECT_EQ(j["nodes"][0]["name"], "GL_Model");
    EXPECT_EQ(j["accessors"][0]["componentType"], 5125);
    EXPECT_EQ(j["accessors"][0]["count"], 6);
    EXPECT_EQ(j["accessors"][1]["max"][1], 2.25);
    EXPECT_EQ(j["accessors"][1]["min"][2], -0.125);
    EXPECT_EQ(j["bufferViews"][1]["byteOffset"], 24);
    EXPECT_EQ(j["materials"][0]["doubleSided"], true);
    EXPECT_EQ(j["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"][1], static_cast<double>(0.9f));
    h.InputStream()->seekg(0);
    LMXMesh back;
    ASSERT_TRUE(ReadMesh("out.glb", &h, back));
    EXPECT_EQ(back.vertices, mesh.vertices);
    EXPECT_EQ(back.normals, mesh.normals);
    EXPECT_EQ(back.faces, mesh.faces);

    // Without normals the NORMAL attribute is left out (a glTF attribute must match the positions).
    mesh.normals.clear();
    h.OpenMemory();
    ASSERT_TRUE(WriteGltfStream(h, mesh, true));
    EXPECT_FALSE(GlbJson(Contents(h))["meshes"][0]["primitives"][0]["attributes"].contains("NORMAL"));
    LMXMesh cloud;
    cloud.vertices = {{1, 2, 3}};
    h.OpenMemory();
    EXPECT_FALSE(WriteGltfStream(h, cloud, true));
    EXPECT_TRUE(Contents(h).empty());
    StreamHolder closed;
    EXPECT_FALSE(WriteGltfStream(closed, mesh, true));
}

TEST(Gltf, TextFilesByPathOnly) {
    kelvane::test::TempDir dir;
    const LMXMesh mesh = FullQuad();
    EXPECT_TRUE(IsSupportedFile(dir.file("x.gltf")));
    ASSERT_TRUE(WriteMeshFile(dir.file("x.gltf"), mesh));
    EXPECT_EQ(ReadFileBytes(dir.file("x.gltf")).front(), '{');
    LMXMesh back;
    ASSERT_TRUE(ReadMeshFile(dir.file("x.gltf"), back));
    EXPECT_EQ(back.vertices, mesh.vertices);
    EXPECT_EQ(back.faces, mesh.faces);
    StreamHolder h;
    h.OpenMemory();
    EXPECT_FALSE(WriteMesh(dir.file("y.gltf"), &h, mesh));
    LMXMesh cloud;
    cloud.vertices = {{0, 0, 0}};
    EXPECT_FALSE(WriteMeshFile(dir.file("z.gltf"), cloud));
    EXPECT_FALSE(std::filesystem::exists(dir.file("z.gltf")));
}

TEST(Gltf, PrimitivesChildrenAndMatrices) {
    ModelBuilder b;
    const int pos = b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3);
    const uint32_t tri[3] = {0, 1, 2};
    const int idx = b.Accessor(b.View(tri, 12), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 3, TINYGLTF_TYPE_SCALAR);
    const int uv = b.Floats({0, 0, 1, 0, 0, 1}, TINYGLTF_TYPE_VEC2);
    const int col = b.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1}, TINYGLTF_TYPE_VEC3);
    const int twoPrims = b.Mesh({Triangles(pos, idx), Triangles(pos, idx)});
    const int textured = b.Mesh({Triangles(pos, idx, {{"TEXCOORD_0", uv}, {"COLOR_0", col}})});
    const int coloured = b.Mesh({Triangles(pos, idx, {{"COLOR_0", col}})});

    LMXMesh mesh;
    ASSERT_TRUE(b.Read(mesh, b.Node(twoPrims)));
    ASSERT_EQ(mesh.vertices.size(), 6u);
    ASSERT_EQ(mesh.faces.size(), 2u);
    EXPECT_EQ(mesh.faces[1], (Face{3, 4, 5}));
    EXPECT_TRUE(mesh.normals.empty());

    // A root without a placement holding a child with a translation matrix: the root's own
    // primitive first, then the child's.
    tinygltf::Node trs;
    trs.mesh = textured;
    trs.translation = {5, 5, 5};
    b.model.nodes.push_back(trs);
    const int trsNode = static_cast<int>(b.model.nodes.size() - 1);
    const int child = b.Node(coloured, {}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
    mesh = {};
    ASSERT_TRUE(b.Read(mesh, b.Node(coloured, {child})));
    ASSERT_EQ(mesh.vertices.size(), 6u);
    EXPECT_EQ(mesh.vertices[1], (Vec3{1, 0, 0}));
    EXPECT_EQ(mesh.vertices[4], (Vec3{11, 20, 30}));
    ASSERT_EQ(mesh.colours.size(), 6u);
    EXPECT_EQ(mesh.colours[1], (Color4{255, 0, 255, 0}));

    // A translation property moves the node; texture coordinates win over colours.
    mesh = {};
    ASSERT_TRUE(b.Read(mesh, trsNode));
    EXPECT_EQ(mesh.vertices[1], (Vec3{6, 5, 5}));
    EXPECT_EQ(mesh.texcoords.size(), 3u);
    EXPECT_TRUE(mesh.colours.empty());
}

TEST(Gltf, StridesComponentTypesAndBounds) {
    ModelBuilder b;
    // Interleaved: position and normal in one 24-byte stride.
    const float inter[] = {0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 1};
    const int view = b.View(inter, sizeof inter, 24);
    const int pos = b.Accessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, 3, TINYGLTF_TYPE_VEC3, 0);
    const int nrm = b.Accessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, 3, TINYGLTF_TYPE_VEC3, 12);
    const uint16_t i16[3] = {0, 1, 2};
    const uint8_t i8[4] = {2, 1, 0, 0};
    const int idx16 = b.Accessor(b.View(i16, 6), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 3, TINYGLTF_TYPE_SCALAR);
    const int idx8 = b.Accessor(b.View(i8, 3), TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, 3, TINYGLTF_TYPE_SCALAR);
    const uint8_t rgba[12] = {255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 255, 255};
    const int col = b.Accessor(b.View(rgba, 12), TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, 3, TINYGLTF_TYPE_VEC4, 0, true);
    for (int idx : {idx16, idx8}) {
        LMXMesh mesh;
        ASSERT_TRUE(b.Read(mesh, b.Node(b.Mesh({Triangles(pos, idx, {{"NORMAL", nrm}, {"COLOR_0", col}})}))));
        ASSERT_EQ(mesh.vertices.size(), 3u);
        EXPECT_EQ(mesh.vertices[2], (Vec3{0, 2, 0}));
        EXPECT_EQ(mesh.normals[1], (Vec3{0, 0, 1}));
        EXPECT_EQ(mesh.colours[0], (Color4{128, 255, 0, 0}));
        ASSERT_EQ(mesh.faces.size(), 1u);
        EXPECT_EQ(mesh.faces[0][0], idx == idx16 ? 0u : 2u);
    }
    // Indices past the vertices, accessors past their view, and node cycles give false.
    const uint32_t far[3] = {0, 1, 7};
    const int bad = b.Accessor(b.View(far, 12), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 3, TINYGLTF_TYPE_SCALAR);
    const int longPos = b.Accessor(view, TINYGLTF_COMPONENT_TYPE_FLOAT, 4, TINYGLTF_TYPE_VEC3, 0);
    LMXMesh mesh;
    mesh.vertices = {{9, 9, 9}};
    EXPECT_FALSE(b.Read(mesh, b.Node(b.Mesh({Triangles(pos, bad)}))));
    EXPECT_FALSE(b.Read(mesh, b.Node(b.Mesh({Triangles(longPos, idx16)}))));
    const int loop = b.Node(-1);
    b.model.nodes[loop].children = {loop};
    EXPECT_FALSE(b.Read(mesh, loop));
    EXPECT_EQ(mesh.vertices.size(), 1u);  // unchanged by every failure

    StreamHolder h;
    Fill(h, "glTF not really");
    EXPECT_FALSE(ReadMesh("x.glb", &h, mesh));
}

TEST(Gltf, FirstImageOnlyWhenAsked) {
    ModelBuilder b;
    const int pos = b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3);
    const int node = b.Node(b.Mesh({Triangles(pos, -1)}));
    // A 2 x 1 PNG: red, then blue.
    const unsigned char rgb[6] = {255, 0, 0, 0, 0, 255};
    std::vector<unsigned char> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<unsigned char>*>(context);
            out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
        },
        &png, 2, 1, 3, rgb, 6);
    tinygltf::Image image;
    image.bufferView = b.View(png.data(), png.size());
    image.mimeType = "image/png";
    b.model.images.push_back(image);
    b.model.scenes.resize(1);
    b.model.scenes[0].nodes = {node};
    b.model.defaultScene = 0;
    StreamHolder h;
    h.OpenMemory();
    tinygltf::TinyGLTF writer;
    ASSERT_TRUE(writer.WriteGltfSceneToStream(&b.model, *h.OutputStream(), false, true));
    LMXImage target;
    LMXMesh mesh;
    h.InputStream()->seekg(0);
    ASSERT_TRUE(ReadGltfStream(h, mesh, reinterpret_cast<uint64_t>(&target), true, ""));
    EXPECT_EQ(mesh.faces.size(), 1u);  // non-indexed triangles
    ASSERT_EQ(target.width, 2u);
    EXPECT_EQ(target.format, 16);
    ASSERT_EQ(target.pixels.size(), 6u);
    EXPECT_EQ(target.pixels[0], 255);
    EXPECT_EQ(target.pixels[5], 255);
    LMXImage untouched;
    h.InputStream()->seekg(0);
    ASSERT_TRUE(ReadGltfStream(h, mesh = LMXMesh{}, 0, true, ""));
    EXPECT_TRUE(untouched.pixels.empty());
}

TEST(Gltf, FilesOfOtherTools) {
    // Open3D: 16-bit indices, one strided view shared by positions, normals and colours.
    // assimp: separate views, 32-bit indices, four-component float colours, positions at accessor 0.
    for (const char* name : {"open3d_pyramid.glb", "open3d_pyramid.gltf", "assimp_pyramid.glb"}) {
        LMXMesh mesh;
        ASSERT_TRUE(ReadMeshFile(kelvane::test::FixturePath(std::string("formats/") + name), mesh)) << name;
        ASSERT_EQ(mesh.vertices.size(), 5u) << name;
        ASSERT_EQ(mesh.faces.size(), 6u);
        EXPECT_EQ(mesh.vertices[4], (Vec3{1, 1, 1.5f}));
        EXPECT_EQ(mesh.faces[5], (Face{3, 0, 4}));
        ASSERT_EQ(mesh.normals.size(), 5u);
        EXPECT_EQ(mesh.normals[3], (Vec3{-1, 0, 0}));
        ASSERT_EQ(mesh.colours.size(), 5u);
        EXPECT_EQ(mesh.colours[3], (Color4{255, 51, 102, 153}));
    }
}

TEST(Gltf, ALoaderThatThrowsGivesFalse) {
    // A GLB whose binary buffer declares no byte makes the glTF library throw (found by fuzzing):
    // the reader answers false itself, whoever calls it.
    StreamHolder h;
    h.Open(kelvane::test::FixturePath("formats/empty_binary_buffer.glb"), StreamHolder::kRead);
    LMXMesh mesh;
    EXPECT_FALSE(ReadGltfStream(h, mesh, 0, true, ""));
    EXPECT_TRUE(mesh.vertices.empty());
}

}  // namespace

namespace {

// A .gltf whose one triangle lies in an external buffer named by `uri`.
std::string ExternalBufferGltf(const std::string& uri) {
    nlohmann::json j = {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes", {{{"mesh", 0}}}},
        {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}}},
        {"buffers", {{{"uri", uri}, {"byteLength", 36}}}},
        {"bufferViews", {{{"buffer", 0}, {"byteLength", 36}}}},
        {"accessors", {{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}}}},
    };
    return j.dump();
}

TEST(Gltf, ExternalFilesOnlyFromTheFilesFolder) {
    kelvane::test::TempDir dir;
    const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::string bytes(reinterpret_cast<const char*>(tri), sizeof tri);
    std::filesystem::create_directories(dir.path() / "model");
    WriteFileBytes(dir.file("model/tri.bin"), bytes);
    WriteFileBytes(dir.file("outside.bin"), bytes);
    WriteFileBytes(dir.file("model/a.gltf"), ExternalBufferGltf("tri.bin"));
    WriteFileBytes(dir.file("model/b.gltf"), ExternalBufferGltf("../outside.bin"));
    WriteFileBytes(dir.file("model/c.gltf"), ExternalBufferGltf(dir.file("outside.bin")));
    const std::string marker = dir.file("model/injected");
    WriteFileBytes(dir.file("model/d.gltf"), ExternalBufferGltf("$(touch " + marker + ")"));
    LMXMesh mesh;
    ASSERT_TRUE(ReadMeshFile(dir.file("model/a.gltf"), mesh));
    EXPECT_EQ(mesh.vertices.size(), 3u);
    for (const char* name : {"model/b.gltf", "model/c.gltf", "model/d.gltf"}) {
        LMXMesh refused;
        EXPECT_FALSE(ReadMeshFile(dir.file(name), refused)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(marker));  // the URI is a plain path, never expanded
}

}  // namespace

namespace {

// The corners of each triangle of an OBJ file, from its "v" lines and "f a//n b//n c//n" lines.
std::vector<std::array<Vec3, 3>> ObjTriangles(const std::string& path) {
    std::ifstream in(path);
    std::vector<Vec3> v;
    std::vector<std::array<Vec3, 3>> triangles;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "v") {
            Vec3 p;
            words >> p.x >> p.y >> p.z;
            v.push_back(p);
        } else if (tag == "f") {
            std::array<Vec3, 3> t;
            for (Vec3& corner : t) {
                std::string word;
                words >> word;
                corner = v.at(std::stoul(word) - 1);
            }
            triangles.push_back(t);
        }
    }
    return triangles;
}

bool Near(Vec3 a, Vec3 b, float tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// scene_nodes.gltf: two triangle meshes placed by five nodes of its default scene (see the
// fixtures' README). Positions as placed by hand from the node values, in the reader's order
// (roots in order, each node's own primitive before its children's).
const Vec3 kPlacedPositions[15] = {
    {5, 0, 0},  {6, 0, 0},  {5, 1, 0},    // root: translation (5, 0, 0)
    {0, 0, 10}, {1, 0, 10}, {0, 1, 10},   // root: translation (0, 0, 10)
    {0, 0, 10}, {0, 2, 10}, {-2, 0, 10},  // its child: turned 90 degrees about z, scaled 2
    {2, 3, 10}, {0, 4, 10}, {0, 3, 11},   // its child: a matrix scaling x by 2, moved by (0, 3, 0)
    {0, 0, 0},  {-1, 0, 0}, {0, 1, 0},    // root: mirrored in x
};

TEST(GltfScene, EveryRootNodeInItsParentsSpace) {
    const std::string path = kelvane::test::FixturePath("formats/scene_nodes.gltf");
    LMXMesh mesh;
    ASSERT_TRUE(ReadMeshFile(path, mesh));
    ASSERT_EQ(mesh.vertices.size(), 15u);
    ASSERT_EQ(mesh.normals.size(), 15u);
    for (size_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Near(mesh.vertices[i], kPlacedPositions[i], 1e-6f));
        // Normals by the inverse transpose, unit length: (1, 1, 1) / sqrt(3) under an x scale of 2
        // becomes (1/2, 1, 1), that is (1, 2, 2) / 3; the mirror keeps +z.
        const Vec3 normal = i >= 9 && i < 12 ? Vec3{1.0f / 3, 2.0f / 3, 2.0f / 3} : Vec3{0, 0, 1};
        EXPECT_TRUE(Near(mesh.normals[i], normal, 1e-6f));
    }
    // The mirrored triangle's corners turn around, so that it still faces its normal.
    const std::vector<Face> faces = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 14, 13}};
    EXPECT_EQ(mesh.faces, faces);

    // assimp places the same triangles (its OBJ export, whose corners keep the file's order).
    const auto theirs = ObjTriangles(kelvane::test::FixturePath("formats/assimp_scene_nodes.obj"));
    ASSERT_EQ(theirs.size(), faces.size());
    for (size_t f = 0; f < faces.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(testing::Message() << "face " << f << " corner " << c);
            const int corner = f == 4 && c > 0 ? 3 - c : c;
            EXPECT_TRUE(Near(mesh.vertices[faces[f][corner]], theirs[f][c], 1e-6f));
        }
}

TEST(GltfScene, TheNamedSceneOrTheFirst) {
    kelvane::test::TempDir dir;
    const nlohmann::json file =
        nlohmann::json::parse(ReadFileBytes(kelvane::test::FixturePath("formats/scene_nodes.gltf")));
    struct Case {
        const char* name;
        int scene;  // -1: no "scene" field
        size_t vertices;
        Vec3 first;
    } cases[] = {
        {"no scene named: the first", -1, 15, {5, 0, 0}},
        {"scene 1", 1, 3, {100, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json j = file;
        if (c.scene < 0) j.erase("scene");
        else j["scene"] = c.scene;
        WriteFileBytes(dir.file("s.gltf"), j.dump());
        LMXMesh mesh;
        ASSERT_TRUE(ReadMeshFile(dir.file("s.gltf"), mesh));
        ASSERT_EQ(mesh.vertices.size(), c.vertices);
        EXPECT_EQ(mesh.vertices[0], c.first);
    }
    // No scene at all, or none with a node: nothing to place, refused.
    for (const char* drop : {"scenes", "nodes"}) {
        SCOPED_TRACE(drop);
        nlohmann::json j = file;
        j.erase("scene");
        if (std::string(drop) == "scenes") j.erase("scenes");
        else j["scenes"] = nlohmann::json::array({nlohmann::json::object()});
        WriteFileBytes(dir.file("s.gltf"), j.dump());
        LMXMesh mesh;
        EXPECT_FALSE(ReadMeshFile(dir.file("s.gltf"), mesh));
    }
}

TEST(GltfScene, PlacementsItCannotTakeAreRefusedWithAReason) {
    ModelBuilder b;
    const int pos = b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3);
    const int tri = b.Mesh({Triangles(pos, -1)});
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const auto node = [&](std::vector<double> t, std::vector<double> r, std::vector<double> s,
                          std::vector<double> m = {}) {
        const int n = b.Node(tri, {}, std::move(m));
        b.model.nodes[n].translation = std::move(t);
        b.model.nodes[n].rotation = std::move(r);
        b.model.nodes[n].scale = std::move(s);
        return n;
    };
    const int shared = b.Node(tri);
    const int loop = b.Node(-1);
    b.model.nodes[loop].children = {b.Node(-1, {loop})};
    const int big = node({}, {}, {1e30, 1e30, 1e30});
    b.model.nodes[big].children = {node({}, {}, {1e10, 1, 1})};
    struct Case {
        const char* name;
        std::vector<int> roots;
        const char* reason;
    } cases[] = {
        {"translation not finite", {node({0, nan, 0}, {}, {})}, "translation that is not 3 finite"},
        {"translation of 2 numbers", {node({1, 2}, {}, {})}, "translation that is not 3 finite"},
        {"rotation not finite", {node({}, {0, 0, inf, 1}, {})}, "rotation that is not 4 finite"},
        {"rotation of zero length", {node({}, {0, 0, 0, 0}, {})}, "quaternion of length zero"},
        {"scale not finite", {node({}, {}, {1, nan, 1})}, "scale that is not 3 finite"},
        {"matrix of 15 numbers", {node({}, {}, {}, std::vector<double>(15, 1.0))}, "matrix that is not 16 finite"},
        {"matrix not finite", {node({}, {}, {}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, nan, 0, 0, 1})}, "matrix that is not 16"},
        {"projective matrix", {node({}, {}, {}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5, 0, 0, 0, 1})}, "bottom row"},
        {"a cycle", {loop}, "reached twice"},
        {"a child of two parents", {b.Node(-1, {shared}), b.Node(-1, {shared})}, "reached twice"},
        {"a root listed twice", {shared, shared}, "reached twice"},
        {"a child the file does not hold", {b.Node(tri, {99})}, "names node 99"},
        {"a mesh the file does not hold", {b.Node(7)}, "names mesh 7"},
        {"vertices beyond single precision", {big}, "beyond the range of single-precision"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LMXMeshExt mesh;
        std::string why;
        EXPECT_FALSE(b.Import(c.roots, mesh, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    // In a file, a NaN or an infinity is written as null, which the glTF library would take as an
    // absent placement: refused, and the mesh keeps what it held.
    LMXMesh kept;
    kept.vertices = {{9, 9, 9}};
    EXPECT_FALSE(b.Read(kept, node({nan, 0, 0}, {}, {})));
    EXPECT_EQ(kept.vertices.size(), 1u);
    kelvane::test::TempDir dir;
    const nlohmann::json file =
        nlohmann::json::parse(ReadFileBytes(kelvane::test::FixturePath("formats/scene_nodes.gltf")));
    const std::pair<const char*, nlohmann::json> values[] = {
        {"translation", nlohmann::json::array({nullptr, 0, 0})},
        {"rotation", nlohmann::json::array({0, 0, 0, nullptr})},
        {"scale", "2"},
        {"matrix", nullptr},
        {"matrix", nlohmann::json::array({nlohmann::json::array({1}), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
    };
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(testing::Message() << key << " " << value.dump());
        nlohmann::json j = file;
        j["nodes"][0].erase("translation");
        j["nodes"][0][key] = value;
        WriteFileBytes(dir.file("s.gltf"), j.dump());
        EXPECT_FALSE(ReadMeshFile(dir.file("s.gltf"), kept));
        EXPECT_EQ(kept.vertices.size(), 1u);
    }
}

TEST(GltfScene, DeepAndFlatteningPlacements) {
    // A chain of 100,000 nodes, each moved 1 along z: no depth limit, no call stack to exhaust.
    ModelBuilder b;
    const int pos = b.Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, TINYGLTF_TYPE_VEC3);
    const int nrm = b.Floats({0, 0, 1, 0, 0, 1, 0.6f, 0.8f, 0}, TINYGLTF_TYPE_VEC3);
    const int tri = b.Mesh({Triangles(pos, -1, {{"NORMAL", nrm}})});
    constexpr int kDepth = 100000;
    for (int i = 0; i < kDepth; ++i) {
        const int n = b.Node(i + 1 == kDepth ? tri : -1, i + 1 == kDepth ? std::vector<int>{} : std::vector<int>{i + 1});
        b.model.nodes[n].translation = {0, 0, 1};
    }
    LMXMeshExt mesh;
    std::string why;
    ASSERT_TRUE(b.Import({0}, mesh, why)) << why;
    EXPECT_EQ(mesh.vertices[1], (Vec3{1, 0, kDepth}));

    // A scale of zero flattens the triangle onto z = 0; normals that keep a direction in that
    // plane's space take it, unit length, and the one along the flattened axis has none left.
    b.model.nodes.clear();
    const int flat = b.Node(tri);
    b.model.nodes[flat].scale = {1, 1, 0};
    b.model.nodes[flat].translation = {0, 0, 3};
    mesh = {};
    ASSERT_TRUE(b.Import({flat}, mesh, why)) << why;
    EXPECT_EQ(mesh.vertices[2], (Vec3{0, 1, 3}));
    EXPECT_EQ(mesh.normals[0], (Vec3{0, 0, 1}));
    EXPECT_EQ(mesh.normals[2], (Vec3{0, 0, 0}));
}

}  // namespace
