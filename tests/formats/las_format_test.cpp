// The "LAS Mesh" format: coordinates, colours, the class filter, the global offset, the import
// side data, writing with the chosen scale, and registration.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "formats/format_registry.h"
#include "formats/las_format.h"
#include "formats/point_cloud_formats.h"
#include "framework/import_state.h"
#include "kits/las/las.h"
#include "support/temp_dir.h"

namespace {

using kelvane::test::SharedFixturePath;
using LMX::ImportSourceState;

float Axis(const LMX::Vec3& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

class LASFormat : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ImportSourceState::Instance().Reset();
        LMX::MeshFormatRegistry::ResetForTesting();
    }
    void TearDown() override {
        ImportSourceState::Instance().Reset();
        LMX::MeshFormatRegistry::ResetForTesting();
        TempDirTest::TearDown();
    }
    struct Point {
        int32_t x, y, z;
        uint8_t cls = 0;
        std::array<uint16_t, 3> rgb{};
    };
    // A LAS file laid out by hand: point format 2 (LAS 1.2, 227-byte header) or 6 and 7 (LAS 1.4,
    // 375-byte header), the same scale and offset on every axis.
    std::string WriteLas(const std::string& name, int format, const std::vector<Point>& points, double scale = 1.0,
                         double offset = 0.0) {
        const bool v14 = format >= 6;
        const uint16_t hs = v14 ? 375 : 227;
        const uint16_t rl = format == 2 ? 26 : format == 6 ? 30 : 36;
        std::vector<uint8_t> f(hs + size_t(rl) * points.size(), 0);
        auto put = [&](size_t at, auto value) { std::memcpy(&f[at], &value, sizeof value); };
        std::memcpy(f.data(), "LASF", 4);
        f[24] = 1;
        f[25] = v14 ? 4 : 2;
        put(94, hs);
        put(96, uint32_t(hs));
        f[104] = uint8_t(format);
        put(105, rl);
        if (v14)
            put(247, uint64_t(points.size()));
        else
            put(107, uint32_t(points.size()));
        for (int a = 0; a < 3; ++a) {
            put(131 + 8 * a, scale);
            put(155 + 8 * a, offset);
        }
        for (size_t i = 0; i < points.size(); ++i) {
            const size_t r = hs + rl * i;
            const Point& p = points[i];
            put(r, p.x);
            put(r + 4, p.y);
            put(r + 8, p.z);
            f[r + (v14 ? 16 : 15)] = p.cls;
            const size_t rgb = format == 2 ? 20 : 30;
            if (format != 6)
                for (int c = 0; c < 3; ++c) put(rgb + r + 2 * c, p.rgb[c]);
        }
        const std::string path = tempFile(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
        return path;
    }
    // Point format 6, one point per class at x = i.
    std::string WriteFormat6(const std::string& name, const std::vector<uint8_t>& classes) {
        std::vector<Point> points;
        for (size_t i = 0; i < classes.size(); ++i) points.push_back({int32_t(i), 0, 0, classes[i]});
        return WriteLas(name, 6, points);
    }
};

TEST_F(LASFormat, ReadsCoordinatesColoursAndClassesWithTheGlobalOffset) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    ImportSourceState& state = ImportSourceState::Instance();
    state.recordPointSources = true;
    for (const char* file : {"simple.las", "simple.laz"}) {
        SCOPED_TRACE(file);
        state.current = LMX::ImportSourceRecord();
        LMX::LMXMesh mesh;
        ASSERT_TRUE(LMX::ReadLAS(SharedFixturePath(std::string("las/") + file), mesh));
        ASSERT_EQ(mesh.vertices.size(), 1065u);
        ASSERT_EQ(mesh.colours.size(), 1065u);
        // The first point lies far out: it becomes the offset (rounded to float, so that the
        // entity's placement holds it exactly), the points are stored relative to it.
        const LMX::Vec3 offset = state.current.offset;
        EXPECT_EQ(offset, (LMX::Vec3{637012.24f, 849028.31f, 431.66f}));
        EXPECT_NEAR(mesh.vertices[0].x, 637012.24 - double(offset.x), 1e-6);
        EXPECT_NEAR(mesh.vertices[0].y, 849028.31 - double(offset.y), 1e-6);
        EXPECT_NEAR(mesh.vertices[0].z, 431.66 - double(offset.z), 1e-6);
        EXPECT_NEAR(mesh.vertices[10].x + double(offset.x), 636037.53, 1e-4);
        EXPECT_NEAR(mesh.vertices[10].y + double(offset.y), 849338.45, 1e-4);
        EXPECT_NEAR(mesh.vertices[10].z + double(offset.z), 423.06, 1e-4);
        // The file stores 8-bit values in its 16-bit colour fields (68, 77, 88 in its first point).
        EXPECT_EQ(mesh.colours[0], (LMX::Color4{255, 68, 77, 88}));
        ASSERT_EQ(state.current.pointClasses.size(), 1065u);
        EXPECT_EQ(state.current.pointClasses[0], 1);
        EXPECT_EQ(state.current.pointClasses[10], 2);
    }
}

// A file whose first points lie near the origin and the rest 500 km away, or the reverse, keeps
// the offset where most of its points lie (the first of them): those keep their digits.
TEST_F(LASFormat, AFileNearAndFarKeepsTheOffsetWhereMostPointsLie) {
    for (const bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "near first" : "far first");
        auto nearPoint = [](int i) { return Point{1234 + i, 2345, 345}; };
        auto farPoint = [](int i) { return Point{500000123 + 3 * i, 300000000, 123456}; };
        std::vector<Point> points;
        for (int i = 0; i < 21; ++i) points.push_back(nearFirst ? nearPoint(i) : farPoint(i));
        for (int i = 0; i < 999; ++i) points.push_back(nearFirst ? farPoint(i) : nearPoint(i));
        ImportSourceState::Instance().current = {};
        LMX::LMXMesh mesh;
        ASSERT_TRUE(LMX::ReadLAS(WriteLas(nearFirst ? "near.las" : "far.las", 2, points, 0.001), mesh));
        ASSERT_EQ(mesh.vertices.size(), points.size());
        const LMX::Vec3 offset = ImportSourceState::Instance().current.offset;
        EXPECT_EQ(offset.x, nearFirst ? 500000.125f : 0.0f);
        for (size_t i = 21; i < points.size(); ++i) {
            EXPECT_NEAR(mesh.vertices[i].x + double(offset.x), points[i].x * 0.001, 2e-5) << i;
            EXPECT_NEAR(mesh.vertices[i].y + double(offset.y), points[i].y * 0.001, 2e-5) << i;
            EXPECT_NEAR(mesh.vertices[i].z + double(offset.z), points[i].z * 0.001, 2e-5) << i;
        }
    }
}

TEST_F(LASFormat, ClassFilterAndEightBitClasses) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    ImportSourceState& state = ImportSourceState::Instance();
    state.recordPointSources = true;
    state.lasClassFilter[1] = false;
    LMX::LMXMesh mesh;
    ASSERT_TRUE(LMX::ReadLAS(SharedFixturePath("las/simple.laz"), mesh));
    EXPECT_EQ(mesh.vertices.size(), 276u);  // only the class-2 points
    EXPECT_EQ(mesh.colours.size(), 276u);
    for (uint8_t c : state.current.pointClasses) EXPECT_EQ(c, 2);
    // The offset is decided at the file's first point even though that point (class 1) is dropped.
    EXPECT_FLOAT_EQ(state.current.offset.x, 637012.24f);

    // 8-bit classes: 40 is not class 8, 25 and 19 are never kept; 40 and 255 are kept as what they
    // are, unless the entry of the high classes is cleared.
    state.Reset();
    state.recordPointSources = true;
    const std::string classes = WriteFormat6("classes.las", {2, 40, 8, 25, 19, 255, 18});
    ASSERT_TRUE(LMX::ReadLAS(classes, mesh));
    ASSERT_EQ(mesh.vertices.size(), 5u);
    EXPECT_EQ(mesh.vertices[1].x, 1.0f);
    EXPECT_EQ(state.current.pointClasses, (std::vector<uint8_t>{2, 40, 8, 255, 18}));
    EXPECT_TRUE(mesh.colours.empty());
    EXPECT_EQ(state.current.offset, (LMX::Vec3{0, 0, 0}));
    state.lasClassFilter.assign(ImportSourceState::kLasClassCount + 1, true);
    state.lasClassFilter[ImportSourceState::kLasHighClassEntry] = false;
    ASSERT_TRUE(LMX::ReadLAS(classes, mesh));
    EXPECT_EQ(state.current.pointClasses, (std::vector<uint8_t>{2, 8, 18}));
}

// 16-bit colour fields holding 8-bit values (no value above 255 in the whole file) are read as
// bytes; real 16-bit colours give their high bytes.
TEST_F(LASFormat, EightAndSixteenBitColours) {
    const struct {
        int format;
        std::array<uint16_t, 3> first, second;
        LMX::Color4 firstRead, secondRead;
    } cases[] = {
        {2, {68, 77, 88}, {255, 0, 10}, {255, 68, 77, 88}, {255, 255, 0, 10}},
        {7, {68, 77, 88}, {255, 0, 10}, {255, 68, 77, 88}, {255, 255, 0, 10}},
        {2, {65535, 32768, 256}, {255, 0, 511}, {255, 255, 128, 1}, {255, 0, 0, 1}},
        {7, {65280, 257 * 77, 0}, {1000, 0, 0}, {255, 255, 77, 0}, {255, 3, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", first red " << c.first[0]);
        LMX::LMXMesh mesh;
        ASSERT_TRUE(LMX::ReadLAS(WriteLas("rgb.las", c.format, {{0, 0, 0, 1, c.first}, {1, 0, 0, 1, c.second}}), mesh));
        ASSERT_EQ(mesh.colours.size(), 2u);
        EXPECT_EQ(mesh.colours[0], c.firstRead);
        EXPECT_EQ(mesh.colours[1], c.secondRead);
    }
}

// Files written from the published layout by our script (tests/fixtures/las): 8-bit colour values
// in the 16-bit fields read as they are, full 16-bit values as their high bytes; classes 32 and
// above are kept, 19 to 31 left out; every kept value is the file's.
TEST_F(LASFormat, ScriptWrittenFilesOfEveryColourDepthAndClassRange) {
    std::ifstream in(kelvane::test::FixturePath("las/asprs_expected.json"));
    const nlohmann::json expected = nlohmann::json::parse(in);
    ImportSourceState& state = ImportSourceState::Instance();
    state.recordPointSources = true;
    for (const char* name : {"asprs_v12_f2_rgb8.las", "asprs_v12_f3_rgb16.las", "asprs_v13_f5_rgb16.las",
                             "asprs_v14_f6_classes.las", "asprs_v14_f8_rgb8.las", "asprs_v14_f10_rgb16.las"}) {
        SCOPED_TRACE(name);
        const nlohmann::json& file = expected.at(name);
        state.current = LMX::ImportSourceRecord();
        LMX::LMXMesh mesh;
        ASSERT_TRUE(LMX::ReadLAS(kelvane::test::FixturePath(std::string("las/") + name), mesh));
        const int shift = file.at("colour").is_null() ? -1 : file.at("colour") == "8" ? 0 : 8;
        const LMX::Vec3 offset = state.current.offset;
        size_t k = 0;
        for (const nlohmann::json& p : file.at("points")) {
            const int c = p.at("classification").get<int>();
            if (c >= 19 && c < 32) continue;
            ASSERT_LT(k, mesh.vertices.size());
            // Far-away files are stored relative to the offset; 1e-4 is below the files' steps.
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(double(Axis(mesh.vertices[k], a)) + double(Axis(offset, a)), p.at("xyz")[a].get<double>(), 1e-4) << k;
            EXPECT_EQ(state.current.pointClasses[k], c);
            if (shift >= 0) {
                for (int a = 0; a < 3; ++a)
                    EXPECT_EQ(mesh.colours[k][1 + a], p.at("rgb")[a].get<int>() >> shift) << k;
            }
            ++k;
        }
        EXPECT_EQ(k, mesh.vertices.size());
        EXPECT_EQ(mesh.colours.size(), shift >= 0 ? k : 0u);
    }
}

// A scale that makes coordinates overflow refuses the file instead of giving infinite vertices.
TEST_F(LASFormat, AbsurdScalesAreRefused) {
    ImportSourceState& state = ImportSourceState::Instance();
    for (double scale : {1e30, 1e300, -1e308}) {
        SCOPED_TRACE(scale);
        state.current.offset = {1, 2, 3};
        LMX::LMXMesh mesh;
        EXPECT_FALSE(LMX::ReadLAS(WriteLas("absurd.las", 2, {{1, 2, 3}, {1000, -7, 2147483647}}, scale), mesh));
        EXPECT_TRUE(mesh.vertices.empty());
        EXPECT_TRUE(state.current.IsEmpty());
    }
    // The same points with a sane scale far from the origin are read.
    LMX::LMXMesh mesh;
    ASSERT_TRUE(LMX::ReadLAS(WriteLas("sane.las", 2, {{1, 2, 3}, {1000, -7, 2147483647}}, 0.01, 1e6), mesh));
    EXPECT_EQ(mesh.vertices.size(), 2u);
    for (const LMX::Vec3& v : mesh.vertices) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
}

// A step far below any scanner's resolution (finer than a femtometre in the unit the file is read
// in) is a wrong scale: the file is refused, its coordinates are not collapsed to a sliver or to 0.
TEST_F(LASFormat, StepsFinerThanAnyScannerAreRefused) {
    ImportSourceState& state = ImportSourceState::Instance();
    const std::vector<Point> points = {{1, 2, 3}, {1000, -7, 2147483647}};
    for (double scale : {1e-300, -1e-20, 5e-324}) {
        SCOPED_TRACE(scale);
        state.current.offset = {1, 2, 3};
        LMX::LMXMesh mesh;
        EXPECT_FALSE(LMX::ReadLAS(WriteLas("fine.las", 2, points, scale), mesh));
        EXPECT_TRUE(mesh.vertices.empty());
        EXPECT_TRUE(state.current.IsEmpty());
    }
    // 1e-13 steps are a tenth of a picometre in metres, a tenth of a femtometre in millimetres.
    const std::string path = WriteLas("fine.las", 2, points, 1e-13);
    LMX::LMXMesh mesh;
    {
        LMX::FileUnitScope metres(1.0);
        ASSERT_TRUE(LMX::ReadLAS(path, mesh));
        ASSERT_EQ(mesh.vertices.size(), 2u);
        EXPECT_EQ(mesh.vertices[1].x, float(1000 * 1e-13));
        EXPECT_EQ(mesh.vertices[1].z, float(2147483647 * 1e-13));
    }
    LMX::FileUnitScope millimetres(0.001);
    EXPECT_FALSE(LMX::ReadLAS(path, mesh));

    // What the writer stores reads back in the smallest file unit, even a cloud within
    // micrometres of the origin.
    LMX::LMXMesh tiny;
    tiny.vertices = {{-2e-6f, 1e-9f, 0}, {2e-6f, 0, 1e-7f}};
    for (const char* name : {"tiny.las", "tiny.laz"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(LMX::WriteLAS(tempFile(name), tiny));
        ASSERT_TRUE(LMX::ReadLAS(tempFile(name), mesh));
        ASSERT_EQ(mesh.vertices.size(), 2u);
        EXPECT_NEAR(mesh.vertices[0].x, -2e-6f, 1e-9f);
        EXPECT_NEAR(mesh.vertices[1].z, 1e-7f, 1e-9f);
    }
}

TEST_F(LASFormat, FailedReadsResetTheCurrentRecord) {
    ImportSourceState& state = ImportSourceState::Instance();
    auto stale = [&] {
        state.current.offset = {1, 2, 3};
        state.current.pointClasses = {7};
    };
    LMX::LMXMesh mesh;
    mesh.vertices = {{1, 1, 1}};
    stale();
    EXPECT_FALSE(LMX::ReadLAS(tempFile("missing.las"), mesh));
    EXPECT_TRUE(state.current.IsEmpty());
    EXPECT_TRUE(mesh.vertices.empty());
    // Every point filtered out.
    stale();
    state.lasClassFilter.assign(19, false);
    EXPECT_FALSE(LMX::ReadLAS(SharedFixturePath("las/simple.las"), mesh));
    EXPECT_TRUE(state.current.IsEmpty());
    // A damaged file.
    state.Reset();
    stale();
    std::ofstream(tempFile("bad.laz"), std::ios::binary) << "LASF not really";
    EXPECT_FALSE(LMX::ReadLAS(tempFile("bad.laz"), mesh));
    EXPECT_TRUE(state.current.IsEmpty());
}

TEST_F(LASFormat, ChooseLASScale) {
    EXPECT_EQ(LMX::ChooseLASScale(-500, 1000), 0.000001f);
    EXPECT_EQ(LMX::ChooseLASScale(0, 200000), 0.0001f);
    EXPECT_EQ(LMX::ChooseLASScale(-3e9f, 3e9f), 10.0f);
    EXPECT_EQ(LMX::ChooseLASScale(0, 0), 0.001f);  // a flat axis gets a usable step
    for (auto [lo, hi] : {std::pair{-1.0f, 1.0f}, {5.0f, 5.0f}, {-7e6f, 3.0f}, {1e9f, 2e9f}}) {
        const float s = LMX::ChooseLASScale(lo, hi);
        EXPECT_GT(s, 0.0f);
        EXPECT_LE(std::fabs(lo / s), 2147483648.0f);
        EXPECT_LE(std::fabs(hi / s), 2147483648.0f);
    }
}

TEST_F(LASFormat, WritesLas12WithChosenScalesAndReadsBack) {
    ImportSourceState& state = ImportSourceState::Instance();
    LMX::LMXMesh mesh;
    mesh.vertices = {{-500, 0, 0.5f}, {1000, 200000, 1.25f}, {123.456f, 77.7f, -3}};
    state.current.pointClasses = {2, 6, 40};
    for (const char* name : {"out.las", "out.laz"}) {
        SCOPED_TRACE(name);
        const std::string path = tempFile(name);
        ASSERT_TRUE(LMX::WriteLAS(path, mesh));
        laskit::HeaderInfo h;
        laskit::Points p;
        std::string error;
        ASSERT_TRUE(laskit::ReadFile(path, h, p, error)) << error;
        EXPECT_EQ(h.versionMinor, 2);
        EXPECT_EQ(h.headerSize, 227u);
        EXPECT_EQ(h.compressed, std::string(name) == "out.laz");
        if (!h.compressed) {
            EXPECT_EQ(h.pointDataOffset, 227u);
        }
        EXPECT_EQ(h.pointFormat, 0);
        // Exact decimal steps, not float-rounded ones.
        EXPECT_EQ(h.scale[0], 0.000001);
        EXPECT_EQ(h.scale[1], 0.0001);
        // Data near the origin keeps offset 0; an axis that reaches far out gets one near its middle.
        EXPECT_EQ(h.offset[0], 0.0);
        EXPECT_EQ(h.offset[1], 100000.0);
        ASSERT_EQ(p.count, 3u);
        // Every value is the nearest step, and the bounds are those of the stored values.
        for (size_t i = 0; i < 3; ++i)
            for (int a = 0; a < 3; ++a) {
                const double v = Axis(mesh.vertices[i], a);
                EXPECT_NEAR(p.xyz[3 * i + a], v, h.scale[a] / 2 * 1.000001) << i << " " << a;
                EXPECT_GE(p.xyz[3 * i + a], h.min[a]);
                EXPECT_LE(p.xyz[3 * i + a], h.max[a]);
            }
        EXPECT_EQ(h.min[0], p.xyz[0]);
        EXPECT_EQ(h.max[1], p.xyz[4]);
        EXPECT_EQ(h.min[2], p.xyz[8]);
        EXPECT_EQ(p.classification[0], 2);
        EXPECT_EQ(p.classification[1], 6);
        EXPECT_EQ(p.classification[2], 0);  // 40 does not fit a 1.2 point
        EXPECT_EQ(p.returnNumber[1], 1);
        EXPECT_EQ(p.numberOfReturns[1], 1);
    }
    // Colours for every vertex give point format 2, each byte times 257 (255 is full scale).
    mesh.colours = {{255, 1, 2, 3}, {255, 255, 128, 0}, {255, 9, 9, 9}};
    ASSERT_TRUE(LMX::WriteLAS(tempFile("colour.laz"), mesh));
    laskit::HeaderInfo h;
    laskit::Points p;
    std::string error;
    ASSERT_TRUE(laskit::ReadFile(tempFile("colour.laz"), h, p, error)) << error;
    EXPECT_EQ(h.pointFormat, 2);
    EXPECT_EQ(p.rgb[0], 257);
    EXPECT_EQ(p.rgb[3], 65535);
    EXPECT_EQ(p.rgb[4], 32896);
    EXPECT_EQ(p.rgb[5], 0);
    // ... and read back as the same bytes.
    state.current = LMX::ImportSourceRecord();
    LMX::LMXMesh back;
    ASSERT_TRUE(LMX::ReadLAS(tempFile("colour.laz"), back));
    EXPECT_EQ(back.colours, mesh.colours);
    // No vertices: false and no file.
    LMX::LMXMesh empty;
    EXPECT_FALSE(LMX::WriteLAS(tempFile("empty.las"), empty));
    EXPECT_FALSE(std::filesystem::exists(tempFile("empty.las")));
    EXPECT_FALSE(LMX::WriteLAS(tempFile("no/folder.las"), mesh));
}

// A cloud far from the origin (as the import keeps it: small vertices plus the offset) is written
// to the nearest step of a fine scale around an offset near the data, so that every point lands
// where it was to within half a step.
TEST_F(LASFormat, FarFromOriginCloudKeepsItsCoordinates) {
    ImportSourceState& state = ImportSourceState::Instance();
    state.current.offset = {600000, 4000000, 100};
    LMX::LMXMesh mesh;
    for (int i = 0; i < 2000; ++i)
        mesh.vertices.push_back({0.005f * float((i * 7919) % 20000 - 10000), 0.005f * float((i * 104729) % 20000 - 10000),
                                 0.005f * float(i % 4000 - 2000)});
    for (const char* name : {"far.las", "far.laz"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(LMX::WriteLAS(tempFile(name), mesh));
        laskit::HeaderInfo h;
        laskit::Points p;
        std::string error;
        ASSERT_TRUE(laskit::ReadFile(tempFile(name), h, p, error)) << error;
        ASSERT_EQ(p.count, mesh.vertices.size());
        const double offset[3] = {600000, 4000000, 100};
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (int a = 0; a < 3; ++a) {
            // A power of ten as the decimal says it, fine enough for the 0.005 details.
            EXPECT_EQ(h.scale[a], 1.0 / std::pow(10.0, std::round(-std::log10(h.scale[a]))));
            EXPECT_LE(h.scale[a], 0.0001);
        }
        // Offsets near the data on the far axes; z (near 100) needs none.
        EXPECT_LT(std::fabs(h.offset[0] - offset[0]), 100.0);
        EXPECT_LT(std::fabs(h.offset[1] - offset[1]), 100.0);
        EXPECT_EQ(h.offset[2], 0.0);
        double worst = 0;
        for (size_t i = 0; i < p.count; ++i)
            for (int a = 0; a < 3; ++a) {
                const double stored = p.xyz[3 * i + a];
                worst = std::max(worst, std::fabs(stored - (double(Axis(mesh.vertices[i], a)) + offset[a])));
                lo[a] = std::min(lo[a], stored);
                hi[a] = std::max(hi[a], stored);
            }
        EXPECT_LT(worst, 1e-4);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(h.min[a], lo[a]);
            EXPECT_EQ(h.max[a], hi[a]);
        }
    }
}

// Reading a far-away file and writing it back while its offset is current restores the file's
// coordinates.
TEST_F(LASFormat, FarFromOriginRoundTrip) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    ImportSourceState& state = ImportSourceState::Instance();
    LMX::LMXMesh mesh;
    ASSERT_TRUE(LMX::ReadLAS(SharedFixturePath("las/simple.laz"), mesh));
    ASSERT_TRUE(LMX::WriteLAS(tempFile("back.laz"), mesh));
    state.current = LMX::ImportSourceRecord();
    laskit::HeaderInfo h, ho;
    laskit::Points p, original;
    std::string error;
    ASSERT_TRUE(laskit::ReadFile(tempFile("back.laz"), h, p, error)) << error;
    ASSERT_TRUE(laskit::ReadFile(SharedFixturePath("las/simple.laz"), ho, original, error)) << error;
    ASSERT_EQ(p.count, 1065u);
    // What remains is the float precision of the vertices relative to the offset (the cloud spans
    // some 4 km: half a float step there is 2.4e-4).
    for (size_t i = 0; i < 3 * p.count; ++i) ASSERT_NEAR(p.xyz[i], original.xyz[i], 2.5e-4) << i;
    EXPECT_NEAR(p.xyz[30], 636037.53, 2.5e-4);
    EXPECT_NEAR(p.xyz[31], 849338.45, 2.5e-4);
    EXPECT_NEAR(p.xyz[32], 423.06, 2.5e-4);
}

TEST_F(LASFormat, RegisteredOnceAfterE57) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    EXPECT_EQ(LMX::InitMeshFormats(), 0);
    EXPECT_EQ(LMX::InitMeshFormats(), 0);
    const auto& formats = LMX::MeshFormatRegistry::Formats();
    int count = 0;
    size_t e57 = formats.size(), las = formats.size();
    for (size_t i = 0; i < formats.size(); ++i) {
        count += formats[i].name == "LAS Mesh";
        if (formats[i].name == "e57 Mesh") e57 = i;
        if (formats[i].name == "LAS Mesh") las = i;
    }
    EXPECT_EQ(count, 1);
    EXPECT_LT(e57, las);
    for (const char* path : {"a.las", "b.LAZ"}) {
        auto [found, format] = LMX::MeshFormatRegistry::Find(path);
        ASSERT_TRUE(found);
        EXPECT_EQ(format->name, "LAS Mesh");
        EXPECT_EQ(format->extensions, (std::vector<std::string>{"las", "laz"}));
        EXPECT_FALSE(format->release);
    }
    LMX::LMXMesh mesh;
    ASSERT_TRUE(LMX::MeshFormatRegistry::Read(SharedFixturePath("las/extra.laz"), mesh));
    EXPECT_EQ(mesh.vertices.size(), 1065u);
    ASSERT_TRUE(LMX::MeshFormatRegistry::Write(tempFile("r.laz"), mesh));
}

}  // namespace
