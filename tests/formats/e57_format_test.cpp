// The "e57 Mesh" format: scans, poses, invalid points, the global offset, the import side
// data, writing, and registration.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "format_test_util.h"
#include "formats/e57_format.h"
#include "formats/format_registry.h"
#include "formats/format_router.h"
#include "formats/point_cloud_formats.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "kits/e57/e57kit.h"
#include "kits/e57/e57kit_detail.h"
#include "support/temp_dir.h"

namespace {

using e57kit::detail::FieldSpec;
using LMX::ImportSourceState;

class E57Format : public kelvane::test::TempDirTest {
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
    std::string Write(const std::string& name, const e57kit::detail::FileSpec& request) {
        const std::string path = tempFile(name);
        std::string error;
        EXPECT_TRUE(e57kit::detail::WriteSpec(path, request, &error)) << error;
        return path;
    }
};

void ExpectVertex(const LMX::Vec3& v, double x, double y, double z, double tolerance = 1e-4) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

// A cartesian scan with normals, colours and an invalid point, then a spherical scan turned a
// quarter around z and moved; the scan number of each point is recorded.
TEST_F(E57Format, CartesianAndSphericalScansWithPosesAndScanNumbers) {
    const std::vector<double> x = {1, 2, 3}, y = {0, 0, 0}, z = {5, 6, 7}, state = {0, 1, 0};
    const std::vector<double> nx = {0, 0, 1}, ny = {1, 1, 0}, nz = {0, 0, 0};
    const std::vector<double> red = {10, 20, 30}, green = {40, 50, 60}, blue = {70, 80, 90};
    const std::vector<double> range = {2, 4}, azimuth = {0, M_PI / 2}, elevation = {0, M_PI / 6};
    e57kit::detail::ScanSpec a;
    a.pointCount = 3;
    a.fields = {FieldSpec::Floats("cartesianX", x), FieldSpec::Floats("cartesianY", y),
                FieldSpec::Floats("cartesianZ", z), FieldSpec::Integers("cartesianInvalidState", state, 0, 2),
                FieldSpec::Floats("nor:normalX", nx, true), FieldSpec::Floats("nor:normalY", ny, true),
                FieldSpec::Floats("nor:normalZ", nz, true), FieldSpec::Integers("colorRed", red, 0, 255),
                FieldSpec::Integers("colorGreen", green, 0, 255), FieldSpec::Integers("colorBlue", blue, 0, 255)};
    // Quarter turn about z: (w, x, y, z) = (cos 45, 0, 0, sin 45).
    a.pose.rotation[0] = std::sqrt(0.5);
    a.pose.rotation[3] = std::sqrt(0.5);
    e57kit::detail::ScanSpec b;
    b.pointCount = 2;
    b.pose.translation[0] = 100;
    b.fields = {FieldSpec::Floats("sphericalRange", range), FieldSpec::Floats("sphericalAzimuth", azimuth),
                FieldSpec::Floats("sphericalElevation", elevation)};
    e57kit::detail::FileSpec request;
    request.scans = {a, b};
    const std::string path = Write("two scans.e57", request);

    ImportSourceState::Instance().recordPointSources = true;
    LMX::LMXMesh mesh;
    ASSERT_TRUE(LMX::ReadE57(path, mesh));
    ASSERT_EQ(mesh.vertices.size(), 4u);
    ExpectVertex(mesh.vertices[0], 0, 1, 5);  // (1, 0, 5) turned a quarter
    ExpectVertex(mesh.vertices[1], 0, 3, 7);  // the invalid (2, 0, 6) is gone
    ExpectVertex(mesh.vertices[2], 102, 0, 0);
    ExpectVertex(mesh.vertices[3], 100, 4 * std::cos(M_PI / 6), 4 * std::sin(M_PI / 6));
    // The second scan has neither normals nor colours, so the mesh has none.
    EXPECT_TRUE(mesh.normals.empty());
    EXPECT_TRUE(mesh.colours.empty());
    const LMX::ImportSourceRecord& current = ImportSourceState::Instance().current;
    EXPECT_EQ(current.pointScanIndex, (std::vector<int32_t>{0, 0, 1, 1}));
    EXPECT_FALSE(current.HasOffset());

    // The first scan alone keeps its normals (rotated with the pose) and colours, minus the
    // invalid point's.
    request.scans = {a};
    ASSERT_TRUE(LMX::ReadE57(Write("one scan.e57", request), mesh));
    ASSERT_EQ(mesh.vertices.size(), 2u);
    ASSERT_EQ(mesh.normals.size(), 2u);
    ExpectVertex(mesh.normals[0], -1, 0, 0);
    ExpectVertex(mesh.normals[1], 0, 1, 0);
    ASSERT_EQ(mesh.colours.size(), 2u);
    EXPECT_EQ(mesh.colours[0], (LMX::Color4{255, 10, 40, 70}));
    EXPECT_EQ(mesh.colours[1], (LMX::Color4{255, 30, 60, 90}));
}

TEST_F(E57Format, GlobalOffsetIsDecidedAtTheFirstValidPoint) {
    struct Case {
        const char* label;
        std::vector<double> x, state;
        LMX::Vec3 offset;
    };
    const Case cases[] = {
        {"far first point", {20000.0, 20001.5, 19999.25}, {0, 0, 0}, {20000, 0, 0}},
        // Rounded to float, the offset the import keeps is the one taken from the points.
        {"far first point between floats", {4000000.3, 4000001.55, 3999999.2}, {0, 0, 0}, {4000000.25f, 0, 0}},
        {"near first point, one far", {500.0, 600.0, 30000.0}, {0, 0, 0}, {0, 0, 0}},
        // Where more points lie far from the first point than near it, the first of them decides.
        {"near first point, two far", {500.0, 30000.0, 40000.0}, {0, 0, 0}, {30000, 0, 0}},
        {"invalid far, then near", {50000.0, 3.0, 40000.0}, {1, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<double> zero(3, 0.0);
        e57kit::detail::ScanSpec s;
        s.pointCount = 3;
        s.fields = {FieldSpec::Floats("cartesianX", c.x), FieldSpec::Floats("cartesianY", zero),
                    FieldSpec::Floats("cartesianZ", zero), FieldSpec::Integers("cartesianInvalidState", c.state, 0, 2)};
        e57kit::detail::FileSpec request;
        request.scans = {s};
        LMX::LMXMesh mesh;
        ASSERT_TRUE(LMX::ReadE57(Write(std::string(c.label) + ".e57", request), mesh));
        const LMX::Vec3 offset = ImportSourceState::Instance().current.offset;
        EXPECT_EQ(offset.x, c.offset.x);
        size_t k = 0;
        for (size_t i = 0; i < 3; ++i) {
            if (c.state[i] != 0) continue;
            ASSERT_LT(k, mesh.vertices.size());
            EXPECT_EQ(mesh.vertices[k++].x, float(c.x[i] - c.offset.x));
        }
        EXPECT_EQ(k, mesh.vertices.size());
        ImportSourceState::Instance().current = {};
    }
}

// A point the file marks as having no position (invalid, or a direction only) is left out; a
// coordinate that is NaN or infinite is no such mark: it is kept as read, and the import's check
// of coordinates refuses the file and says how many points hold one.
TEST_F(E57Format, UnplacedPointsAreLeftOutAndNaNIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> x = {1, 2, 3, nan, 5}, y = {0, 0, 0, 0, inf}, z = {7, 7, 7, 7, 7};
    const std::vector<double> state = {0, 1, 2, 0, 0};
    e57kit::detail::ScanSpec s;
    s.pointCount = 5;
    s.fields = {FieldSpec::Floats("cartesianX", x), FieldSpec::Floats("cartesianY", y),
                FieldSpec::Floats("cartesianZ", z), FieldSpec::Integers("cartesianInvalidState", state, 0, 2)};
    e57kit::detail::FileSpec request;
    request.scans = {s};
    const std::string path = Write("unplaced.e57", request);
    LMX::LMXMesh mesh;
    ASSERT_TRUE(LMX::ReadE57(path, mesh));
    ASSERT_EQ(mesh.vertices.size(), 3u);  // the points marked 1 and 2 are left out
    ExpectVertex(mesh.vertices[0], 1, 0, 7);
    EXPECT_TRUE(std::isnan(mesh.vertices[1].x));
    EXPECT_FALSE(std::isfinite(mesh.vertices[2].y));
    LMX::RegisterPointCloudFormats();
    EXPECT_FALSE(LMX::ReadMeshFile(path, mesh));
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(ImportSourceState::Instance().current.IsEmpty());
    // Without the invalid states every point is read.
    s.fields.pop_back();
    request.scans = {s};
    ASSERT_TRUE(LMX::ReadE57(Write("all placed.e57", request), mesh));
    EXPECT_EQ(mesh.vertices.size(), 5u);
}

// Reads that fail give false, leave no stale offset or scan numbers behind, and never throw.
TEST_F(E57Format, FailedReadsResetTheCurrentRecord) {
    const std::vector<double> x = {1, 2}, state = {1, 2};
    e57kit::detail::ScanSpec invalid;
    invalid.pointCount = 2;
    invalid.fields = {FieldSpec::Floats("cartesianX", x), FieldSpec::Floats("cartesianY", x),
                      FieldSpec::Floats("cartesianZ", x), FieldSpec::Integers("cartesianInvalidState", state, 0, 2)};
    e57kit::detail::ScanSpec noCoordinates;
    noCoordinates.pointCount = 2;
    noCoordinates.fields = {FieldSpec::Floats("intensity", x)};
    e57kit::detail::FileSpec allInvalid, missing;
    allInvalid.scans = {invalid};
    missing.scans = {noCoordinates};

    const std::string files[] = {
        Write("all invalid.e57", allInvalid),
        Write("no coordinates.e57", missing),
        kelvane::test::SharedFixturePath("e57/empty.e57"),
        kelvane::test::SharedFixturePath("e57/InvalidCVHeader.e57"),
        kelvane::test::SharedFixturePath("e57/bad-crc.e57"),
        tempFile("missing.e57"),
        std::string("bad\xff utf8.e57"),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ImportSourceState::Instance().current.offset = {1, 2, 3};
        ImportSourceState::Instance().current.pointScanIndex = {7};
        LMX::LMXMesh mesh;
        EXPECT_FALSE(LMX::ReadE57(file, mesh));
        EXPECT_TRUE(ImportSourceState::Instance().current.IsEmpty());
        EXPECT_TRUE(mesh.vertices.empty());
    }
}

TEST_F(E57Format, ReadsFilesOfOtherSoftware) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    LMX::LMXMesh mesh;
    ASSERT_TRUE(LMX::ReadE57(kelvane::test::SharedFixturePath("e57/ColouredCubeFloat.e57"), mesh));
    ASSERT_EQ(mesh.vertices.size(), 7680u);
    ASSERT_EQ(mesh.colours.size(), 7680u);
    EXPECT_TRUE(mesh.normals.empty());
    ExpectVertex(mesh.vertices[0], -0.5, -0.4990559220314026, 0.07136291265487671, 0);
    EXPECT_EQ(mesh.colours[0], (LMX::Color4{255, 0, 0, 255}));
    EXPECT_EQ(mesh.colours[7679], (LMX::Color4{255, 255, 0, 0}));
    EXPECT_TRUE(ImportSourceState::Instance().current.IsEmpty());
}

TEST_F(E57Format, WritesOneScanWithTheCurrentOffsetAdded) {
    LMX::LMXMesh mesh;
    mesh.vertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    mesh.normals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    mesh.colours = {{255, 1, 2, 3}, {255, 4, 5, 6}, {255, 7, 8, 9}};
    mesh.faces = {{0, 1, 2}};
    ImportSourceState::Instance().current.offset = {1000, 0, -10};
    const std::string path = tempFile("written.e57");
    ASSERT_TRUE(LMX::WriteE57(path, mesh));

    e57kit::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    ASSERT_EQ(reader.Scans().size(), 1u);
    EXPECT_TRUE(reader.Scans()[0].hasNormals);
    EXPECT_TRUE(reader.Scans()[0].hasColours);
    e57kit::ScanPoints p;
    ASSERT_TRUE(reader.ReadScan(0, &p, &error)) << error;
    EXPECT_EQ(p.cartesianX, (std::vector<double>{1001, 1004, 1007}));
    EXPECT_EQ(p.cartesianZ, (std::vector<double>{-7, -4, -1}));
    EXPECT_EQ(p.normalZ, (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(p.blue, (std::vector<uint8_t>{3, 6, 9}));

    // Colours for only some vertices: no colour fields. No vertices: false and no file.
    mesh.colours.pop_back();
    ASSERT_TRUE(LMX::WriteE57(path, mesh));
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    EXPECT_FALSE(reader.Scans()[0].hasColours);
    EXPECT_TRUE(reader.Scans()[0].hasNormals);
    LMX::LMXMesh empty;
    EXPECT_FALSE(LMX::WriteE57(tempFile("empty.e57"), empty));
    EXPECT_FALSE(std::filesystem::exists(tempFile("empty.e57")));
    EXPECT_FALSE(LMX::WriteE57(tempFile("no/folder.e57"), mesh));
}

TEST_F(E57Format, RegisteredOnceAndReachedThroughTheRegistry) {
    EXPECT_EQ(LMX::InitMeshFormats(), 0);
    EXPECT_EQ(LMX::InitMeshFormats(), 0);
    int count = 0;
    for (const LMX::MeshFormat& f : LMX::MeshFormatRegistry::Formats()) count += f.name == "e57 Mesh";
    EXPECT_EQ(count, 1);
    auto [found, format] = LMX::MeshFormatRegistry::Find("scan.E57");
    ASSERT_TRUE(found);
    EXPECT_EQ(format->name, "e57 Mesh");
    EXPECT_FALSE(format->release);

    LMX::LMXMesh mesh;
    mesh.vertices = {{1, 2, 3}};
    const std::string path = tempFile("registry.e57");
    ASSERT_TRUE(LMX::MeshFormatRegistry::Write(path, mesh));
    LMX::LMXMesh back;
    ASSERT_TRUE(LMX::MeshFormatRegistry::Read(path, back));
    ASSERT_EQ(back.vertices.size(), 1u);
    ExpectVertex(back.vertices[0], 1, 2, 3, 0);
}

// Normals and colours written as real numbers follow the readers' one rule: a value that is not a
// finite number leaves every normal (every colour) of the file out, with a line that counts them.
TEST_F(E57Format, NormalsAndColoursThatAreNotFiniteAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::vector<double> x = {1, 2, 3}, zero = {0, 0, 0}, one = {1, 1, 1};
    const std::vector<double> nx = {0, nan, 0}, red = {0.25, 0.5, inf}, green = {0, nan, 1};
    e57kit::detail::ScanSpec s;
    s.pointCount = 3;
    s.fields = {FieldSpec::Floats("cartesianX", x),        FieldSpec::Floats("cartesianY", zero),
                FieldSpec::Floats("cartesianZ", zero),     FieldSpec::Floats("nor:normalX", nx, true),
                FieldSpec::Floats("nor:normalY", zero, true), FieldSpec::Floats("nor:normalZ", one, true),
                FieldSpec::Floats("colorRed", red),        FieldSpec::Floats("colorGreen", green),
                FieldSpec::Floats("colorBlue", zero)};
    e57kit::detail::FileSpec request;
    request.scans = {s};
    const std::string path = Write("values.e57", request);
    LMX::RegisterPointCloudFormats();
    LMX::LogFile::Instance().Reset();  // this test's own log
    size_t mark = 0;
    LMX::LMXMesh mesh;
    ASSERT_TRUE(LMX::ReadMeshFile(path, mesh));
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_TRUE(mesh.normals.empty());
    EXPECT_TRUE(mesh.colours.empty());
    const std::string text = formats_test::LogSince(mark);
    LMX::LogFile::Instance().Reset();
    EXPECT_NE(text.find("Reading " + path + ": 2 of its 3 colours have a value that is not a finite number"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Reading " + path + ": 1 of its 3 normals has a component that is not a finite number"),
              std::string::npos) << text;
}

}  // namespace
