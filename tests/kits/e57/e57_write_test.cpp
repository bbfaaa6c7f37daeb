// Writing E57 files and reading them back: the scan the add-in writes, and files of every
// shape the reader must take (several scans, spherical coordinates, odd bit widths cut across
// packets, fields to step over, index and empty packets).
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "kits/e57/e57kit.h"
#include "kits/e57/e57kit_detail.h"
#include "kits/e57/paged_file.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

using e57kit::detail::FieldSpec;

class E57Write : public kelvane::test::TempDirTest {};

TEST_F(E57Write, RoundTripOfInterleavedPointsNormalsAndColours) {
    // Records laid out as a mesh keeps them: xyz, normal and a 4-byte colour (alpha first).
    const size_t n = 100000;  // several data packets
    std::vector<float> xyz(n * 3), normals(n * 3);
    std::vector<uint8_t> colours(n * 4);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-1e4f, 1e4f);
    for (size_t i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) {
            xyz[i * 3 + a] = coord(rng);
            normals[i * 3 + a] = coord(rng) / 1e4f;
        }
        for (int c = 0; c < 4; ++c) colours[i * 4 + c] = uint8_t(rng());
    }
    xyz[5] = std::nanf("");  // passed through as stored
    e57kit::ScanToWrite scan;
    scan.pointCount = n;
    scan.xyz = xyz.data();
    scan.normals = normals.data();
    scan.rgb = colours.data() + 1;
    scan.rgbStride = 4;
    scan.name = "scan ]]> <one> & \"two\"";
    const std::string path = tempFile("round trip.e57");
    std::string error;
    ASSERT_TRUE(e57kit::WriteFile(path, scan, &error)) << error;
    EXPECT_EQ(std::filesystem::file_size(path) % 1024, 0u);

    e57kit::Reader reader;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    ASSERT_EQ(reader.Scans().size(), 1u);
    const e57kit::ScanInfo& info = reader.Scans()[0];
    EXPECT_EQ(info.name, scan.name);
    EXPECT_EQ(info.pointCount, n);
    EXPECT_TRUE(info.hasCartesian && info.hasNormals && info.hasColours);
    EXPECT_FALSE(info.hasSpherical || info.hasCartesianInvalidState);
    EXPECT_EQ(info.pose.rotation[0], 1.0);
    EXPECT_EQ(info.pose.translation[2], 0.0);
    e57kit::ScanPoints p;
    ASSERT_TRUE(reader.ReadScan(0, &p, &error)) << error;
    ASSERT_EQ(p.cartesianX.size(), n);
    EXPECT_TRUE(std::isnan(p.cartesianZ[1]));
    for (size_t i = 0; i < n; ++i) {
        if (i == 1) continue;
        ASSERT_EQ(p.cartesianX[i], double(xyz[i * 3]));
        ASSERT_EQ(p.cartesianY[i], double(xyz[i * 3 + 1]));
        ASSERT_EQ(p.cartesianZ[i], double(xyz[i * 3 + 2]));
        ASSERT_EQ(p.normalX[i], normals[i * 3]);
        ASSERT_EQ(p.normalZ[i], normals[i * 3 + 2]);
        ASSERT_EQ(p.red[i], colours[i * 4 + 1]);
        ASSERT_EQ(p.green[i], colours[i * 4 + 2]);
        ASSERT_EQ(p.blue[i], colours[i * 4 + 3]);
    }
}

TEST_F(E57Write, WithoutOptionalFieldsAndOverAnExistingFile) {
    const std::vector<float> xyz = {1, 2, 3, 4, 5, 6};
    e57kit::ScanToWrite scan;
    scan.pointCount = 2;
    scan.xyz = xyz.data();
    const std::string path = tempFile("plain.e57");
    std::ofstream(path) << "old contents";
    std::string error;
    ASSERT_TRUE(e57kit::WriteFile(path, scan, &error)) << error;
    e57kit::Reader reader;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    EXPECT_FALSE(reader.Scans()[0].hasNormals);
    EXPECT_FALSE(reader.Scans()[0].hasColours);
    e57kit::ScanPoints p;
    ASSERT_TRUE(reader.ReadScan(0, &p, &error)) << error;
    EXPECT_EQ(p.cartesianY, (std::vector<double>{2, 5}));
    EXPECT_TRUE(p.red.empty());
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(tempDir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    // A folder that does not exist: false with the system's reason.
    EXPECT_FALSE(e57kit::WriteFile(tempFile("no/such/folder.e57"), scan, &error));
    EXPECT_EQ(error, "cannot create the file: " + std::string(std::strerror(ENOENT)));
    scan.xyz = nullptr;
    EXPECT_FALSE(e57kit::WriteFile(path, scan, &error));
}

// A file that stops growing midway (a full disk; here a file size limit) fails the write with the
// system's reason and leaves the old file whole.
TEST_F(E57Write, AFileThatStopsGrowingGivesTheSystemsReason) {
    std::vector<float> xyz(3 * 30000);
    for (size_t i = 0; i < xyz.size(); ++i) xyz[i] = float(i % 97) * 0.5f;
    e57kit::ScanToWrite scan;
    scan.pointCount = 30000;
    scan.xyz = xyz.data();
    const std::string path = tempFile("old.e57");
    std::ofstream(path) << "old contents";
    const std::string reason = "writing the file failed: " + std::string(std::strerror(EFBIG));
    EXPECT_EQ(kelvane::test::WriteUnderFileSizeLimit(4096, [&] {
                  std::string error;
                  // True (status 0) only for a write that does not fail with that reason.
                  return e57kit::WriteFile(path, scan, &error) || error != reason;
              }),
              1);
    EXPECT_EQ(kelvane::test::ReadFileText(path), "old contents");
}

// Two scans, one cartesian with an invalid state and one spherical with a pose, in small
// packets with index and empty packets between them; scaled integers of 13 and 21 bits straddle
// bytes and packets; intensity, time stamps and row indices sit between the fields read.
TEST_F(E57Write, EveryShapeTheReaderMustTake) {
    const size_t n1 = 5000, n2 = 3001;
    std::vector<double> x(n1), y(n1), z(n1), state(n1), intensity(n1), time(n1), red(n1), green(n1), blue(n1);
    std::vector<double> range(n2), azimuth(n2), elevation(n2), row(n2), sstate(n2);
    for (size_t i = 0; i < n1; ++i) {
        x[i] = -50.0 + 0.01 * double(i % 9000);
        y[i] = 0.5 * double(i % 77);
        z[i] = -3.25;
        state[i] = i % 7 == 3 ? 2 : 0;
        intensity[i] = double(i % 2048) / 2047.0;
        time[i] = 1e6 + 0.001 * double(i);
        red[i] = double(i % 4096);
        green[i] = 4095;
        blue[i] = 0;
    }
    for (size_t i = 0; i < n2; ++i) {
        range[i] = 1.0 + 0.0001 * double(i);
        azimuth[i] = -3.0 + 0.002 * double(i);
        elevation[i] = 0.0005 * double(i) - 0.75;
        row[i] = double(i % 1000);
        sstate[i] = i == 17 ? 1 : 0;
    }
    e57kit::detail::FileSpec request;
    request.maxPacketBytes = 1500;
    request.writeIndexAndEmptyPackets = true;
    e57kit::detail::ScanSpec a;
    a.name = "cartesian";
    a.pointCount = n1;
    a.writePose = false;
    a.fields = {FieldSpec::Scaled("cartesianX", x, -5000, 5000, 0.01),
                FieldSpec::Floats("intensity", intensity, true),
                FieldSpec::Scaled("cartesianY", y, -100000, 100000, 0.5, 10.0),
                FieldSpec::Floats("timeStamp", time),
                FieldSpec::Scaled("cartesianZ", z, -4000, 4000, 0.001),
                FieldSpec::Integers("cartesianInvalidState", state, 0, 2),
                FieldSpec::Integers("colorRed", red, 0, 4095),
                FieldSpec::Integers("colorGreen", green, 0, 4095),
                FieldSpec::Integers("colorBlue", blue, 0, 4095)};
    e57kit::detail::ScanSpec b;
    b.name = "spherical";
    b.pointCount = n2;
    b.pose.rotation[0] = 0.5;
    b.pose.rotation[3] = 0.5;
    b.pose.translation[0] = 20000.0;
    b.fields = {FieldSpec::Integers("rowIndex", row, 0, 999),
                FieldSpec::Floats("sphericalRange", range),
                FieldSpec::Floats("sphericalAzimuth", azimuth, true),
                FieldSpec::Scaled("sphericalElevation", elevation, -1000000, 1000000, 1e-6),
                FieldSpec::Integers("sphericalInvalidState", sstate, 0, 2)};
    request.scans = {a, b};
    const std::string path = tempFile("shapes.e57");
    std::string error;
    ASSERT_TRUE(e57kit::detail::WriteSpec(path, request, &error)) << error;

    e57kit::Reader reader;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    ASSERT_EQ(reader.Scans().size(), 2u);
    const e57kit::ScanInfo& ia = reader.Scans()[0];
    const e57kit::ScanInfo& ib = reader.Scans()[1];
    EXPECT_TRUE(ia.hasCartesian && ia.hasCartesianInvalidState && ia.hasColours);
    EXPECT_FALSE(ia.hasSpherical || ia.hasNormals);
    EXPECT_TRUE(ib.hasSpherical && ib.hasSphericalInvalidState);
    EXPECT_FALSE(ib.hasCartesian || ib.hasColours);
    EXPECT_EQ(ib.pose.rotation[0], 0.5);
    EXPECT_EQ(ib.pose.rotation[3], 0.5);
    EXPECT_EQ(ib.pose.translation[0], 20000.0);

    e57kit::ScanPoints p;
    ASSERT_TRUE(reader.ReadScan(0, &p, &error)) << error;
    ASSERT_EQ(p.cartesianX.size(), n1);
    for (size_t i = 0; i < n1; ++i) {
        ASSERT_NEAR(p.cartesianX[i], x[i], 1e-9) << i;
        ASSERT_NEAR(p.cartesianY[i], y[i], 1e-9) << i;
        ASSERT_NEAR(p.cartesianZ[i], z[i], 1e-9) << i;
        ASSERT_EQ(p.cartesianInvalidState[i], uint8_t(state[i])) << i;
        ASSERT_EQ(p.red[i], uint8_t(red[i] / 16)) << i;  // 12-bit levels onto bytes
        ASSERT_EQ(p.green[i], 255);
        ASSERT_EQ(p.blue[i], 0);
    }
    ASSERT_TRUE(reader.ReadScan(1, &p, &error)) << error;
    EXPECT_TRUE(p.cartesianX.empty());
    ASSERT_EQ(p.sphericalRange.size(), n2);
    for (size_t i = 0; i < n2; ++i) {
        ASSERT_EQ(p.sphericalRange[i], range[i]);
        ASSERT_EQ(p.sphericalAzimuth[i], double(float(azimuth[i])));
        ASSERT_NEAR(p.sphericalElevation[i], elevation[i], 1e-9);
        ASSERT_EQ(p.sphericalInvalidState[i], i == 17 ? 1 : 0);
    }
}

// Rewrites a file's XML section through `edit`, keeping pages and checksums valid, to make
// files that lie about their contents.
void EditXml(const std::string& path, const std::function<void(std::string&)>& edit) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> physical{std::istreambuf_iterator<char>(in), {}};
    std::vector<uint8_t> logical;
    for (size_t p = 0; p < physical.size(); p += 1024)
        logical.insert(logical.end(), physical.begin() + long(p), physical.begin() + long(p) + 1020);
    uint64_t xmlPhysical, xmlLength;
    std::memcpy(&xmlPhysical, logical.data() + 24, 8);
    std::memcpy(&xmlLength, logical.data() + 32, 8);
    const size_t at = size_t(e57kit::PhysicalToLogical(xmlPhysical));
    std::string xml(logical.begin() + long(at), logical.begin() + long(at + xmlLength));
    edit(xml);
    logical.resize(at);
    logical.insert(logical.end(), xml.begin(), xml.end());
    xmlLength = xml.size();
    std::memcpy(logical.data() + 32, &xmlLength, 8);
    const size_t pages = (logical.size() + 1019) / 1020;
    logical.resize(pages * 1020, 0);
    const uint64_t physicalLength = pages * 1024;
    std::memcpy(logical.data() + 16, &physicalLength, 8);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t p = 0; p < pages; ++p) {
        const uint8_t* page = logical.data() + p * 1020;
        const uint32_t crc = e57kit::Crc32c(page, 1020);
        const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        out.write(reinterpret_cast<const char*>(page), 1020);
        out.write(reinterpret_cast<const char*>(tail), 4);
    }
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// Counts, offsets and prototypes that do not match the binary data fail without sizing memory
// from the count.
TEST_F(E57Write, FilesThatLieAboutTheirPointsFail) {
    const std::vector<float> xyz(3000, 1.5f);
    e57kit::ScanToWrite scan;
    scan.pointCount = 1000;
    scan.xyz = xyz.data();
    const std::string original = tempFile("base.e57");
    std::string error;
    ASSERT_TRUE(e57kit::WriteFile(original, scan, &error)) << error;

    struct Case {
        const char* label;
        std::string from, to;
        bool opens;
        const char* message;
    };
    const Case cases[] = {
        {"huge count", "recordCount=\"1000\"", "recordCount=\"4000000000000000000\"", true, "exceeds"},
        {"more points than data", "recordCount=\"1000\"", "recordCount=\"1200\"", true, "ends before"},
        {"offset into the checksum", "fileOffset=\"48\"", "fileOffset=\"1022\"", true, "offset"},
        {"offset past the end", "fileOffset=\"48\"", "fileOffset=\"99999999\"", true, "section header"},
        {"extra field", "<cartesianZ", "<intensity type=\"Float\"/><cartesianZ", true, "prototype"},
        {"unknown codec", "></codecs>", "><vectorChild type=\"Structure\"><zip type=\"Structure\"/></vectorChild></codecs>",
         true, "codec"},
        {"no points", "type=\"CompressedVector\"", "type=\"String\"", false, "no point data"},
        {"bad number", "recordCount=\"1000\"", "recordCount=\"many\"", false, "recordCount"},
        {"unknown type", "type=\"CompressedVector\"", "type=\"Table\"", false, "unknown type"},
        {"broken XML", "</e57Root>", "</e57Rot>", false, "well-formed"},
        {"entity bomb", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
         "<?xml version=\"1.0\"?><!DOCTYPE e57Root [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>",
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = tempFile(std::string(c.label) + ".e57");
        std::filesystem::copy_file(original, path);
        EditXml(path, [&](std::string& xml) {
            Replace(xml, c.from, c.to);
            if (std::string(c.label) == "entity bomb") Replace(xml, "<formatName", "<bomb type=\"String\">&h;</bomb><formatName");
        });
        e57kit::Reader reader;
        const bool opened = reader.Open(path, &error);
        ASSERT_EQ(opened, c.opens) << error;
        if (opened) {
            e57kit::ScanPoints p;
            EXPECT_FALSE(reader.ReadScan(0, &p, &error));
            EXPECT_TRUE(p.cartesianX.empty());
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
