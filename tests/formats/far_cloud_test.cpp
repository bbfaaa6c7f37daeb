// A cloud far from the origin, read as the import reads it and written back as the export writes
// it (LAS, LAZ, E57, PLY): independent readers (Open3D, loaders.gl, laz-perf, web-e57) found every
// point where the source has it; our writers must keep writing those files.
// scripts/dev/far_cloud.sh made tests/fixtures/far and what the readers saw (readers.json).
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "formats/format_registry.h"
#include "formats/format_router.h"
#include "formats/ply_parser.h"
#include "formats/point_cloud_formats.h"
#include "framework/import_state.h"
#include "kits/e57/e57kit.h"
#include "kits/las/las.h"
#include "support/temp_dir.h"

namespace {

using kelvane::test::FixturePath;
using LMX::ImportSourceState;

std::vector<double> LasPoints(const std::string& path, laskit::HeaderInfo& h) {
    laskit::Points p;
    std::string error;
    EXPECT_TRUE(laskit::ReadFile(path, h, p, error)) << path << ": " << error;
    return std::vector<double>(p.xyz.begin(), p.xyz.end());
}

std::vector<double> E57Points(const std::string& path) {
    e57kit::Reader reader;
    e57kit::ScanPoints scan;
    std::string error;
    std::vector<double> xyz;
    if (!reader.Open(path, &error) || !reader.ReadScan(0, &scan, &error)) {
        ADD_FAILURE() << path << ": " << error;
        return xyz;
    }
    for (size_t i = 0; i < scan.cartesianX.size(); ++i)
        xyz.insert(xyz.end(), {scan.cartesianX[i], scan.cartesianY[i], scan.cartesianZ[i]});
    return xyz;
}

// The positions of a PLY file as doubles, whatever type the file stores.
std::vector<double> PlyPoints(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LMX::PlyParser parser(reinterpret_cast<const uint8_t*>(bytes.c_str()), bytes.size());
    uint32_t columns[3];
    std::vector<double> xyz;
    if (!parser.ParseHeader() || !parser.LoadElementData(parser.Elements()[0]) ||
        !parser.FindProperties(columns, 3, "x", "y", "z")) {
        ADD_FAILURE() << path;
        return xyz;
    }
    xyz.resize(3 * parser.RowCount());
    parser.CopyProperties(columns, 3, LMX::ePlyFloat64, xyz.data());
    return xyz;
}

class FarCloud : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ImportSourceState::Instance().Reset();
        LMX::MeshFormatRegistry::ResetForTesting();
        LMX::RegisterPointCloudFormats();
        laskit::HeaderInfo h;
        source = LasPoints(FixturePath("las/far_source.las"), h);
        ASSERT_EQ(source.size(), 3u * 48);
    }
    void TearDown() override {
        ImportSourceState::Instance().Reset();
        LMX::MeshFormatRegistry::ResetForTesting();
        TempDirTest::TearDown();
    }
    std::vector<double> source;
};

// Every reader saw every point within what float vertices relative to the offset hold (the cloud
// spans some 70 m: half a float step there is below 4e-6).
TEST_F(FarCloud, IndependentReadersFindThePointsOfTheSource) {
    std::ifstream in(FixturePath("far/readers.json"));
    const nlohmann::json seen = nlohmann::json::parse(in);
    for (const auto& [file, readers] : seen.items())
        for (const auto& [reader, points] : readers.items()) {
            if (reader == "header") continue;
            SCOPED_TRACE(file + " read by " + reader);
            ASSERT_EQ(points.size(), 48u);
            const double tolerance = file == "far_source.las" ? 1e-9 : 4e-6;
            for (size_t i = 0; i < 48; ++i)
                for (size_t a = 0; a < 3; ++a) ASSERT_NEAR(points[i][a].get<double>(), source[3 * i + a], tolerance) << i;
        }
}

// Read as the import reads it, written as the export writes it: the same points as the files the
// independent readers checked, and for LAS the same scale, offset and bounds.
TEST_F(FarCloud, OurWritersStillWriteTheCheckedFiles) {
    LMX::LMXMesh mesh;
    ASSERT_TRUE(LMX::ReadMeshFile(FixturePath("las/far_source.las"), mesh));
    ImportSourceState& state = ImportSourceState::Instance();
    const LMX::Vec3 kept = state.current.offset;
    ASSERT_GT(kept.y, 3999000.0f);
    for (const char* ext : {"las", "laz", "e57", "ply"}) {
        SCOPED_TRACE(ext);
        state.current = LMX::ImportSourceRecord();
        state.current.offset = kept;  // what an export hands the writers: the entity's translation
        const std::string fresh = tempFile(std::string("far.") + ext);
        const std::string checked = FixturePath(std::string("far/ours_far.") + ext);
        ASSERT_TRUE(LMX::WriteMeshFile(fresh, mesh));
        if (ext[0] == 'l') {
            laskit::HeaderInfo a, b;
            EXPECT_EQ(LasPoints(fresh, a), LasPoints(checked, b));
            EXPECT_EQ(a.scale, b.scale);
            EXPECT_EQ(a.offset, b.offset);
            EXPECT_EQ(a.min, b.min);
            EXPECT_EQ(a.max, b.max);
        } else if (ext[0] == 'e') {
            EXPECT_EQ(E57Points(fresh), E57Points(checked));
        } else {
            EXPECT_EQ(PlyPoints(fresh), PlyPoints(checked));
        }
    }
}

// Our readers take the written files back where the source has them: the vertices relative to the
// offset each reader leaves in the current record (the PLY file holds double coordinates).
TEST_F(FarCloud, OurReadersKeepTheWrittenFilesPrecise) {
    for (const char* ext : {"las", "laz", "e57", "ply"}) {
        SCOPED_TRACE(ext);
        ImportSourceState& state = ImportSourceState::Instance();
        state.current = LMX::ImportSourceRecord();
        LMX::LMXMesh mesh;
        ASSERT_TRUE(LMX::ReadMeshFile(FixturePath(std::string("far/ours_far.") + ext), mesh));
        ASSERT_EQ(mesh.vertices.size(), 48u);
        const LMX::Vec3 o = state.current.offset;
        EXPECT_GT(o.x, 599000.0f);
        for (size_t i = 0; i < 48; ++i) {
            const LMX::Vec3& v = mesh.vertices[i];
            EXPECT_NEAR(double(v.x) + o.x, source[3 * i], 4e-6) << i;
            EXPECT_NEAR(double(v.y) + o.y, source[3 * i + 1], 4e-6) << i;
            EXPECT_NEAR(double(v.z) + o.z, source[3 * i + 2], 4e-6) << i;
        }
    }
}

}  // namespace
