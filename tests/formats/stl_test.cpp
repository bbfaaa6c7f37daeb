/*
 * Feeds STL text and bytes to the mesh readers and checks the vertices, faces and normals that
 * come back, then checks the bytes the binary writer makes of a mesh. Inputs are built in memory,
 * written to a StreamHolder and mostly read through the router under the name "part.stl"; a few
 * tests call the text or binary reader directly, or read files from disk. Refusal tests put a
 * marker vertex into the mesh first, so that a failed read which touches the mesh shows up. The
 * last group reads fixture files of other tools and compares the writer's output with a stored
 * file byte for byte.
 */
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "format_test_util.h"
#include "formats/format_router.h"
#include "formats/stl.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

using namespace LMX;
using kelvane::test::FixturePath;

namespace {

// A holder over the given bytes.
void Fill(StreamHolder& holder, const std::string& bytes) {
    holder.OpenMemory();
    holder.OutputStream()->write(bytes.data(), std::streamsize(bytes.size()));
    // Puts the read position on the first byte, where a reader expects the header or the "solid"
    // line.
    holder.InputStream()->seekg(0);
}

// Goes through the router with nothing but an .stl name, so the choice between text and binary is
// left to the code under test. The holder lives only for this call; the mesh must not depend on it
// afterwards.
bool ReadStlBytes(const std::string& bytes, LMXMesh& mesh) {
    StreamHolder holder;
    Fill(holder, bytes);
    return ReadMeshStream("part.stl", &holder, mesh);
}

// Builds 80 header bytes, a 4-byte count and 50 bytes per facet: a normal and three corners as
// twelve floats, then two zero bytes. The count is written as given and not taken from
// facets.size(), so a test can announce a wrong number. The header text must fit in 80 bytes,
// since the copy is not bounded. Numbers are in the byte order of the host, which has to be
// little-endian for valid STL.
std::string BinaryStl(const char* header, int32_t count, const std::vector<std::array<float, 12>>& facets) {
    std::string bytes(80, '\0');
    std::memcpy(bytes.data(), header, std::strlen(header));
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& f : facets) {
        bytes.append(reinterpret_cast<const char*>(f.data()), 48);
        bytes.append(2, '\0');
    }
    return bytes;
}

const char* kOneFacet =
    "solid part\n"
    "  facet normal 0 0 1\n"
    "    outer loop\n"
    "      vertex 0 0 0\n"
    "      vertex 1 0 0\n"
    "      vertex 0 1 0\n"
    "    endloop\n"
    "  endfacet\n"
    "endsolid part\n";

// With the default tolerance of 0 the components must be equal; pass a tolerance where rounding is
// expected.
void ExpectVec(Vec3 v, float x, float y, float z, float tol = 0) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// Each test has its own folders, so that the log lines of refused files stay there.
class StlText : public kelvane::test::TempDirTest {};
class StlBinary : public kelvane::test::TempDirTest {};
class StlInterop : public kelvane::test::TempDirTest {};

}  // namespace

TEST_F(StlText, OneFacetGivesThreeVerticesOneFaceAndItsNormal) {
    LMXMesh mesh;
    ASSERT_TRUE(ReadStlBytes(kOneFacet, mesh));
    ASSERT_EQ(mesh.vertices.size(), 3u);
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.faces[0], (Face{0, 1, 2}));
    ASSERT_EQ(mesh.normals.size(), 3u);
    // The facet's single normal is repeated for each of its corners, so normals run parallel to
    // vertices and not to faces.
    for (Vec3 n : mesh.normals) ExpectVec(n, 0, 0, 1);
    ExpectVec(mesh.vertices[1], 1, 0, 0);
    EXPECT_TRUE(mesh.colours.empty());

    // Line ends of Windows tools and tabs read the same.
    std::string crlf;
    for (const char* p = kOneFacet; *p; ++p) {
        // The '\r' goes in before the '\n' that the next statement appends, which gives "\r\n".
        // Blanks become tabs in the same pass, so indentation and the gaps between numbers are
        // both covered.
        if (*p == '\n') crlf += '\r';
        crlf += *p == ' ' ? '\t' : *p;
    }
    LMXMesh again;
    ASSERT_TRUE(ReadStlBytes(crlf, again));
    EXPECT_EQ(again.vertices.size(), 3u);
    ExpectVec(again.vertices[2], 0, 1, 0);
}

// Keywords in any case, a name joined to "solid" and "endsolid", and a line of any length.
TEST_F(StlText, KeywordsAsWritersWriteThem) {
    for (const std::string& text :
         {std::string("solidpart\n facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n"
                      " endloop\n endfacet\nendsolidpart\n"),
          std::string("Solid Part\n Facet Normal 0 0 1" + std::string(300, ' ') + "\n Outer Loop\n Vertex 0 0 0\n"
                      " Vertex 1 0 0\n Vertex 0 1 0\n EndLoop\n EndFacet\nEndSolid Part\n")}) {
        LMXMesh mesh;
        ASSERT_TRUE(ReadStlBytes(text, mesh)) << text;
        EXPECT_EQ(mesh.faces.size(), 1u);
        ExpectVec(mesh.vertices[2], 0, 1, 0);
    }
}

// Normals come three per facet, so entries 0, 3 and 6 belong to the first corners of the three
// facets.
TEST_F(StlText, ZeroNormalIsComputedAndDegenerateFacetPointsUp) {
    const std::string text =
        "solid s\n facet normal 0 0 0\n outer loop\n vertex 0 0 0\n vertex 0 2 0\n vertex 2 0 0\n endloop\n endfacet\n"
        " facet normal 0 0 0\n outer loop\n vertex 1 1 1\n vertex 1 1 1\n vertex 1 1 1\n endloop\n endfacet\n"
        " facet normal 0 0 5\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n endloop\n endfacet\n"
        "endsolid s\n";
    LMXMesh mesh;
    ASSERT_TRUE(ReadStlBytes(text, mesh));
    ASSERT_EQ(mesh.faces.size(), 3u);
    // The edges (0, 2, 0) and (2, 0, 0) have the cross product (0, 0, -4), which gives (0, 0, -1)
    // at unit length. The corner order decides the sign.
    ExpectVec(mesh.normals[0], 0, 0, -1);
    // Three equal corners have a zero cross product and so no direction; the reader must supply
    // (0, 0, 1) and not divide by a zero length.
    ExpectVec(mesh.normals[3], 0, 0, 1);
    ExpectVec(mesh.normals[6], 0, 0, 5);  // the file's normal is taken as it is
}

TEST_F(StlText, EndOfStreamRules) {
    // The endfacet line without a line break ends the file.
    std::string noBreak = kOneFacet;
    // Cuts the text before "endsolid"; the loop below then strips the line break, so the last
    // characters are those of "endfacet".
    noBreak.resize(noBreak.find("endsolid"));
    while (noBreak.back() == '\n') noBreak.pop_back();
    LMXMesh mesh;
    EXPECT_TRUE(ReadStlBytes(noBreak, mesh));
    EXPECT_EQ(mesh.faces.size(), 1u);
    // A line break after the last complete facet and no endsolid: the facets are read.
    LMXMesh other;
    EXPECT_TRUE(ReadStlBytes(noBreak + "\n", other));
    EXPECT_EQ(other.faces.size(), 1u);
    // "solid" followed directly by "endsolid" holds no facet.
    EXPECT_FALSE(ReadStlBytes("solid x\nendsolid x\n", other));
}

TEST_F(StlText, MalformedTextIsRefusedWithoutThrowing) {
    // A complete, valid facet. The rows that put it before a broken one show that a later error
    // refuses the file as a whole instead of returning the facets read so far.
    const std::string facet = " facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n endloop\n endfacet\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"word for a number", "solid s\n facet normal 0 0 1\n outer loop\n vertex zero 0 0\n vertex 1 0 0\n vertex 0 1 0\n endloop\n endfacet\nendsolid\n"},
        {"number read in part", "solid s\n facet normal 0 0 1\n outer loop\n vertex 2.5mm 0 0\n vertex 1 0 0\n vertex 0 1 0\n endloop\n endfacet\nendsolid\n"},
        {"too few tokens", "solid s\n facet normal 0 0\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n endloop\n endfacet\nendsolid\n"},
        {"four vertices", "solid s\n facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n vertex 1 1 0\n endloop\n endfacet\nendsolid\n"},
        {"no keyword", "solid s\n" + facet + " facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vert 1 0 0\n vertex 0 1 0\n endloop\n endfacet\nendsolid\n"},
        {"facet inside a facet", "solid s\n facet normal 0 0 1\n outer loop\n" + facet + "endsolid\n"},
        {"truncated facet", "solid s\n facet normal 0 0 1\n outer loop\n vertex 0 0 0\n"},
        {"truncated after a facet", "solid s\n" + facet + " facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 0 1 0\n"},
    };
    for (const auto& c : cases) {
        LMXMesh mesh;
        // The marker vertex makes the mesh non-empty, so a reader that clears or fills it before
        // it has checked the whole text is caught below.
        mesh.vertices = {{7, 7, 7}};
        EXPECT_FALSE(ReadStlBytes(c.text, mesh)) << c.what;
        ASSERT_EQ(mesh.vertices.size(), 1u) << c.what << ": a failed read leaves the mesh as it was";
    }
    // A number beyond the float range is infinite (for the import's check to name), and so is a
    // normal beyond it, which gives way to the corners' normal.
    LMXMesh mesh;
    // The largest float is about 3.4e38, so 1e39 becomes infinite and the normal cannot be used.
    // The corners (0, 0, 0), (1, 0, 0) and (0, 1, 0) give (0, 0, 1) in its place.
    ASSERT_TRUE(ReadStlBytes("solid s\n facet normal 1e39 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n"
                             " vertex 0 1 0\n endloop\n endfacet\nendsolid\n", mesh));
    EXPECT_EQ(mesh.normals[0], (Vec3{0, 0, 1}));
    StreamHolder holder;
    Fill(holder, "solid s\n facet normal 0 0 1\n outer loop\n vertex -1e999 0 0\n vertex 1 0 0\n"
                 " vertex 0 1 0\n endloop\n endfacet\nendsolid\n");
    // The mesh still holds the facet read above, whose first x is 0. Finding the new value at
    // index 0 shows that a successful read replaces the content and does not append to it.
    ASSERT_TRUE(ReadSTLAscii(holder, mesh));
    EXPECT_EQ(mesh.vertices[0].x, -std::numeric_limits<float>::infinity());
}

// A text file also begins with "solid", so the first bytes alone cannot settle the format; the
// facets must still come out of the binary layout.
TEST_F(StlBinary, HeaderStartingWithSolidIsReadThroughTheFallback) {
    const std::string bytes = BinaryStl("solid exported by a CAD system", 2,
                                        {{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0}});
    LMXMesh mesh;
    ASSERT_TRUE(ReadStlBytes(bytes, mesh));
    ASSERT_EQ(mesh.faces.size(), 2u);
    // Corners are not shared between facets: facet i owns vertices 3i to 3i + 2, which makes 3, 4,
    // 5 for the second one.
    EXPECT_EQ(mesh.faces[1], (Face{3, 4, 5}));
    ExpectVec(mesh.vertices[4], 0, 2, 0);
    ExpectVec(mesh.normals[5], 0, 0, -1);  // zero normal in the file: computed from the corners
}

// A binary file of 84 bytes that announces no facets is valid and empties the mesh, whereas text
// without a facet is refused.
TEST_F(StlBinary, CountZeroGivesAnEmptyMesh) {
    LMXMesh mesh;
    mesh.vertices = {{1, 2, 3}};
    ASSERT_TRUE(ReadStlBytes(BinaryStl("empty", 0, {}), mesh));
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.faces.empty());
}

// The size must be exactly 84 + 50 * count bytes. The huge count of 2147483647 would need
// 107374182350 bytes of facets, a product that does not fit in 32 bits, and must be refused
// without reserving memory for it. Streams shorter than the header and count are refused as well.
TEST_F(StlBinary, CountsTheStreamCannotHoldAreRefused) {
    const std::array<float, 12> facet{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"fewer facets than announced", BinaryStl("x", 3, {facet, facet})},
        {"more facets than announced", BinaryStl("x", 1, {facet, facet})},
        {"bytes after the facets", BinaryStl("x", 1, {facet}) + "tail"},
        {"negative count", BinaryStl("x", -1, {facet})},
        {"huge count", BinaryStl("x", 0x7fffffff, {facet})},
        {"header cut short", std::string(40, 'x')},
        {"empty", std::string()},
    };
    for (const auto& c : cases) {
        LMXMesh mesh;
        mesh.vertices = {{7, 7, 7}};
        StreamHolder holder;
        Fill(holder, c.bytes);
        // Calls the binary reader directly, so the refusal is its own and does not come from an
        // attempt to read the bytes as text.
        EXPECT_FALSE(ReadSTLBinary(holder, mesh)) << c.what;
        EXPECT_EQ(mesh.vertices.size(), 1u) << c.what;
    }
}

// A count that is not the number of facets the file holds refuses it, smaller or larger, with
// the reason: a smaller one would drop triangles without a word (other readers refuse it too).
TEST_F(StlBinary, CountMustBeTheFacetsHeld) {
    const std::array<float, 12> facet{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    // 162 facets of 50 bytes make the 8100 bytes named in the messages; the three bytes of "xyz"
    // raise that to 8103 with a remainder of 3.
    const std::vector<std::array<float, 12>> facets(162, facet);
    const struct {
        int32_t count;
        std::string tail;
        const char* reason;
    } cases[] = {
        {100, "", "its count announces 100 facets, and the 8100 bytes after its header hold 162 facets of 50 bytes"},
        {200, "", "its count announces 200 facets, and the 8100 bytes after its header hold 162 facets of 50 bytes"},
        {162, "xyz", "its count announces 162 facets, and the 8103 bytes after its header hold 162 facets of 50 bytes "
                     "and 3 bytes more"},
    };
    size_t mark = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const std::string path = tempFile("count.stl");
        formats_test::WriteFileBytes(path, BinaryStl("binary", c.count, facets) + c.tail);
        // The returned text is dropped: the call is made for the mark, so that the log taken after
        // the read covers that read alone.
        formats_test::LogSince(mark);
        LMXMesh mesh;
        EXPECT_FALSE(ReadMeshFile(path, mesh));
        EXPECT_TRUE(mesh.vertices.empty());
        const std::string log = formats_test::LogSince(mark);
        EXPECT_NE(log.find("Reading " + path + ": it is damaged: " + c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("Reading " + path + " failed"), std::string::npos) << log;
    }
    // The same facets with the right count and no tail are accepted, so the refusals above come
    // from the count and the tail alone.
    formats_test::WriteFileBytes(tempFile("whole.stl"), BinaryStl("binary", 162, facets));
    LMXMesh whole;
    ASSERT_TRUE(ReadMeshFile(tempFile("whole.stl"), whole));
    EXPECT_EQ(whole.faces.size(), 162u);
}

TEST_F(StlBinary, WriterLayout) {
    LMXMesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteSTLBinary(holder, mesh));
    // The cast relies on OpenMemory giving the holder a std::stringstream; it would not be valid
    // for a holder opened on a file.
    const std::string bytes = static_cast<std::stringstream*>(holder.OutputStream())->str();
    // 80 header bytes, 4 for the count and 2 * 50 for the facets.
    ASSERT_EQ(bytes.size(), 184u);
    EXPECT_EQ(bytes.substr(0, 15), "BINARY STL FILE");
    EXPECT_EQ(bytes.substr(15, 65), std::string(65, '\0'));
    uint32_t count;
    std::memcpy(&count, bytes.data() + 80, 4);
    EXPECT_EQ(count, 2u);
    for (int i = 0; i < 2; ++i) {
        const char* rec = bytes.data() + 84 + 50 * i;
        EXPECT_EQ(rec[48], 0);
        EXPECT_EQ(rec[49], 0);
    }
    float corner[3];
    // Skips header and count (84), the first facet (50), the second one's normal (12) and two
    // corners (24), which lands on byte 170. That corner is vertex 3, (0, 0, 1), so its z is 1.
    std::memcpy(corner, bytes.data() + 84 + 50 + 12 + 24, 12);  // second facet, third corner
    EXPECT_EQ(corner[2], 1.0f);
}

// A facet's normal is the unit normal of its own corners, whatever the vertex normals say (a
// vertex normal averages the faces around it); a degenerate facet gets (0, 0, 0).
TEST_F(StlBinary, FacetNormalsAreTheTrianglesOwn) {
    LMXMesh mesh;
    mesh.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 5}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    mesh.faces = {{0, 1, 2}, {0, 2, 3}, {1, 3, 0}, {4, 5, 6}, {0, 2, 1}};
    // Vertex 0 has a tilted normal, so a writer that copied or averaged vertex normals would put a
    // non-zero x into the first facet.
    mesh.normals = {{0.0348995f, 0, 0.9993908f}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteSTLBinary(holder, mesh));
    const std::string bytes = static_cast<std::stringstream*>(holder.OutputStream())->str();
    // The second face has the edges (0, 3, 0) and (0, 0, 5), whose cross product (15, 0, 0) gives
    // (1, 0, 0). The fourth has its corners on one line, hence zeros, and the last is the first
    // with its winding reversed, hence -1.
    const float expected[][3] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0, 0, 0}, {0, 0, -1}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        float n[3];
        std::memcpy(n, bytes.data() + 84 + 50 * i, 12);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(n[k], expected[i][k]);
    }
}

TEST_F(StlBinary, WriterRefusesPointCloudsAndBadIndices) {
    LMXMesh cloud;
    cloud.vertices = {{0, 0, 0}};
    StreamHolder holder;
    holder.OpenMemory();
    EXPECT_FALSE(WriteSTLBinary(holder, cloud));
    LMXMesh broken;
    broken.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Index 3 is one past the end, as three vertices allow 0 to 2.
    broken.faces = {{0, 1, 3}};
    EXPECT_FALSE(WriteSTLBinary(holder, broken));
    // Still empty after both refusals: the writer has to check the mesh before it writes the first
    // byte, or a refused mesh would leave half a file.
    EXPECT_EQ(holder.Size(), 0u);
    StreamHolder closed;
    EXPECT_FALSE(WriteSTLBinary(closed, broken));
}

// The tetrahedron of tests/fixtures/stl/tetra.obj, as other tools wrote it.
TEST_F(StlInterop, FilesOfOtherToolsGiveTheTetrahedron) {
    const Vec3 corners[4] = {{0, 0, 0}, {1.5f, 0, 0}, {0, 2.25f, 0}, {0.1f, -0.2f, 3.125f}};
    const int triangles[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    for (const char* name : {"stl/assimp_ascii.stl", "stl/assimp_binary.stl", "stl/open3d_binary.stl"}) {
        LMXMesh mesh;
        ASSERT_TRUE(ReadMeshFile(FixturePath(name), mesh)) << name;
        ASSERT_EQ(mesh.faces.size(), 4u) << name;
        ASSERT_EQ(mesh.vertices.size(), 12u) << name;
        for (int t = 0; t < 4; ++t) {
            for (int k = 0; k < 3; ++k) {
                // Looked up through the face, and compared by position: the reader must keep both
                // the facet order and the corner order of the file.
                const Vec3 v = mesh.vertices[mesh.faces[t][k]];
                const Vec3 e = corners[triangles[t][k]];
                EXPECT_NEAR(v.x, e.x, 1e-6) << name << " triangle " << t;
                EXPECT_NEAR(v.y, e.y, 1e-6) << name << " triangle " << t;
                EXPECT_NEAR(v.z, e.z, 1e-6) << name << " triangle " << t;
            }
            // Every tool wrote the unit outward normal of the corners.
            const Vec3 a = corners[triangles[t][0]], b = corners[triangles[t][1]], c = corners[triangles[t][2]];
            // For triangle 0 the edges (0, 2.25, 0) and (1.5, 0, 0) give (0, 0, -1), away from the
            // fourth corner at z 3.125. Swapping the two edges would turn the normal inward.
            const Vec3 n = Normalize(Cross(b - a, c - a));
            const Vec3 got = mesh.normals[3 * t];
            EXPECT_NEAR(got.x, n.x, 1e-5) << name;
            EXPECT_NEAR(got.y, n.y, 1e-5) << name;
            EXPECT_NEAR(got.z, n.z, 1e-5) << name;
        }
    }
}

// kelvane_binary.stl is what our writer makes of Open3D's file; Open3D reads it back with the same
// values (scripts/dev/make_stl_fixtures prints them). The writer must keep writing those bytes.
TEST_F(StlInterop, WriterStillWritesTheFileOpen3DReadBack) {
    LMXMesh mesh;
    ASSERT_TRUE(ReadMeshFile(FixturePath("stl/open3d_binary.stl"), mesh));
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteSTLBinary(holder, mesh));
    // Binary mode keeps line-break translation on some platforms from changing the bytes.
    std::ifstream pinned(FixturePath("stl/kelvane_binary.stl"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string expected((std::istreambuf_iterator<char>(pinned)), std::istreambuf_iterator<char>());
    // Compares the whole file, so a change to the header text, the padding or the rounding of a
    // computed normal fails here too.
    EXPECT_EQ(static_cast<std::stringstream*>(holder.OutputStream())->str(), expected);
}
