// Values a file holds that the mesh cannot hold (infinite, NaN, or beyond single precision): one
// rule for every reader and attribute. Positions refuse the file; normals are left out (computed
// afresh for a mesh); colours are left out; each with a line that says what and how many.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format_test_util.h"
#include "formats/format_router.h"
#include "formats/lxb_file.h"
#include "formats/lxs.h"
#include "framework/file_values.h"
#include "framework/log.h"
#include "framework/mesh_topology.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

using namespace LMX;
using formats_test::Bytes;
namespace fs = std::filesystem;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class FileValues : public formats_test::LoggedTest {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = tempFile(name);
        formats_test::WriteFileBytes(path, bytes);
        return path;
    }
};

std::string Base64(const std::string& bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? k[v & 63] : '=';
    }
    return out;
}

std::string Floats(std::initializer_list<float> values) {
    std::string s;
    for (float v : values) s += Bytes(v);
    return s;
}

// One triangle in glTF text, its buffer inline: positions, normals and float colours.
std::string GltfTriangle(Vec3 normal, Vec3 colour) {
    const std::string buffer =
        Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Floats({0, 0, 1, 0, 0, 1, normal.x, normal.y, normal.z}) +
        Floats({1, 0, 0, 0, 1, 0, colour.x, colour.y, colour.z});
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"COLOR_0":2}}]}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
           R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"},)"
           R"({"bufferView":2,"componentType":5126,"count":3,"type":"VEC3"}],)"
           R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":36},)"
           R"({"buffer":0,"byteOffset":72,"byteLength":36}],)"
           R"("buffers":[{"byteLength":108,"uri":"data:application/octet-stream;base64,)" +
           Base64(buffer) + R"("}]})";
}

// A triangle as binary little-endian PLY of float x y z nx ny nz, read by the fast path.
std::string BinaryPly(Vec3 normal) {
    std::string s =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nproperty float nx\nproperty float ny\nproperty float nz\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n";
    s += Floats({0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, normal.x, normal.y, normal.z});
    s += std::string(1, '\3') + Bytes(int32_t(0)) + Bytes(int32_t(1)) + Bytes(int32_t(2));
    return s;
}

// A triangle as text PLY whose third vertex has the given normal and colour values.
std::string TextPly(const char* colourType, const std::string& normal, const std::string& colour) {
    return std::string("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                       "property double nx\nproperty double ny\nproperty double nz\nproperty ") +
           colourType + " red\nproperty " + colourType + " green\nproperty " + colourType +
           " blue\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
           "0 0 0 0 0 1 1 0 0\n1 0 0 0 0 1 0 1 0\n0 1 0 " +
           normal + " " + colour + "\n3 0 1 2\n";
}

std::string BinaryStl(Vec3 normal) {
    return std::string(80, ' ') + Bytes(int32_t(1)) + Floats({normal.x, normal.y, normal.z, 0, 0, 0, 1, 0, 0, 0, 1, 0}) +
           std::string(2, '\0');
}

// A triangle with per-vertex normals, the last one given, written by one of our own writers.
LMXMesh TriangleWithNormal(Vec3 normal) {
    LMXMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{0, 1, 2}};
    m.normals = {{0, 0, 1}, {0, 0, 1}, normal};
    return m;
}

std::string Written(const char* extension, const LMXMesh& mesh) {
    StreamHolder holder;
    holder.OpenMemory();
    const std::string ext = extension;
    const bool written = ext == "lxb" ? WriteLXBMesh(&holder, &mesh, nullptr, "t", Mat4{}) : WriteLXS(holder, mesh);
    EXPECT_TRUE(written) << ext;
    return formats_test::Contents(holder);
}

enum class Attribute { kNormals, kColours, kTexcoords };

struct Case {
    const char* what;
    const char* name;  // file name: the extension chooses the reader
    std::string bytes;
    Attribute attribute;
    const char* counted;  // what the log line counts
    size_t vertices;      // vertices read (an OBJ splits none for the normals left out)
    bool faces;
};

// Every case reads, keeps its positions and leaves the named attribute out, saying so. Normals of
// a mesh come back computed from its faces, as for a file without normals.
TEST_F(FileValues, ValuesNotFiniteLeaveTheAttributeOutInEveryReader) {
    const Case cases[] = {
        {"1e39 normal in ASC", "n.asc", "1 2 3 1e39 0 0\n4 5 6 0 0 1\n", Attribute::kNormals, "1 of its 2 normals has", 2, false},
        {"1e39 normal in CSV", "n.csv", "1,2,3,1e39,0,0\n4,5,6,0,0,1\n", Attribute::kNormals, "1 of its 2 normals has", 2, false},
        {"NaN normals in ASC", "nan.asc", "1 2 3 nan 0 0\n4 5 6 0 -inf 0\n", Attribute::kNormals, "2 of its 2 normals have", 2, false},
        {"1e39 normal in text PLY", "n.ply", TextPly("uchar", "1e39 0 0", "1 2 3"), Attribute::kNormals,
         "1 of its 3 normals has", 3, true},
        {"NaN normal in text PLY", "nan.ply", TextPly("uchar", "nan -nan 0", "1 2 3"), Attribute::kNormals,
         "1 of its 3 normals has", 3, true},
        {"inf normal in text PLY", "inf.ply", TextPly("uchar", "0 -inf 0", "1 2 3"), Attribute::kNormals,
         "1 of its 3 normals has", 3, true},
        {"NaN normal in binary PLY", "nan_binary.ply", BinaryPly({kNaN, 0, 0}), Attribute::kNormals,
         "1 of its 3 normals has", 3, true},
        {"1e39 normal in OBJ", "n.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 1e39 0 0\nf 1//1 2//1 3//2\n",
         Attribute::kNormals, "1 of its 2 normals has", 3, true},
        {"NaN normal in OBJ", "nan.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn nan nan nan\nf 1//1 2//2 3//1\n",
         Attribute::kNormals, "1 of its 2 normals has", 3, true},
        {"NaN facet normal in text STL", "nan.stl",
         "solid s\nfacet normal nan 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
         "endsolid s\n",
         Attribute::kNormals, "3 of its 3 normals have", 3, true},
        {"inf facet normal in binary STL", "inf.stl", BinaryStl({0, kInf, 0}), Attribute::kNormals,
         "3 of its 3 normals have", 3, true},
        {"NaN normal in glTF", "nan.gltf", GltfTriangle({kNaN, 0, 1}, {0, 0, 1}), Attribute::kNormals,
         "1 of its 3 normals has", 3, true},
        {"inf normal in LXB", "inf.lxb", Written("lxb", TriangleWithNormal({0, kInf, 0})), Attribute::kNormals,
         "1 of its 3 normals has", 3, true},
        {"NaN normal in LXS", "nan.lxs", Written("lxs", TriangleWithNormal({kNaN, 0, 0})), Attribute::kNormals,
         "1 of its 3 normals has", 3, true},
        {"1e39 colour in OBJ", "c.obj", "v 0 0 0 1e39 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n",
         Attribute::kColours, "1 of its 3 colours has", 3, true},
        {"NaN colour in OBJ", "nan_colour.obj", "v 0 0 0 nan 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\n",
         Attribute::kColours, "1 of its 3 colours has", 3, false},
        {"NaN colour in text PLY", "nan_colour.ply", TextPly("float", "0 0 1", "nan 0 1"), Attribute::kColours,
         "1 of its 3 colours has", 3, true},
        {"1e39 colour in double text PLY", "c.ply", TextPly("double", "0 0 1", "1e39 0 1"), Attribute::kColours,
         "1 of its 3 colours has", 3, true},
        {"NaN colour in glTF", "nan_colour.gltf", GltfTriangle({0, 0, 1}, {0, kNaN, 1}), Attribute::kColours,
         "1 of its 3 colours has", 3, true},
        // The parser turns "nan" into 0: the reader's own pass keeps it.
        {"NaN texture coordinate in OBJ", "nan_uv.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt nan 0.5\nvt 1 1\nf 1/1 2/2 3/3\n",
         Attribute::kTexcoords, "1 of its 3 texture coordinates has", 3, true},
        // Counted among the file's own (not among the corners it would have split the vertex for).
        {"1e39 texture coordinate in OBJ", "far_uv.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 0.5 1e39\nf 1/1 2/2 3/1\n",
         Attribute::kTexcoords, "1 of its 2 texture coordinates has", 3, true},
        // A value that is there but is not a number as a whole.
        {"texture coordinate 0.5x in OBJ", "x_uv.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 0.5x 1\nf 1/1 2/2 3/1\n",
         Attribute::kTexcoords, "1 of its 2 texture coordinates has", 3, true},
        {"normal 1abc in OBJ", "x_n.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1abc\nf 1//1 2//1 3//1\n",
         Attribute::kNormals, "1 of its 1 normals has", 3, true},
        {"colour 0.5: in OBJ", "x_colour.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0.5:\nv 0 1 0 0 0 1\nf 1 2 3\n",
         Attribute::kColours, "1 of its 3 colours has", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write(c.name, c.bytes);
        LogSince();
        LMXMesh mesh;
        ASSERT_TRUE(ReadMeshFile(path, mesh));
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        EXPECT_EQ(mesh.faces.size(), c.faces ? 1u : 0u);
        const std::string log = LogSince();
        const std::string attribute = c.attribute == Attribute::kNormals ? "a component" : "a value";
        EXPECT_NE(log.find(std::string(c.counted) + " " + attribute + " that is not a finite number"), std::string::npos)
            << log;
        const char* leftOut = c.attribute == Attribute::kNormals   ? ": its normals are left out"
                              : c.attribute == Attribute::kColours ? ": its colours are left out"
                                                                   : ": its texture coordinates are left out";
        EXPECT_NE(log.find("Reading " + path + ": "), std::string::npos) << log;
        EXPECT_NE(log.find(leftOut), std::string::npos) << log;
        EXPECT_EQ(CountNotFinite(mesh.normals.data(), mesh.normals.size()), 0u);
        if (c.attribute == Attribute::kTexcoords) {
            EXPECT_TRUE(mesh.texcoords.empty());
        } else if (c.attribute == Attribute::kColours) {
            EXPECT_TRUE(mesh.colours.empty());
        } else if (c.faces) {
            std::vector<Vec3> computed;
            ComputeVertexNormals(computed, mesh.vertices, mesh.faces);
            ASSERT_EQ(mesh.normals.size(), computed.size());
            for (size_t i = 0; i < computed.size(); ++i) EXPECT_EQ(mesh.normals[i], computed[i]) << i;
            EXPECT_NE(log.find("computed afresh from its faces"), std::string::npos) << log;
        } else {
            EXPECT_TRUE(mesh.normals.empty());
        }
    }
}

// OBJ colours beyond 16 bits are no colours anyone wrote on purpose: left out, with a line.
TEST_F(FileValues, ObjColoursBeyondSixteenBitsAreLeftOutWithALine) {
    const std::string path = Write("wide.obj", "v 0 0 0 70000 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n");
    LogSince();
    LMXMesh mesh;
    ASSERT_TRUE(ReadMeshFile(path, mesh));
    EXPECT_EQ(mesh.faces.size(), 1u);
    EXPECT_TRUE(mesh.colours.empty());
    const std::string log = LogSince();
    EXPECT_NE(log.find("Reading " + path + ": its vertex colours reach 70000, beyond the 16-bit range of colour values: its "
                       "colours are left out"),
              std::string::npos)
        << log;
}

// The same files with finite values keep what they hold and say nothing of it.
TEST_F(FileValues, FiniteValuesAreKept) {
    const struct {
        const char* name;
        std::string bytes;
        bool colours;
    } cases[] = {
        {"n.asc", "1 2 3 0 0 1\n4 5 6 1 0 0\n", false},
        {"n.ply", TextPly("float", "1 0 0", "0.5 0 1"), true},
        {"n.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nvn 0 0 1\nvn 1 0 0\nf 1//1 2//1 3//2\n", true},
        {"n.gltf", GltfTriangle({1, 0, 0}, {0, 0.5f, 1}), true},
        {"n.stl", BinaryStl({0, 1, 0}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        LogSince();
        LMXMesh mesh;
        ASSERT_TRUE(ReadMeshFile(path, mesh));
        ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
        EXPECT_TRUE(mesh.normals.back() == (Vec3{1, 0, 0}) || mesh.normals.back() == (Vec3{0, 1, 0}));
        EXPECT_EQ(mesh.colours.size(), c.colours ? mesh.vertices.size() : 0u);
        EXPECT_EQ(LogSince().find("left out"), std::string::npos);
    }
}

// A point with a coordinate the mesh cannot hold refuses the file, and the reason says so: a
// finite number beyond single precision is not called infinite.
TEST_F(FileValues, PositionsRefuseTheFileWithTheReason) {
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"far.ply",
         "ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\nproperty double y\nproperty double z\n"
         "end_header\n0 0 0\n1e39 0 0\n",
         "1 of its 2 points has a coordinate that is not a finite number (infinite or NaN) or lies beyond the range "
         "the mesh holds (single precision"},
        {"far.asc", "1 2 3\n1e39 0 0\n4 5 6\n", "1 of its 3 points has a coordinate"},
        {"nan.asc", "nan 2 3\n1 inf 0\n4 5 6\n", "2 of its 3 points have a coordinate"},
        {"nan.ply",
         "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\n0 0 0\nnan 0 0\n",
         "1 of its 2 points has a coordinate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        LogSince();
        LMXMesh mesh;
        EXPECT_FALSE(ReadMeshFile(path, mesh));
        EXPECT_TRUE(mesh.vertices.empty());
        const std::string log = LogSince();
        EXPECT_NE(log.find("Reading " + path + " failed: " + c.reason), std::string::npos) << log;
    }
}

}  // namespace
