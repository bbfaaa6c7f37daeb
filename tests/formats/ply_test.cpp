/*
 * Checks PLY reading and writing at two levels: the parser by itself, and whole meshes that pass
 * through streams or fixture files. Parser tests wrap a file's bytes in Parsed, which parses the
 * header at once; they then load an element and copy columns out of the loaded rows, in that
 * order. Mesh tests mostly build a file in memory, read it and compare the resulting arrays with
 * exact values. A load can return true and still leave the parser invalid, so tests of bad data
 * look at Valid() as well. Several tests hold the same data as text and as binary, which ties the
 * encodings to one result.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format_test_util.h"
#include "formats/format_router.h"
#include "formats/ply.h"
#include "formats/ply_parser.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

using namespace LMX;
using namespace formats_test;

namespace {

// A parser over text that stays alive with it (zero byte after the end).
struct Parsed {
    // The parser gets a pointer into bytes and still reads rows from it after the constructor has
    // run, so bytes must not change while the parser is in use. The size leaves out the
    // terminating zero. The outcome of ParseHeader is not kept here; tests ask Valid() for it.
    explicit Parsed(std::string text) : bytes(std::move(text)), parser(reinterpret_cast<const uint8_t*>(bytes.c_str()), bytes.size()) {
        parser.ParseHeader();
    }
    // Must stay declared before parser: members are initialised in declaration order, and the
    // parser's initialiser takes its pointer and size from this string.
    std::string bytes;
    PlyParser parser;
};

// Runs the full reader on text or binary bytes. The mesh is passed in as it is, so a test can fill
// it beforehand and see whether a failed read left it alone or emptied it.
bool ReadPlyText(const std::string& text, LMXMesh& mesh) {
    StreamHolder h;
    Fill(h, text);
    return ReadPLY(h, mesh);
}

// Each row is a complete header with the expected verdict. Spaces inside "1 . 0" are accepted but
// a bare "1" is not, a count of -1 is refused only once a property follows it, 12345678901 exceeds
// the 32-bit limit of 4294967295, and end_header needs a line end after it.
TEST(PlyParser, HeaderGrammar) {
    struct Case {
        const char* header;
        bool valid;
        PlyEncoding encoding;
    } cases[] = {
        {"ply\nformat ascii 1.0\nend_header\n", true, ePlyAscii},
        {"ply\ncomment a\nformat binary_little_endian 1.0\nobj_info b\ncomment c\nend_header\r\n", true,
         ePlyBinaryLittleEndian},
        {"ply\nformat binary_big_endian 1 . 0\nend_header\n", true, ePlyBinaryBigEndian},
        {"ply\nformat ascii 1\nend_header\n", false, ePlyAscii},
        {"ply\nformat utf8 1.0\nend_header\n", false, ePlyAscii},
        {"ply\nformat ascii 1.0\nelement vertex 2\nproperty floaty x\nend_header\n", false, ePlyAscii},
        {"ply\nformat ascii 1.0\nelement vertex -1\nproperty float x\nend_header\n", false, ePlyAscii},
        {"ply\nformat ascii 1.0\nelement vertex -1\nend_header\n", true, ePlyAscii},
        {"ply\nformat ascii 1.0\nelement vertex 12345678901\nend_header\n", false, ePlyAscii},
        {"plyx\nformat ascii 1.0\nend_header\n", false, ePlyAscii},
        {"ply\nformat ascii 1.0\nend_header", false, ePlyAscii},
    };
    for (const Case& c : cases) {
        Parsed p(c.header);
        EXPECT_EQ(p.parser.Valid(), c.valid) << c.header;
        // The encoding column of the table counts only for headers expected to be valid; for the
        // others it is not compared.
        if (c.valid) {
            EXPECT_EQ(p.parser.Encoding(), c.encoding) << c.header;
        }
    }
}

TEST(PlyParser, TypesAndFlattenedLayout) {
    Parsed p("ply\nformat ascii 1.0\nelement vertex 1\nproperty uint8 red\nproperty int8 x\nproperty float32 y\n"
             "property float64 z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n1 -2 3 4\n4 0 1 2 3\n");
    ASSERT_TRUE(p.parser.Valid());
    const auto& v = p.parser.Elements()[0];
    EXPECT_EQ(v.properties[0].type, ePlyUInt8);
    EXPECT_EQ(v.properties[1].type, ePlyInt8);
    EXPECT_EQ(v.properties[2].type, ePlyFloat32);
    EXPECT_EQ(v.properties[3].type, ePlyFloat64);
    // Columns are packed without padding: 1 + 1 + 4 + 8 = 14 bytes. Aligning the float or the
    // double would give a larger row.
    EXPECT_EQ(v.rowSize, 14u);

    // A reference, not a copy: flattening changes the parser's own definition, and the load
    // further down depends on the new layout.
    PlyElementDef& face = p.parser.Elements()[1];
    EXPECT_FALSE(face.isFixed);
    uint32_t items[3];
    // Replaces the list by four plain columns, a count and three items. The column numbers of the
    // items go to the array; the first is 1 because the count takes column 0.
    ASSERT_TRUE(face.FlattenList(0, 3, items));
    EXPECT_FALSE(face.FlattenList(0, 3, items));  // no list left
    ASSERT_EQ(face.properties.size(), 4u);
    EXPECT_EQ(face.properties[0].name, "vertex_indices_count");
    EXPECT_EQ(face.properties[3].name, "vertex_indices_2");
    // One byte of count plus three 4-byte items make 13, which puts the items at offsets 1, 5 and
    // 9.
    EXPECT_EQ(face.rowSize, 13u);
    EXPECT_EQ(face.properties[1].offset, 1u);
    EXPECT_EQ(face.properties[2].offset, 5u);
    EXPECT_EQ(face.properties[3].offset, 9u);
    EXPECT_EQ(items[0], 1u);

    // The text face line "4 0 1 2 3" read as three items: count 4, items 0 1 2.
    p.parser.AdvanceElement();
    // The vertex row has to be passed first, since rows are read in file order; without that step
    // the face would be read from "1 -2 3 4".
    ASSERT_TRUE(p.parser.LoadElementData(face));
    int32_t row[4];
    // Column 0 is the uchar count, widened to int32 on the way out; columns 1 to 3 are the items.
    // The last value of the text line, 3, has no column and is dropped, so row[3] is 2.
    const uint32_t all[4] = {0, 1, 2, 3};
    ASSERT_TRUE(p.parser.CopyProperties(all, 4, ePlyInt32, row));
    EXPECT_EQ(row[0], 4);
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[3], 2);
}

// Each token is the only value of a one-row element, so the verdict on the file is the verdict on
// that token. An exponent too large for a double, as in 1e400, gives infinity and is not an error.
TEST(PlyParser, TextNumbers) {
    struct Case {
        const char* token;
        bool ok;
        double value;
    } reals[] = {{"1", true, 1},          {"1.", true, 1},         {".5", true, 0.5},   {"-2.5e-3", true, -2.5e-3},
                 {"+3E2", true, 300},     {".", false, 0},         {"1.2.3", false, 0}, {"1.5f", false, 0},
                 {"nanx", false, 0},      {"0.1", true, 0.1},      {"1e400", true, INFINITY},
                 {"inf", true, INFINITY}, {"-Infinity", true, -INFINITY}, {"info", false, 0}, {"inf.5", false, 0},
                 // A number is its whole token.
                 {"0>2", false, 0},       {"3%", false, 0},        {"1.5:", false, 0},  {"inf>", false, 0}};
    for (const Case& c : reals) {
        Parsed p(std::string("ply\nformat ascii 1.0\nelement v 1\nproperty double a\nend_header\n") + c.token + "\n");
        ASSERT_TRUE(p.parser.Valid());
        const bool loaded = p.parser.LoadElementData(p.parser.Elements()[0]);
        // A bad token may show in the load's return value or only in Valid() afterwards, so
        // acceptance needs both.
        EXPECT_EQ(loaded && p.parser.Valid(), c.ok) << c.token;
        if (c.ok) {
            double out = 0;
            const uint32_t idx = 0;
            p.parser.CopyProperties(&idx, 1, ePlyFloat64, &out);
            // Exact comparison on purpose: 0.1 must parse to the same double the compiler makes of
            // the literal, not to a neighbour of it.
            EXPECT_EQ(out, c.value) << c.token;
        }
    }
    // NaN as C's printf writes it, with its sign and an optional payload.
    for (const char* token : {"nan", "-nan", "NaN", "nan(ind)", "-nan(0x8000)"}) {
        Parsed p(std::string("ply\nformat ascii 1.0\nelement v 1\nproperty float a\nend_header\n") + token + "\n");
        ASSERT_TRUE(p.parser.LoadElementData(p.parser.Elements()[0]) && p.parser.Valid()) << token;
        float out = 0;
        const uint32_t idx = 0;
        p.parser.CopyProperties(&idx, 1, ePlyFloat32, &out);
        // NaN compares unequal to itself, so an equality check would fail even for a correct
        // result.
        EXPECT_TRUE(std::isnan(out)) << token;
    }
    // Whole numbers for a uint column. Leading zeros do not count towards the size, so the 20
    // characters of 00000000001234567890 are fine, while 4294967296 is one above the largest
    // value. A fraction is accepted only if it is empty or zero: "3." and "3.00" pass, "3.5" does
    // not.
    struct IntCase {
        const char* token;
        bool ok;
        int64_t value;
    } ints[] = {{"0007", true, 7},   {"-12", true, -12},     {"12345678901", false, 0}, {"00000000001234567890", true, 1234567890},
                {"4294967295", true, 4294967295LL}, {"4294967296", false, 0}, {"7x", false, 0}, {"3.", true, 3},
                {"3.00", true, 3}, {"3.5", false, 0}, {"7>", false, 0}, {"2,", false, 0}};
    for (const IntCase& c : ints) {
        Parsed p(std::string("ply\nformat ascii 1.0\nelement v 1\nproperty uint a\nend_header\n") + c.token + "\n");
        const bool loaded = p.parser.LoadElementData(p.parser.Elements()[0]);
        EXPECT_EQ(loaded && p.parser.Valid(), c.ok) << c.token;
        if (c.ok) {
            uint32_t out = 0;
            const uint32_t idx = 0;
            p.parser.CopyProperties(&idx, 1, ePlyUInt32, &out);
            // A negative token is accepted for an unsigned column and wraps: -12 is expected as
            // 4294967284.
            EXPECT_EQ(out, static_cast<uint32_t>(c.value)) << c.token;
        }
    }
}

TEST(PlyParser, BigEndianAndConversions) {
    std::string bytes = "ply\nformat binary_big_endian 1.0\nelement v 1\nproperty int a\nproperty double b\n"
                        "property float c\nend_header\n";
    // The explicit length is needed because the literal starts with zero bytes and would otherwise
    // end at the first one. Read big-endian, 00 00 01 02 is 258.
    bytes += std::string("\x00\x00\x01\x02", 4);
    double d = -1234.5;
    uint64_t bits;
    // Swapping the bits turns a little-endian host's value into file order. The work is done on an
    // integer copy, as a double holding swapped bytes is not a meaningful number.
    std::memcpy(&bits, &d, 8);
    bits = __builtin_bswap64(bits);
    bytes += Bytes(bits);
    float f = 0.9f;
    uint32_t fb;
    std::memcpy(&fb, &f, 4);
    bytes += Bytes(__builtin_bswap32(fb));
    Parsed p(bytes);
    ASSERT_TRUE(p.parser.LoadElementData(p.parser.Elements()[0]));
    uint32_t a = 0;
    const uint32_t ia = 0, ib = 1, ic = 2;
    ASSERT_TRUE(p.parser.CopyProperties(&ia, 1, ePlyUInt32, &a));  // same bytes, no conversion
    EXPECT_EQ(a, 258u);
    double b = 0;
    ASSERT_TRUE(p.parser.CopyProperties(&ib, 1, ePlyFloat64, &b));
    EXPECT_EQ(b, -1234.5);
    // Starts at 7 so that the expected 0 proves the value was written: 0.9 becomes 0, where
    // rounding would give 1.
    uint8_t c = 7;
    ASSERT_TRUE(p.parser.CopyProperties(&ic, 1, ePlyUInt8, &c));
    EXPECT_EQ(c, 0);  // floats truncate toward zero
    int16_t s = 0;
    ASSERT_TRUE(p.parser.CopyProperties(&ib, 1, ePlyInt16, &s));
    // Rounding down would give -1235; truncation toward zero gives -1234.
    EXPECT_EQ(s, -1234);
    const uint32_t bad = 5;
    // The element has columns 0 to 2, so column 5 is refused; the next call shows that asking for
    // no columns at all is refused too.
    EXPECT_FALSE(p.parser.CopyProperties(&bad, 1, ePlyFloat32, &b));
    EXPECT_FALSE(p.parser.CopyProperties(&ia, 0, ePlyFloat32, &b));
}

TEST(PlyParser, CountsAreCheckedBeforeSizing) {
    // A header that announces four billion rows over a few bytes sizes nothing and fails.
    for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        Parsed p(std::string("ply\nformat ") + format +
                 " 1.0\nelement vertex 4000000000\nproperty double x\nproperty list uint int l\nend_header\n1 2 3\n");
        // 4000000000 still fits in 32 bits, so the header alone is valid. Only the load can
        // compare the count with the few bytes that follow.
        ASSERT_TRUE(p.parser.Valid());
        EXPECT_FALSE(p.parser.LoadElementData(p.parser.Elements()[0])) << format;
        EXPECT_FALSE(p.parser.Valid());
    }
    // A binary list count larger than the bytes left fails the load without allocating it.
    std::string bytes = "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list uint int l\nend_header\n";
    // The list claims 4294967280 items but only one 4-byte item follows.
    bytes += Bytes(uint32_t(0xFFFFFFF0u)) + Bytes(int32_t(1));
    Parsed q(bytes);
    // The load reports true although its only list broke off; the failure shows in Valid(). The
    // row stays recorded with length 0, so the lengths still match the number of rows.
    EXPECT_TRUE(q.parser.LoadElementData(q.parser.Elements()[0]));
    EXPECT_FALSE(q.parser.Valid());
    EXPECT_EQ(q.parser.Elements()[0].properties[0].listLengths, std::vector<uint32_t>{0});
}

TEST(Ply, BinaryRoundTripKeepsEveryArray) {
    const LMXMesh mesh = FullQuad();
    StreamHolder h;
    h.OpenMemory();
    ASSERT_TRUE(WritePLY(h, mesh));
    // Writing and reading share one stream, so the read position is set to the start before the
    // file is read back.
    h.InputStream()->seekg(0);
    LMXMesh back;
    ASSERT_TRUE(ReadPLY(h, back));
    EXPECT_EQ(back.vertices, mesh.vertices);
    EXPECT_EQ(back.normals, mesh.normals);
    EXPECT_EQ(back.texcoords, mesh.texcoords);
    EXPECT_EQ(back.faces, mesh.faces);
    // Colours are not compared as whole arrays because byte 0 comes back as 0 whatever it was
    // before; the other three bytes must survive.
    ASSERT_EQ(back.colours.size(), 4u);
    EXPECT_EQ(back.colours[3], (Color4{0, 255, 0, 128}));  // byte 0 is not stored
}

TEST(Ply, MoreFacesThanVerticesRoundTrip) {
    // A closed mesh has about twice as many faces as vertices: the face records need more room
    // than the vertex records.
    LMXMesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The last four faces reuse corner sets of earlier ones in another order, so a writer or
    // reader that merged or reordered faces would fail the comparison.
    mesh.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 1, 2}, {1, 3, 2}, {3, 0, 2}, {2, 1, 0}};
    StreamHolder h;
    h.OpenMemory();
    ASSERT_TRUE(WritePLY(h, mesh));
    h.InputStream()->seekg(0);
    LMXMesh back;
    ASSERT_TRUE(ReadPLY(h, back));
    EXPECT_EQ(back.vertices, mesh.vertices);
    EXPECT_EQ(back.faces, mesh.faces);
}

TEST(Ply, WriterHeaderAndSizes) {
    LMXMesh mesh;
    mesh.vertices = {{1, 2, 3}, {4, 5, 6}};
    // One normal for two vertices cannot be matched up, so the expected header has no nx, ny or
    // nz. It has no face element either, as the mesh has no faces.
    mesh.normals = {{0, 0, 1}};  // not one per vertex: left out
    StreamHolder h;
    h.OpenMemory();
    ASSERT_TRUE(WritePLY(h, mesh));
    const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\n"
                               "property float y\nproperty float z\nend_header\n";
    const std::string out = Contents(h);
    // The data after the header is two vertices of three 4-byte floats, 24 bytes, with nothing
    // between or after them.
    ASSERT_EQ(out.size(), header.size() + 24);
    EXPECT_EQ(out.substr(0, header.size()), header);

    LMXMesh empty;
    // A mesh without vertices is refused, and so is a holder on which no stream was opened.
    EXPECT_FALSE(WritePLY(h, empty));
    StreamHolder closed;
    EXPECT_FALSE(WritePLY(closed, mesh));
}

TEST(Ply, TextColoursFacesAndComputedNormals) {
    LMXMesh mesh;
    // The reader has to step over the edge element and a comment line among the rows to reach the
    // face. Were the edge row not consumed, "0 1" would be taken for the face.
    ASSERT_TRUE(ReadPlyText("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                            "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                            "element edge 1\nproperty int a\nproperty int b\n"
                            "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                            "0 0 0 1 2 3\n1 0 0 4 5 6\n0 1 0 7 8 9\ncomment between rows\n0 1\n3 0 1 2\n",
                            mesh));
    ASSERT_EQ(mesh.vertices.size(), 3u);
    // The file's red, green and blue go to bytes 1 to 3; byte 0 is 0.
    EXPECT_EQ(mesh.colours[2], (Color4{0, 7, 8, 9}));
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.faces[0], (Face{0, 1, 2}));
    ASSERT_EQ(mesh.normals.size(), 3u);
    // The file has no normals, so they are computed from the face. Its corners run
    // counter-clockwise in the xy plane, which gives +z.
    EXPECT_NEAR(mesh.normals[0].z, 1.0f, 1e-6f);
}

// Line ends as tools write them: LF, CRLF, a carriage return alone, and CRLF converted once more
// ("\r\r\n"), which ends one row; a row never takes the next row's values.
TEST(Ply, TextRowsEndAsToolsWriteThem) {
    for (const char* end : {"\n", "\r\n", "\r", "\r\r\n", " \r\r\n"}) {
        // PrintToString writes control characters as escapes, so a failure names the line end
        // instead of printing it raw.
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        const std::string e = end;
        LMXMesh mesh;
        // The header uses the same line end as the rows, so both the header scan and the row scan
        // are tested.
        ASSERT_TRUE(ReadPlyText("ply" + e + "format ascii 1.0" + e + "element vertex 3" + e + "property float x" + e +
                                    "property float y" + e + "property float z" + e + "element face 1" + e +
                                    "property list uchar int vertex_indices" + e + "end_header" + e + "0 0 0" + e +
                                    "1 0 0" + e + "0 1 0" + e + "3 0 1 2" + e,
                                mesh));
        ASSERT_EQ(mesh.vertices.size(), 3u);
        // These two coordinates are the only non-zero ones; a value lost or taken from a
        // neighbouring row would shift them to another place.
        EXPECT_EQ(mesh.vertices[1].x, 1.0f);
        EXPECT_EQ(mesh.vertices[2].y, 1.0f);
        ASSERT_EQ(mesh.faces.size(), 1u);
        EXPECT_EQ(mesh.faces[0], (Face{0, 1, 2}));
    }
    // A row short of a value is refused rather than completed from the next line.
    LMXMesh mesh;
    // The first row lacks its z. If a carriage return counted as a mere blank, the 1 of the next
    // row would fill the gap.
    EXPECT_FALSE(ReadPlyText("ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                             "property float z\nend_header\n0 0\r1 1 1\r",
                             mesh));
}

TEST(Ply, PointCloudsAndFloatColours) {
    LMXMesh mesh;
    ASSERT_TRUE(ReadPlyText("ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                            "property float red\nproperty float green\nproperty float blue\nproperty float s\nproperty float t\n"
                            "end_header\n0 0 0 0.5 1.0 0.99 0.25 0.5\n1 1 1 0 0 0 1 1\n",
                            mesh));
    EXPECT_TRUE(mesh.faces.empty());
    EXPECT_TRUE(mesh.normals.empty());  // no faces: nothing computed
    // Float colours are truncated to bytes without scaling: 0.5, 1.0 and 0.99 give 0, 1 and 0.
    EXPECT_EQ(mesh.colours[0], (Color4{0, 0, 1, 0}));
    // Columns named s and t are read as texture coordinates.
    EXPECT_EQ(mesh.texcoords[0], (Vec2{0.25f, 0.5f}));
}

TEST(Ply, AnEmptyFaceElementReadsAsACloudInEveryEncoding) {
    // Point-cloud writers often declare a face element of no rows; here its corner list follows
    // another property (the big-endian fixture, found by fuzzing, holds the same cloud).
    const std::string head = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                             "element face 0\nproperty ushort flags\nproperty list uchar int vertex_indices\nend_header\n";
    // Two points as raw floats, 24 bytes. With no face rows declared, the binary file ends right
    // after them.
    const float xyz[6] = {0, 0, 0, 1, 2, 3};
    std::string little = "ply\nformat binary_little_endian 1.0\n" + head;
    little.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
    const std::string big = ReadFileBytes(kelvane::test::FixturePath("formats/empty_face_element.ply"));
    // The fixture is a complete file with its own header, so it is used as read, while the other
    // two share the header text above.
    for (const std::string& file : {"ply\nformat ascii 1.0\n" + head + "0 0 0\n1 2 3\n", little, big}) {
        LMXMesh mesh;
        ASSERT_TRUE(ReadPlyText(file, mesh));
        ASSERT_EQ(mesh.vertices.size(), 2u);
        EXPECT_EQ(mesh.vertices[1], (Vec3{1, 2, 3}));
        EXPECT_TRUE(mesh.faces.empty());
    }
}

TEST(Ply, PolygonsBecomeFansInEveryEncoding) {
    // A quad and a triangle; in binary the fixed three-corner layout would misread every row after the quad.
    const std::string head = "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                             "element face 2\nproperty list uchar uint vertex_indices\nend_header\n";
    std::string ascii = "ply\nformat ascii 1.0\n" + head + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 2 0\n4 0 1 2 3\n3 1 4 2\n";
    std::string binary = "ply\nformat binary_little_endian 1.0\n" + head;
    const float xyz[15] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 0};
    binary.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
    // The quad's row takes 1 + 4 * 4 = 17 bytes and the triangle's 1 + 3 * 4 = 13, so the second
    // row can be found only by using the first one's count.
    binary += '\x04';
    for (uint32_t i : {0u, 1u, 2u, 3u}) binary += Bytes(i);
    binary += '\x03';
    for (uint32_t i : {1u, 4u, 2u}) binary += Bytes(i);
    for (const std::string& file : {ascii, binary}) {
        LMXMesh mesh;
        ASSERT_TRUE(ReadPlyText(file, mesh));
        // A fan from the first corner turns 0 1 2 3 into 0 1 2 and 0 2 3; with the triangle left
        // as it is, that makes three faces in file order.
        ASSERT_EQ(mesh.faces.size(), 3u);
        EXPECT_EQ(mesh.faces[0], (Face{0, 1, 2}));
        EXPECT_EQ(mesh.faces[1], (Face{0, 2, 3}));
        EXPECT_EQ(mesh.faces[2], (Face{1, 4, 2}));
    }
}

TEST(Ply, PerFaceTexcoordsStayInsideTheVertexArray) {
    LMXMesh mesh;
    ASSERT_TRUE(ReadPlyText("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                            "property float u\nproperty float v\n"
                            "element face 2\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n"
                            "end_header\n0 0 0 9 9\n1 0 0 9 9\n0 1 0 9 9\n3 0 1 2 6 0.1 0.2 0.3 0.4 0.5 0.6\n"
                            "3 2 1 0 6 0.7 0.8 0.9 1.0 0.0 0.25\n",
                            mesh));
    // Six corners carry coordinates but the array stays at one per vertex, and the 9 9 pairs of
    // the vertices are replaced. The second face lists its corners as 2 1 0, so its first pair
    // goes to vertex 2 and its last, 0.0 0.25, to vertex 0.
    ASSERT_EQ(mesh.texcoords.size(), 3u);
    EXPECT_EQ(mesh.texcoords[0], (Vec2{0.0f, 0.25f}));  // the last corner written wins
    EXPECT_EQ(mesh.texcoords[2], (Vec2{0.7f, 0.8f}));
}

TEST(Ply, DamagedFilesGiveFalseOrDropWhatIsBroken) {
    LMXMesh mesh;
    // A marker vertex that occurs in none of the files. If it is still there after a failure, the
    // mesh was not touched, which is the rule when the header itself does not parse.
    mesh.vertices = {{9, 9, 9}};
    EXPECT_FALSE(ReadPlyText("ply\nformat ascii 1.0\nelement vertex 1\n", mesh));
    EXPECT_EQ(mesh.vertices.size(), 1u);  // untouched
    EXPECT_FALSE(ReadPlyText("", mesh));

    // Faces that name missing vertices are dropped; the good ones stay.
    ASSERT_TRUE(ReadPlyText("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                            "element face 3\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n"
                            "3 0 1 2\n3 0 1 3\n3 -1 1 2\n",
                            mesh));
    // Vertex numbers run from 0 to 2, so 3 is just past the end and -1 just before the start. Such
    // a face is dropped without failing the file.
    EXPECT_EQ(mesh.faces.size(), 1u);

    // Files that break off or hold a damaged number are refused whole: no partial mesh, whichever
    // element is broken and whichever encoding.
    const std::string head = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                             "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string text = "ply\nformat ascii 1.0\n" + head;
    const std::string binary = "ply\nformat binary_little_endian 1.0\n" + head;
    std::string rows;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) rows += Bytes(v);
    // The binary vertex data is 36 bytes. Cutting it to 20 ends inside the second vertex, and the
    // last case ends after one of three corners.
    const struct {
        const char* what;
        std::string file;
    } damaged[] = {
        {"text number", text + "0 0 0\n1 0x1 0\n0 1 0\n3 0 1 2\n"},
        {"text letters", text + "0 0 0\n1 abc 0\n0 1 0\n3 0 1 2\n"},
        {"text number ending a row in part", text + "0 0 0\n1 0 0>2\n0 1 0\n3 0 1 2\n"},
        {"text face index in part", text + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2.5\n"},
        {"text cut before the faces", text + "0 0 0\n1 0 0\n0 1 0\n"},
        {"text face index", text + "0 0 0\n1 0 0\n0 1 0\n3 0 one 2\n"},
        {"binary cut in the vertices", binary + rows.substr(0, 20)},
        {"binary cut before the faces", binary + rows},
        {"binary cut in a face", binary + rows + "\x03" + Bytes(int32_t(0))},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        // Put back for each case, because the read before it emptied the mesh; otherwise the
        // checks for emptiness would hold without the reader doing anything.
        mesh.vertices = {{9, 9, 9}};
        EXPECT_FALSE(ReadPlyText(d.file, mesh));
        EXPECT_TRUE(mesh.vertices.empty());
        EXPECT_TRUE(mesh.faces.empty());
    }
    // The same files whole read as the triangle.
    for (const std::string& whole : {text + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
                                     binary + rows + "\x03" + Bytes(int32_t(0)) + Bytes(int32_t(1)) + Bytes(int32_t(2))}) {
        ASSERT_TRUE(ReadPlyText(whole, mesh));
        EXPECT_EQ(mesh.vertices.size(), 3u);
        EXPECT_EQ(mesh.faces.size(), 1u);
    }
    // A header without data rows is not damaged: it holds no vertex.
    ASSERT_TRUE(ReadPlyText("ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
                            "property float z\nend_header\n",
                            mesh));
    // The mesh still held the triangle of the previous read, so this also shows that a successful
    // read of no vertices clears old contents.
    EXPECT_TRUE(mesh.vertices.empty());
}

// Binary little-endian files of the common layout take a block-wise path of their own: it must read
// exactly what the general parser reads from the same data written as text, across several blocks,
// with skipped properties between the ones it keeps and a face that names a missing vertex.
TEST(Ply, BinaryFastPathReadsWhatTheGeneralParserReads) {
    // A vertex row is 7 * 4 + 4 = 32 bytes, so the vertices alone take 9.6 million bytes.
    const uint32_t n = 300000;
    const std::string head = "element vertex " + std::to_string(n) +
                             "\nproperty float x\nproperty float y\nproperty float z\nproperty float intensity\n"
                             "property float nx\nproperty float ny\nproperty float nz\n"
                             "property uchar r\nproperty uchar g\nproperty uchar b\nproperty uchar alpha\n"
                             "element face " + std::to_string(n - 2) + "\nproperty list uchar int vertex_indices\nend_header\n";
    std::string text = "ply\nformat ascii 1.0\n" + head;
    std::string binary = "ply\nformat binary_little_endian 1.0\n" + head;
    // to_chars writes the shortest text that parses back to the same float, which the exact
    // comparisons below rely on. It adds no terminating zero, so the string is built from the
    // returned end pointer.
    auto number = [](float v) {
        char buf[32];
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    };
    for (uint32_t i = 0; i < n; ++i) {
        // The fourth value is the intensity column, which sits between position and normal and
        // must be skipped without shifting what follows. The alpha byte after the colours is
        // skipped as well.
        const float row[7] = {i * 0.001f, std::sin(i * 0.01f), 1.0f / (1 + i), 7.5f, 0.0f, 0.6f, 0.8f};
        const uint8_t rgba[4] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i * 7), 255};
        for (float v : row) text += number(v) + ' ';
        text += std::to_string(rgba[0]) + ' ' + std::to_string(rgba[1]) + ' ' + std::to_string(rgba[2]) + " 255\n";
        binary.append(reinterpret_cast<const char*>(row), sizeof row);
        binary.append(reinterpret_cast<const char*>(rgba), sizeof rgba);
    }
    for (uint32_t i = 0; i + 2 < n; ++i) {
        // Face 17 names vertex 300000 while the last one is 299999, so this face alone must be
        // dropped, in both encodings.
        const int32_t corners[3] = {int32_t(i), int32_t(i + 1), int32_t(i == 17 ? n : i + 2)};
        text += "3 " + std::to_string(corners[0]) + ' ' + std::to_string(corners[1]) + ' ' + std::to_string(corners[2]) + '\n';
        binary += '\x03';
        binary.append(reinterpret_cast<const char*>(corners), sizeof corners);
    }
    LMXMesh fromText, fromBinary;
    ASSERT_TRUE(ReadPlyText(text, fromText));
    ASSERT_TRUE(ReadPlyText(binary, fromBinary));
    ASSERT_EQ(fromBinary.vertices.size(), n);
    EXPECT_EQ(fromBinary.vertices, fromText.vertices);
    EXPECT_EQ(fromBinary.normals, fromText.normals);
    EXPECT_EQ(fromBinary.colours, fromText.colours);
    EXPECT_EQ(fromBinary.faces.size(), n - 3);  // the face naming vertex n is dropped
    EXPECT_EQ(fromBinary.faces, fromText.faces);
    // For i = 300 the low byte is 44, 300 >> 8 is 1, and 2100 reduced to a byte is 52. Byte 0 is 0
    // although the file's alpha is 255.
    EXPECT_EQ(fromBinary.colours[300], (Color4{0, 44, 1, 52}));
}

// An element of lists only stores no row bytes: a row that breaks off must not touch them.
TEST(PlyParser, ListOnlyElementThatBreaksOff) {
    for (const char* format : {"ascii", "binary_little_endian"}) {
        SCOPED_TRACE(format);
        std::string bytes = std::string("ply\nformat ") + format +
                            " 1.0\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n";
        // The first row is whole in both encodings. The second breaks at a word in the text and
        // right after its count byte in the binary file.
        bytes += format == std::string("ascii") ? std::string("3 0 1 2\n3 0 x 2\n")
                                                 : "\x03" + Bytes(int32_t(0)) + Bytes(int32_t(1)) + Bytes(int32_t(2)) + "\x03";
        Parsed p(bytes);
        ASSERT_TRUE(p.parser.LoadElementData(p.parser.Elements()[0]));
        EXPECT_FALSE(p.parser.Valid());
        // The whole row keeps its length 3 and the broken one is recorded as empty, so there is
        // still one length per row.
        EXPECT_EQ(p.parser.Elements()[0].properties[0].listLengths, (std::vector<uint32_t>{3, 0}));
    }
}

// The parameter is a fixture's file name; the test body runs once for each name listed in the
// instantiation below.
class PlyFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(PlyFixtures, PyramidOfOtherTools) {
    LMXMesh mesh;
    // Goes through ReadMeshFile with a path rather than ReadPLY, so the choice of reader for the
    // file is covered too.
    ASSERT_TRUE(ReadMeshFile(kelvane::test::FixturePath(std::string("formats/") + GetParam()), mesh));
    ASSERT_EQ(mesh.vertices.size(), 5u);
    ASSERT_EQ(mesh.faces.size(), 6u);
    // Vertex order of the writers: assimp keeps Open3D's.
    EXPECT_EQ(mesh.vertices[4], (Vec3{1, 1, 1.5f}));
    EXPECT_EQ(mesh.faces[0], (Face{0, 2, 1}));
    EXPECT_EQ(mesh.faces[5], (Face{3, 0, 4}));
    // VTK's writer leaves the normals out: they are computed from the faces.
    ASSERT_EQ(mesh.normals.size(), 5u);
    // True for names that do not start with "vtk". Only those files bring the normal checked here;
    // a computed one need not equal it.
    if (std::string(GetParam()).rfind("vtk", 0) != 0) {
        EXPECT_EQ(mesh.normals[1], (Vec3{1, 0, 0}));
    }
    EXPECT_EQ(mesh.colours[3], (Color4{0, 51, 102, 153}));
    EXPECT_EQ(mesh.colours[4], (Color4{0, 255, 255, 255}));
}

// The list covers text, little-endian and big-endian files, and each must give the same positions,
// faces and colours.
INSTANTIATE_TEST_SUITE_P(Writers, PlyFixtures,
                         ::testing::Values("open3d_pyramid_ascii.ply", "open3d_pyramid_binary.ply",
                                           "assimp_pyramid_ascii.ply", "vtk_pyramid_big_endian.ply"));

TEST(Ply, Open3DPointClouds) {
    for (const char* name : {"open3d_points_binary.ply", "open3d_points_ascii.ply"}) {
        LMXMesh mesh;
        ASSERT_TRUE(ReadMeshFile(kelvane::test::FixturePath(std::string("formats/") + name), mesh)) << name;
        ASSERT_EQ(mesh.vertices.size(), 4u);
        EXPECT_TRUE(mesh.faces.empty());
        EXPECT_EQ(mesh.vertices[3], (Vec3{1.5f, -0.75f, 4}));
        // A cloud has no faces to compute normals from, so this one must come from the file.
        EXPECT_EQ(mesh.normals[1], (Vec3{0, 0, 1}));
        EXPECT_EQ(mesh.colours[3], (Color4{0, 30, 60, 90}));
    }
}

}  // namespace
