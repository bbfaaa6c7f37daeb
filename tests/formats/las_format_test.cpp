// The "LAS Mesh" format: coordinates, colours, the class filter, the global offset, the import
// side data, writing with the chosen scale, and registration.
#include <gtest/gtest.h>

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
    // A LAS 1.4 file of point format 6 with the given classes, one point per class at x = i.
    std::string WriteFormat6(const std::string& name, const std::vector<uint8_t>& classes) {
        std::vector<uint8_t> f(375 + 30 * classes.size(), 0);
        std::memcpy(f.data(), "LASF", 4);
        f[24] = 1;
        f[25] = 4;
        const uint16_t hs = 375, rl = 30;
        const uint32_t off = 375;
        const uint64_t n = classes.size();
        const double one = 1.0;
        std::memcpy(&f[94], &hs, 2);
        std::memcpy(&f[96], &off, 4);
        f[104] = 6;
        std::memcpy(&f[105], &rl, 2);
        std::memcpy(&f[247], &n, 8);
        for (int a = 0; a < 3; ++a) std::memcpy(&f[131 + 8 * a], &one, 8);
        for (size_t i = 0; i < classes.size(); ++i) {
            const int32_t x = static_cast<int32_t>(i);
            std::memcpy(&f[375 + 30 * i], &x, 4);
            f[375 + 30 * i + 16] = classes[i];
        }
        const std::string path = tempFile(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
        return path;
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
        // The first point lies far out: it becomes the offset, the points are stored relative to it.
        EXPECT_FLOAT_EQ(state.current.offset.x, 637012.24f);
        EXPECT_FLOAT_EQ(state.current.offset.y, 849028.31f);
        EXPECT_FLOAT_EQ(state.current.offset.z, 431.66f);
        EXPECT_EQ(mesh.vertices[0], (LMX::Vec3{0, 0, 0}));
        EXPECT_NEAR(mesh.vertices[10].x, 636037.53 - 637012.24, 1e-3);
        EXPECT_NEAR(mesh.vertices[10].y, 849338.45 - 849028.31, 1e-3);
        EXPECT_NEAR(mesh.vertices[10].z, 423.06 - 431.66, 1e-3);
        // Colour channels are the high bytes of the 16-bit values (68, 77, 88 in the file's first point).
        EXPECT_EQ(mesh.colours[0], (LMX::Color4{255, 0, 0, 0}));
        ASSERT_EQ(state.current.pointClasses.size(), 1065u);
        EXPECT_EQ(state.current.pointClasses[0], 1);
        EXPECT_EQ(state.current.pointClasses[10], 2);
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

    // 8-bit classes: 40 is not class 8, 25 and 19 are never kept, 255 neither.
    state.Reset();
    state.recordPointSources = true;
    ASSERT_TRUE(LMX::ReadLAS(WriteFormat6("classes.las", {2, 40, 8, 25, 19, 255, 18}), mesh));
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[1].x, 2.0f);
    EXPECT_EQ(state.current.pointClasses, (std::vector<uint8_t>{2, 8, 18}));
    EXPECT_TRUE(mesh.colours.empty());
    EXPECT_EQ(state.current.offset, (LMX::Vec3{0, 0, 0}));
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
        EXPECT_EQ(h.scale[0], static_cast<double>(0.000001f));
        EXPECT_EQ(h.scale[1], static_cast<double>(0.0001f));
        EXPECT_EQ(h.offset[0], 0.0);
        // Bounds are quantised to whole steps of the (float32) scale.
        EXPECT_NEAR(h.min[0], -500, 2e-6);
        EXPECT_NEAR(h.max[1], 200000, 2e-4);
        EXPECT_EQ(std::fmod(h.min[0], h.scale[0]), 0.0);
        ASSERT_EQ(p.count, 3u);
        // Stored integers: the float32 quotient truncated toward zero.
        const int32_t x2 = static_cast<int32_t>(123.456f / 0.000001f);
        EXPECT_EQ(std::llround(p.xyz[6] / h.scale[0]), x2);
        EXPECT_EQ(p.classification[0], 2);
        EXPECT_EQ(p.classification[1], 6);
        EXPECT_EQ(p.classification[2], 0);  // 40 does not fit a 1.2 point
        EXPECT_EQ(p.returnNumber[1], 1);
        EXPECT_EQ(p.numberOfReturns[1], 1);
    }
    // Colours for every vertex give point format 2, each byte times 256.
    mesh.colours = {{255, 1, 2, 3}, {255, 255, 128, 0}, {255, 9, 9, 9}};
    ASSERT_TRUE(LMX::WriteLAS(tempFile("colour.laz"), mesh));
    laskit::HeaderInfo h;
    laskit::Points p;
    std::string error;
    ASSERT_TRUE(laskit::ReadFile(tempFile("colour.laz"), h, p, error)) << error;
    EXPECT_EQ(h.pointFormat, 2);
    EXPECT_EQ(p.rgb[0], 256);
    EXPECT_EQ(p.rgb[3], 65280);
    EXPECT_EQ(p.rgb[4], 32768);
    // No vertices: false and no file.
    LMX::LMXMesh empty;
    EXPECT_FALSE(LMX::WriteLAS(tempFile("empty.las"), empty));
    EXPECT_FALSE(std::filesystem::exists(tempFile("empty.las")));
    EXPECT_FALSE(LMX::WriteLAS(tempFile("no/folder.las"), mesh));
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
    laskit::HeaderInfo h;
    laskit::Points p;
    std::string error;
    ASSERT_TRUE(laskit::ReadFile(tempFile("back.laz"), h, p, error)) << error;
    ASSERT_EQ(p.count, 1065u);
    EXPECT_NEAR(p.xyz[30], 636037.53, 0.07);  // float32 precision at 6e5
    EXPECT_NEAR(p.xyz[31], 849338.45, 0.07);
    EXPECT_NEAR(p.xyz[32], 423.06, 0.01);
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
