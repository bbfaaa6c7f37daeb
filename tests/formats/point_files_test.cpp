// Plain point lists, OBC, PTS, LXS and transform files.
#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format_test_util.h"
#include "formats/ascii_points.h"
#include "formats/format_router.h"
#include "formats/lxs.h"
#include "formats/obj.h"
#include "formats/ply.h"
#include "formats/stl.h"
#include "formats/text_lines.h"
#include "formats/transform_file.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

using namespace LMX;
using namespace formats_test;

namespace {

class TextPointFiles : public LoggedTest {};

size_t PointsOf(const std::string& text, const std::string& separators, LMXMesh* out = nullptr) {
    StreamHolder h;
    Fill(h, text);
    LMXMesh mesh;
    ReadAsciiPoints(h, mesh, separators);
    if (out) *out = mesh;
    return mesh.vertices.size();
}

TEST(AsciiPoints, SeparatorsAndTokenCounts) {
    struct Case {
        const char* line;
        const char* separators;
        size_t points;
    } cases[] = {
        {"1 2 3\n", " ,", 1},       {"1,2,3\n", " ,", 1},       {"1;2;3\n", " ,", 0},   {"1\t2\t3\n", " ,", 0},
        {"1, 2, 3\n", ",", 1},      {"1 2 3\n", ",", 0},        {"1 2 3 \r\n", " ,", 1}, {"1 2 3\r\n", " ,", 1},
        {"# 1 2 3\n\n1 2 3", " ,", 1}, {"1 2 3 4\n", " ,", 0},  {"1e2 .5 -0\n", " ,", 1},
        // A value is never taken from another's place: decimal commas and empty values leave the
        // line out; a comma after the last value shifts nothing.
        {"0,25 0,50 0,75\n", " ,", 0}, {"0,5 1 2 3 4\n", " ,", 0}, {"1,2,3 4,5,6\n", " ,", 1},
        {"0,25;0,50;0,75\n", ",", 0}, {"1.0,,2.0,3.0\n", ",", 0},   {",1,2,3\n", ",", 0},      {"1 , ,2 3\n", " ,", 0}, {"1,2,3,\n", ",", 1},
        {"\xEF\xBB\xBF" "1 2 3\r\n\r\n \t\r\n", " ,", 1},
        // A header naming the columns: lines hold as many values; one naming x y z alone, as
        // many as without it.
        {"x,y,z,i\n1,2,3,4\n1,2,3\n", ",", 1}, {"//X Y Z\n1 2 3 0 0 1\n", " ,", 1}, {"z,y,x\n1,2,3\n", ",", 1},
        {"x,y,z\nx,y,z\n1,2,3\n", ",", 1}, {"x,y,z,x\n1,2,3,4\n", ",", 0}, {"a,b,c\n1,2,3\n", ",", 1},
        {"// x y z of each point\n1 2 3\n4 5 6 7\n", " ,", 1},  // no header: its first line does not follow it
    };
    for (const Case& c : cases) EXPECT_EQ(PointsOf(c.line, c.separators), c.points) << c.line;
}

TEST(AsciiPoints, NormalsLongLinesAndBadNumbers) {
    LMXMesh mesh;
    // Normals given on some lines only are left out for every point.
    ASSERT_EQ(PointsOf("1 2 3\n4 5 6 0 0 1\n7 8 9\n", " ,", &mesh), 3u);
    EXPECT_TRUE(mesh.normals.empty());
    ASSERT_EQ(PointsOf("1 2 3 1 0 0\n4 5 6 0 0 1\n", " ,", &mesh), 2u);
    EXPECT_EQ(mesh.normals, (std::vector<Vec3>{{1, 0, 0}, {0, 0, 1}}));
    // Columns are read where their header names them.
    ASSERT_EQ(PointsOf("\"i\",\"nz\",\"z\",\"ny\",\"y\",\"nx\",\"x\"\n9,1,3,0,2,0,1\n", ",", &mesh), 1u);
    EXPECT_EQ(mesh.vertices[0], (Vec3{1, 2, 3}));
    EXPECT_EQ(mesh.normals, (std::vector<Vec3>{{0, 0, 1}}));
    // A line far longer than any buffer is read (and skipped by its token count), not looped on.
    EXPECT_EQ(PointsOf(std::string(100000, '1') + " 2 3 4\n1 2 3\n" + std::string(5000, ' ') + "4 5 6\n", " ,"), 2u);
    // A line with a value that is not a number as a whole is left out; a file of only such lines
    // holds no point.
    ASSERT_EQ(PointsOf("1 2 3\n1 x 3\n4 5 6.5mm\n", " ,", &mesh), 1u);
    EXPECT_EQ(mesh.vertices[0], (Vec3{1, 2, 3}));
    StreamHolder h;
    Fill(h, "x y z\n");
    EXPECT_FALSE(ReadAsciiPoints(h, mesh = LMXMesh{}, " ,"));
    EXPECT_EQ(PointsOf("", " ,"), 0u);
}

// Numbers as the standard float conversion reads them, in every locale: beyond the float range
// they are infinite (the import's check of coordinates then names them), below it 0 or subnormal.
TEST(AsciiPoints, NumbersBeyondTheFloatRangeAreInfinite) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* token;
        float value;
    } cases[] = {
        {"1e39", inf},        {"-1e39", -inf},    {"1e400", inf},         {"-1e99999", -inf},
        {"100000e-4", 10.0f}, {"1e-400", 0.0f},   {"-0.0001e-400", -0.0f}, {"0.000e999", 0.0f},
        {"3.4028235e38", std::numeric_limits<float>::max()},  // the largest float as printed
        {"3.40282357e38", inf},                                // past the half step above it
        {"1e-45", std::numeric_limits<float>::denorm_min()},   {" 2.5\r", 2.5f},
        // Exponents near the integer limits (the digits' count added to them must not overflow).
        {"9223372036854775792e9223372036854775792", inf}, {"10e9223372036854775807", inf},
        {"1e-9223372036854775808", 0.0f}, {"0.0001e99999999999999999999", inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        float value = 7;
        ASSERT_TRUE(TokenToFloat(c.token, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
    float value = 0;
    EXPECT_TRUE(TokenToFloat("-nan", value) && std::isnan(value));
    // A token is a number only when all of it converts.
    for (const char* token : {"", "x", "+-1", "e5", ".", "2.5mm", "0>2", "3abc", "0.:", "1e", "1 2", "nanx"})
        EXPECT_FALSE(TokenToFloat(token, value)) << token;
    int integer = 0;
    EXPECT_TRUE(TokenToInt(" -42\r", integer));
    EXPECT_EQ(integer, -42);
    // One rule for integers in every text reader: a whole number may be written with a point and zeros.
    for (const char* token : {"17.0", "17.", "+17.000", "17\t"}) {
        EXPECT_TRUE(TokenToInt(token, integer) && integer == 17) << token;
    }
    for (const char* token : {"", "10.5", "7x", "+-1", "2147483648", "0x10", ".0", "1e1", "1.0.0", "-.0", "17.0x"})
        EXPECT_FALSE(TokenToInt(token, integer)) << token;
}

TEST(AsciiPoints, WriterAndRouterRows) {
    kelvane::test::TempDir dir;
    LMXMesh mesh;
    mesh.vertices = {{1.5f, -2, 0.125f}, {3, 4, 5}};
    mesh.normals = {{0, 0, 1}, {0, 1, 0}};
    ASSERT_TRUE(WriteMeshFile(dir.file("model.asc"), mesh));
    EXPECT_EQ(ReadFileBytes(dir.file("model.asc")), "1.500000,-2.000000,0.125000\n3.000000,4.000000,5.000000\n");
    LMXMesh back;
    ASSERT_TRUE(ReadMeshFile(dir.file("model.asc"), back));
    EXPECT_EQ(back.vertices, mesh.vertices);
    EXPECT_FALSE(WriteMeshFile(dir.file("points.txt"), mesh));
    EXPECT_FALSE(std::filesystem::exists(dir.file("points.txt")));
    WriteFileBytes(dir.file("points.txt"), "1 2 3\n");
    EXPECT_TRUE(ReadMeshFile(dir.file("points.txt"), back));
}

TEST(Obc, FieldTests) {
    auto line = [](int id, int field7) {
        return std::to_string(id) + " 1.5 2.5 3.5 0 0 0 " + std::to_string(field7) + " 0 0 0\n";
    };
    StreamHolder h;
    LMXMesh mesh;
    Fill(h, line(999, 5) + line(1000, 5) + line(2000, 2) + line(3000, 3) + "1000 1 2 3 4 5 6 7 8 9\n" +
                "1000;1;2;3;0;0;0;9;0;0;0;0\n" + "1000,x,2,3,0,0,0,9,0,0,0\n");
    ASSERT_TRUE(ReadOBC(h, mesh, false, 2));
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[0], (Vec3{1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(mesh.vertices[2], (Vec3{0, 2, 3}));  // what does not convert is 0
    Fill(h, line(5, 5));
    mesh.vertices.clear();
    EXPECT_TRUE(ReadOBC(h, mesh, true, 2));
    Fill(h, "\n");
    EXPECT_FALSE(ReadOBC(h, mesh = LMXMesh{}, false, 2));
}

TEST(Pts, CountLineColoursAndMixedLines) {
    StreamHolder h;
    LMXMesh mesh;
    Fill(h, "\n2\n1 2 3 0 10 20 30\n4 5 6 7\n7 8 9 1 266 -1 5 extra\n");
    ASSERT_TRUE(ReadPTS(h, mesh));
    ASSERT_EQ(mesh.vertices.size(), 2u);
    EXPECT_EQ(mesh.vertices[1], (Vec3{4, 5, 6}));  // x y z intensity
    EXPECT_TRUE(mesh.colours.empty());              // given for one point only
    mesh = {};
    // Colour values outside a byte's range leave the file's colours out, the points kept.
    Fill(h, "2\n1 2 3 0 10 20 30\n4 5 6 1 266 -1 5\n");
    ASSERT_TRUE(ReadPTS(h, mesh));
    EXPECT_EQ(mesh.vertices.size(), 2u);
    EXPECT_TRUE(mesh.colours.empty());
    mesh = {};
    Fill(h, "2.0\n1 2 3 0 10 20.0 30\n4 5 6 1 255.0 0 5\n");
    ASSERT_TRUE(ReadPTS(h, mesh));
    EXPECT_EQ(mesh.colours, (std::vector<Color4>{{255, 10, 20, 30}, {255, 255, 0, 5}}));

    mesh = {};
    Fill(h, "1 2 3\n4 5 6\n");  // no count line: a first line of three values or more is a point
    ASSERT_TRUE(ReadPTS(h, mesh));
    EXPECT_EQ(mesh.vertices.size(), 2u);
    // Counts the stream cannot hold reserve nothing; counts that do not convert fail.
    mesh = {};
    Fill(h, "2000000000\n1 2 3\n");
    ASSERT_TRUE(ReadPTS(h, mesh));
    EXPECT_LT(mesh.vertices.capacity(), 100u);
    Fill(h, "-5\n1 2 3\n");
    EXPECT_TRUE(ReadPTS(h, mesh = LMXMesh{}));
    for (const char* text : {"x\n1 2 3\n", "2.5\n1 2 3\n", "2\n1 2 x\n1 2 3 4 5\n"}) {
        Fill(h, text);
        EXPECT_FALSE(ReadPTS(h, mesh = LMXMesh{})) << text;
    }
    Fill(h, "");
    EXPECT_TRUE(ReadPTS(h, mesh = LMXMesh{}));
    EXPECT_TRUE(mesh.vertices.empty());
}

TEST(Pts, WriterNeverReadsPastTheColours) {
    LMXMesh mesh;
    mesh.vertices = {{1, 2, 3}, {4, 5, 6}};
    mesh.colours = {{255, 1, 2, 3}, {255, 4, 5, 6}};
    StreamHolder h;
    h.OpenMemory();
    ASSERT_TRUE(WritePTS(h, mesh));
    EXPECT_EQ(Contents(h), "2\n1.000000 2.000000 3.000000 255 1 2 3\n4.000000 5.000000 6.000000 255 4 5 6\n");
    mesh.colours.resize(1);  // fewer colours than vertices: written without colours
    h.OpenMemory();
    ASSERT_TRUE(WritePTS(h, mesh));
    EXPECT_EQ(Contents(h), "2\n1.000000 2.000000 3.000000\n4.000000 5.000000 6.000000\n");
    StreamHolder closed;
    EXPECT_FALSE(WritePTS(closed, mesh));
}

TEST(Pts, Open3DFiles) {
    LMXMesh mesh;
    ASSERT_TRUE(ReadMeshFile(kelvane::test::FixturePath("formats/open3d_points.pts"), mesh));
    ASSERT_EQ(mesh.vertices.size(), 4u);
    EXPECT_EQ(mesh.vertices[3], (Vec3{1.5f, -0.75f, 4}));
    EXPECT_EQ(mesh.colours[2], (Color4{255, 20, 40, 60}));
    // Open3D's xyzn points (6 values a line) read as a plain point list with normals.
    StreamHolder h;
    ASSERT_TRUE(h.Open(kelvane::test::FixturePath("formats/open3d_points.xyzn"), StreamHolder::kRead));
    LMXMesh xyzn;
    ASSERT_TRUE(ReadAsciiPoints(h, xyzn, " ,"));
    ASSERT_EQ(xyzn.normals.size(), 4u);
    EXPECT_EQ(xyzn.normals[3], (Vec3{0, 0, 1}));
    EXPECT_EQ(xyzn.vertices[1], (Vec3{0.5f, -0.25f, 2}));
}

// NumPy's savetxt, as a user exports a point array: values separated by tabs, comma-separated
// values under a header row naming the columns (also with CRLF line ends and a byte-order mark, as
// on Windows), which is read as such (no line left out), and colours after the position under a
// "//X Y Z R G B" header: read as named, never as normals, and the log names the columns not read.
TEST_F(TextPointFiles, NumPyFiles) {
    const std::vector<Vec3> cloud = {{0, 0, 1}, {0.5f, -0.25f, 2}, {1, -0.5f, 3}, {1.5f, -0.75f, 4}};
    for (const char* name : {"numpy_points_tabs.asc", "numpy_points_header.csv", "numpy_points_crlf_bom.csv",
                             "numpy_points_named_rgb.asc"}) {
        SCOPED_TRACE(name);
        const std::string path = kelvane::test::FixturePath(std::string("formats/") + name);
        LogSince();
        LMXMesh mesh;
        ASSERT_TRUE(ReadMeshFile(path, mesh));
        EXPECT_EQ(mesh.vertices, cloud);
        EXPECT_TRUE(mesh.normals.empty());
        const std::string log = LogSince();
        EXPECT_EQ(log.find("left out"), std::string::npos) << log;
        EXPECT_EQ(log.find("names the columns R G B, which are not read") != std::string::npos,
                  std::string(name).find("rgb") != std::string::npos)
            << log;
    }
}

// Text files of other tools read the same with CRLF line ends, a UTF-8 byte-order mark, and
// blanks before their line ends, as Windows tools and editors save them.
TEST_F(TextPointFiles, FilesOfOtherToolsReadTheSameAsWindowsSavesThem) {
    const char* const files[] = {
        "formats/open3d_points.pts",       "formats/open3d_points_ascii.ply", "formats/open3d_pyramid_ascii.ply",
        "formats/assimp_pyramid_ascii.ply", "formats/open3d_pyramid.obj",     "formats/assimp_pyramid.obj",
        "formats/assimp_scene_nodes.obj",  "formats/numpy_points_tabs.asc",  "formats/numpy_points_header.csv",
        "formats/numpy_points_named_rgb.asc", "stl/assimp_ascii.stl",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string source = kelvane::test::FixturePath(file);
        LMXMesh original;
        ASSERT_TRUE(ReadMeshFile(source, original));
        // Open3D writes PTS with CRLF line ends: the same file with LF ends reads the same too.
        std::string text = ReadFileBytes(source);
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
        std::string crlf, blanks;
        for (char c : text) {
            crlf += c == '\n' ? "\r\n" : std::string(1, c);
            blanks += c == '\n' ? " \r\n" : std::string(1, c);
        }
        const std::string extension = source.substr(source.rfind('.'));
        const std::pair<const char*, std::string> forms[] = {{"lf", text},
                                                             {"crlf", crlf},
                                                             {"bom", "\xEF\xBB\xBF" + text},
                                                             {"bom crlf", "\xEF\xBB\xBF" + crlf},
                                                             {"blanks", blanks}};
        for (const auto& [form, bytes] : forms) {
            SCOPED_TRACE(form);
            const std::string path = tempFile(std::string(form) + extension);
            WriteFileBytes(path, bytes);
            LMXMesh mesh;
            ASSERT_TRUE(ReadMeshFile(path, mesh));
            ExpectSameArrays(mesh, original);
        }
    }
}

TEST(Lxs, RoundTripAndLayout) {
    const LMXMesh mesh = FullQuad();
    StreamHolder h;
    h.OpenMemory();
    ASSERT_TRUE(WriteLXS(h, mesh));
    const std::string bytes = Contents(h);
    ASSERT_EQ(bytes.size(), 80u + 4 * 24 + 2 * 12 + 4 * 8 + 4 * 4 + 4 * 12);
    EXPECT_EQ(bytes.substr(0, 4), Bytes(int32_t(9)));
    EXPECT_EQ(bytes.substr(40, 8), Bytes(-1.0));
    EXPECT_EQ(bytes.substr(48, 4), Bytes(int32_t(4)));
    h.InputStream()->seekg(0);
    LMXMesh back;
    ASSERT_TRUE(ReadLXS(h, back));
    EXPECT_EQ(back.vertices, mesh.vertices);
    EXPECT_EQ(back.faces, mesh.faces);
    EXPECT_EQ(back.normals, mesh.normals);
    EXPECT_EQ(back.colours, mesh.colours);
    ASSERT_EQ(back.texcoords.size(), 4u);
    EXPECT_FLOAT_EQ(back.texcoords[3].y, 0.75f);

    LMXMesh cloud;
    cloud.vertices = {{1, 2, 3}};
    h.OpenMemory();
    ASSERT_TRUE(WriteLXS(h, cloud));
    h.InputStream()->seekg(0);
    ASSERT_TRUE(ReadLXS(h, back));
    EXPECT_TRUE(back.faces.empty());
    EXPECT_EQ(back.vertices.size(), 1u);
}

std::string LxsHeader(int32_t version, std::initializer_list<int32_t> counts) {
    std::string h = Bytes(version) + std::string(44, '\0');
    for (int32_t c : counts) h += Bytes(c);
    return h;
}

TEST(Lxs, ForeignArraysVersionsAndCounts) {
    StreamHolder h;
    LMXMesh mesh;
    mesh.vertices = {{7, 7, 7}};
    for (int32_t version : {8, 10}) {
        Fill(h, LxsHeader(version, {0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_FALSE(ReadLXS(h, mesh));
        EXPECT_EQ(mesh.vertices.size(), 1u);
    }
    // Pixel positions and arrays A and B written by other tools are skipped.
    std::string file = LxsHeader(9, {1, 0, 2, 0, 1, 3, 0, 0}) + Bytes(1.0) + Bytes(2.0) + Bytes(3.0) +
                       std::string(2 * 8 + 12 + 3 * 4, 'x');
    Fill(h, file);
    ASSERT_TRUE(ReadLXS(h, mesh));
    EXPECT_EQ(mesh.vertices, (std::vector<Vec3>{{1, 2, 3}}));
    // Counts that the stream cannot hold, and negative ones, size nothing.
    Fill(h, LxsHeader(9, {2000000000, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(ReadLXS(h, mesh));
    Fill(h, LxsHeader(9, {-1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(ReadLXS(h, mesh));
    // A face naming a missing vertex is dropped; normals that do not match the vertices are left out.
    file = LxsHeader(9, {1, 1, 0, 0, 0, 0, 0, 2}) + Bytes(1.0) + Bytes(2.0) + Bytes(3.0) + Bytes(Face{0, 0, 5}) +
           std::string(24, '\0');
    Fill(h, file);
    ASSERT_TRUE(ReadLXS(h, mesh));
    EXPECT_TRUE(mesh.faces.empty());
    EXPECT_TRUE(mesh.normals.empty());
}

TEST(TransformFile, RowsBecomeColumnMajor) {
    kelvane::test::TempDir dir;
    const std::string path = dir.file("move.tfn");
    WriteFileBytes(path, "1 0 0 10\n0 1 0 20\n0 0 1 30\n0 0 0 1\n");
    Mat4 m;
    ASSERT_TRUE(ReadTransformFile(path, m));
    EXPECT_EQ(m[12], 10);
    EXPECT_EQ(m[13], 20);
    EXPECT_EQ(m[14], 30);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[15], 1);

    WriteFileBytes(path, "1 0 0 10\n0 1 0 20\n0 0 1 30");
    ASSERT_TRUE(ReadTransformFile(path, m));
    EXPECT_EQ(m[15], 0);  // missing row: zeros
    WriteFileBytes(path, "1  0 0 10\r\n0 1 0 20\n0 0 1 30\n0 0 0 1\n");
    ASSERT_TRUE(ReadTransformFile(path, m));
    EXPECT_TRUE(std::isnan(m[4]));  // two blanks: an empty value
    EXPECT_EQ(m[12], 0);            // the row's values moved one place
    WriteFileBytes(path, "1 0 0 10mm\r\n0 1 0 20\n0 0 1 30\n0 0 0 1\n");
    ASSERT_TRUE(ReadTransformFile(path, m));
    EXPECT_TRUE(std::isnan(m[12]));  // not a number as a whole: not 10
    // As Windows tools save it: a byte-order mark, CRLF line ends, a blank before one.
    WriteFileBytes(path, "\xEF\xBB\xBF" "2 0 0 10\r\n0 1 0 20 \r\n0 0 1 30\r\n0 0 0 1\r\n");
    ASSERT_TRUE(ReadTransformFile(path, m));
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[13], 20);
    EXPECT_EQ(m[15], 1);
    // As older Mac tools save it: carriage returns alone end the rows.
    WriteFileBytes(path, "3 0 0 10\r0 1 0 20\r0 0 1 30\r0 0 0 1\r");
    ASSERT_TRUE(ReadTransformFile(path, m));
    EXPECT_EQ(m[0], 3);
    EXPECT_EQ(m[12], 10);
    EXPECT_EQ(m[13], 20);
    EXPECT_EQ(m[14], 30);
    EXPECT_EQ(m[15], 1);
    Mat4 untouched;
    untouched[5] = 42;
    EXPECT_FALSE(ReadTransformFile(dir.file("missing.tfn"), untouched));
    EXPECT_EQ(untouched[5], 42);
}

// Lines end at LF, CRLF and a carriage return alone wherever the reader's blocks split the text
// (a CRLF split between two blocks is one line end), as a plain walk through the text ends them;
// a byte-order mark before the first line is no part of it.
TEST(TextLines, LinesEndAtLfCrlfAndLoneCrWhereverBlocksSplitThem) {
    auto reference = [](std::string_view text) {
        std::vector<std::string> lines;
        std::string line;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n' && text[i] != '\r') {
                line += text[i];
                continue;
            }
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) lines.push_back(line);
        if (!lines.empty() && lines[0].starts_with("\xEF\xBB\xBF")) lines[0].erase(0, 3);
        return lines;
    };
    std::mt19937 random(63);
    const char kAlphabet[] = {'a', 'b', ' ', '\r', '\n', '\r', '\n'};
    for (int round = 0; round < 400; ++round) {
        std::string text = round % 5 == 0 ? "\xEF\xBB\xBF" : "";
        const size_t length = random() % 40;
        for (size_t i = 0; i < length; ++i) text += kAlphabet[random() % std::size(kAlphabet)];
        for (const size_t block : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(4096)}) {
            SCOPED_TRACE(::testing::PrintToString(text) + " in blocks of " + std::to_string(block));
            std::istringstream in(text);
            LineReader reader(in, block);
            std::vector<std::string> lines;
            for (std::string_view line; reader.Next(line);) lines.emplace_back(line);
            ASSERT_EQ(lines, reference(text));
        }
    }
    // Text in UTF-16 is told by its byte-order mark or by the zero byte beside each character.
    EXPECT_EQ(UnreadTextEncoding(std::string("\xFF\xFE" "1\0", 4)), "UTF-16 (little-endian)");
    EXPECT_EQ(UnreadTextEncoding(std::string("\0" "1\0" "2\0" " ", 6)), "UTF-16 (big-endian)");
    EXPECT_EQ(UnreadTextEncoding("1 2 3\n4 5 6\n"), "");
    EXPECT_EQ(UnreadTextEncoding("\xEF\xBB\xBF" "1 2 3\n"), "");
}

// Every text reader reads its files in small blocks (as the fuzz targets set them) as in one: lines
// of every end (LF, CRLF, a carriage return alone) cross the blocks' edges everywhere, a CRLF split
// between two blocks included, and lines longer than a block are gathered whole; the log says the
// same.
TEST_F(TextPointFiles, LinesCrossingBlockEdgesReadAsInOneBlock) {
    const std::string longComment = "# " + std::string(300, 'c');
    struct Case {
        const char* name;
        std::string text;  // lines ended by \n, which each run replaces
        std::function<bool(StreamHolder&, LMXMesh&)> read;
        size_t vertices;
    } cases[] = {
        {"asc", "\xEF\xBB\xBFx y z nx ny nz\n" + longComment + "\n1.5 2.5 3.5 0 0 1\n\n 4 5 6 0 1 0 \n600006.429 5800018.462 12.5 1 0 0\n7 8\n",
         [](StreamHolder& h, LMXMesh& m) { return ReadAsciiPoints(h, m, " \t,"); }, 3},
        {"csv", "x,y,z\n1,2,3\n4,5,6\n1,,2\n", [](StreamHolder& h, LMXMesh& m) { return ReadAsciiPoints(h, m, ","); }, 2},
        {"pts", "3\n1 2 3 0.5 10 20 30\n4 5 6 0.5 40 50 60\n" + longComment + "\n7 8 9 0.5 70 80 90\n",
         [](StreamHolder& h, LMXMesh& m) { return ReadPTS(h, m); }, 3},
        {"obj", "# obj\nv 0 0 0\nv 1 0 0 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0.5 0.5\n" + longComment + "\nf 1/1/1 2/1/1 3/1/1\n",
         [](StreamHolder& h, LMXMesh& m) { return ReadOBJ(h, m); }, 3},
        {"stl", "solid s\n  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n      vertex 0 1 0\n"
                "    endloop\n  endfacet\nendsolid s\n",
         [](StreamHolder& h, LMXMesh& m) { return ReadSTLAscii(h, m); }, 3},
        {"tfn", "1 0 0 0\n0 1 0 0\n0 0 1 0\n5 6 7 1\n",
         [](StreamHolder& h, LMXMesh& m) {
             Mat4 matrix;
             if (!ReadTransformStream(h, matrix)) return false;
             m.vertices = {{matrix.m[12], matrix.m[13], matrix.m[14]}};
             return true;
         },
         1},
    };
    for (const Case& c : cases)
        for (const std::string end : {"\n", "\r\n", "\r"}) {
            std::string text;
            for (const char ch : c.text) text += ch == '\n' ? end : std::string(1, ch);
            auto read = [&](size_t block, LMXMesh& mesh, std::string& log) {
                SetTextBlockBytes(block);
                StreamHolder h;
                Fill(h, text);
                LogSince();
                const bool ok = c.read(h, mesh);
                // Its lines, without the time they were written at (and the header of a new log).
                std::istringstream lines(LogSince());
                log.clear();
                for (std::string line; std::getline(lines, line);)
                    if (const size_t at = line.find("<MSG>"); at != std::string::npos) log += line.substr(at) + "\n";
                SetTextBlockBytes(0);
                return ok;
            };
            LMXMesh whole;
            std::string wholeLog;
            ASSERT_TRUE(read(0, whole, wholeLog)) << c.name;
            ASSERT_EQ(whole.vertices.size(), c.vertices) << c.name;
            for (const size_t block : {1, 2, 3, 7, 64}) {
                SCOPED_TRACE(std::string(c.name) + " in blocks of " + std::to_string(block) + ", line end " +
                             ::testing::PrintToString(end));
                LMXMesh mesh;
                std::string log;
                ASSERT_TRUE(read(block, mesh, log));
                ExpectSameArrays(mesh, whole);
                EXPECT_EQ(log, wholeLog);
            }
        }
}

// A decimal-comma locale (C and C++) changes no number written or read by the text formats.
TEST(TextFormats, NumbersIgnoreTheProcessLocale) {
    struct CommaPoint : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_ALL, name)) break;
    LMXMesh mesh = FullQuad();
    mesh.vertices[1].x = 1.25f;
    StreamHolder h;
    h.OpenMemory();
    ASSERT_TRUE(WritePTS(h, mesh));
    EXPECT_NE(Contents(h).find("1.250000 0.000000 0.000000"), std::string::npos);
    h.InputStream()->seekg(0);
    LMXMesh back;
    ASSERT_TRUE(ReadPTS(h, back));
    EXPECT_EQ(back.vertices[1].x, 1.25f);
    h.OpenMemory();
    ASSERT_TRUE(WriteOBJ(h, mesh));
    h.InputStream()->seekg(0);
    ASSERT_TRUE(ReadOBJ(h, back));
    EXPECT_EQ(back.vertices[1].x, 1.25f);
    StreamHolder ply;
    Fill(ply, "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
              "end_header\n1.25 2.5 -0.5\n");
    ASSERT_TRUE(ReadPLY(ply, back));
    EXPECT_EQ(back.vertices[0], (Vec3{1.25f, 2.5f, -0.5f}));
    std::setlocale(LC_ALL, "C");
    std::locale::global(old);
}

}  // namespace
