// Files written straight from the published ASPRS layout by scripts/dev/make_las_fixtures.py,
// independently of our writer: every version from 1.0 to 1.4, every point format from 0 to 10,
// 8-bit and 16-bit colours, classes of 32 and above, extra bytes, user and extended records. The
// script's manifest (tests/fixtures/las/asprs_expected.json) holds every value the files store.
#include <cmath>
#include <fstream>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kits/las/las.h"
#include "support/temp_dir.h"

using kelvane::test::FixturePath;
using nlohmann::json;

namespace {

// Reads each file the manifest names and compares its header, records and points with the listed
// values, then checks that truncated copies are refused. The manifest drives both tests, so a new
// file needs only a new entry there. Parsing runs with exceptions off: a missing or malformed
// manifest gives a discarded value, and each test must assert that it holds an object before
// walking it.
json Manifest()
{
    std::ifstream in(FixturePath("las/asprs_expected.json"));
    return json::parse(in, nullptr, false);
}

// The kit's flag bits: synthetic, key-point, withheld, overlap, then scan direction and edge.
uint8_t Flags(const json& p)
{
    // Shifts bind tighter than the bitwise or, so each value of 0 or 1 lands on its own bit: a
    // withheld point at the edge of a scan line gives 4 | 32 = 36.
    return uint8_t(p["synthetic"].get<int>() | p["keyPoint"].get<int>() << 1 | p["withheld"].get<int>() << 2 |
                   p["overlap"].get<int>() << 3 | p["scanDirection"].get<int>() << 4 | p["edge"].get<int>() << 5);
}

}  // namespace

TEST(LasAsprsLayout, EveryVersionAndPointFormatReadsAsWritten)
{
    const json all = Manifest();
    ASSERT_TRUE(all.is_object());
    // Both sets gather what the loop meets, so that the end of the test can prove coverage as well
    // as correctness.
    std::set<int> formats, versions;
    for (const auto& [name, e] : all.items()) {
        SCOPED_TRACE(name);
        laskit::HeaderInfo h;
        laskit::Points p;
        std::string error;
        ASSERT_TRUE(laskit::ReadFile(FixturePath("las/" + name), h, p, error)) << error;
        const int format = e["pointFormat"];
        formats.insert(format);
        versions.insert(h.versionMinor);
        EXPECT_EQ(h.versionMajor, e["version"][0].get<int>());
        EXPECT_EQ(h.versionMinor, e["version"][1].get<int>());
        EXPECT_EQ(h.pointFormat, format);
        EXPECT_EQ(h.recordLength, e["recordLength"].get<uint32_t>());
        EXPECT_EQ(h.extraBytes, e["extraBytes"].get<uint32_t>());
        EXPECT_FALSE(h.compressed);
        // These two counts are fatal on mismatch because the loop below uses them to index both
        // the decoded arrays and the manifest's point list.
        ASSERT_EQ(h.pointCount, e["count"].get<uint64_t>());
        ASSERT_EQ(p.count, h.pointCount);
        for (int a = 0; a < 3; ++a) {
            // Scale, offset and bounds are stored in the header as doubles, so they must come back
            // exactly, without a tolerance.
            EXPECT_EQ(h.scale[a], e["scale"][a].get<double>());
            EXPECT_EQ(h.offset[a], e["offset"][a].get<double>());
            EXPECT_EQ(h.min[a], e["min"][a].get<double>());
            EXPECT_EQ(h.max[a], e["max"][a].get<double>());
        }
        // A fatal check again: indexing a const json array past its end is undefined, so the sizes
        // must agree before the loop.
        ASSERT_EQ(h.records.size(), e["records"].size());
        for (size_t r = 0; r < h.records.size(); ++r) {
            EXPECT_EQ(h.records[r].userId, e["records"][r][0].get<std::string>());
            EXPECT_EQ(h.records[r].recordId, e["records"][r][1].get<uint16_t>());
            EXPECT_EQ(h.records[r].extended, e["records"][r][2].get<bool>());
        }
        // A field that the point format lacks must come back as an empty array, not as zeros. The
        // guards further down rely on the same three predicates before they index.
        EXPECT_EQ(p.rgb.empty(), !h.hasRgb());
        EXPECT_EQ(p.gpsTime.empty(), !h.hasGpsTime());
        EXPECT_EQ(p.nir.empty(), !h.hasNir());

        for (size_t i = 0; i < p.count; ++i) {
            const json& q = e["points"][i];
            SCOPED_TRACE(i);
            // The tolerance grows with the coordinate, as the rounding error of a double does: at
            // 1,000,000 it allows about 0.001.
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(p.xyz[3 * i + a], q["xyz"][a].get<double>(), 1e-9 * (1 + std::abs(p.xyz[3 * i + a])));
            EXPECT_EQ(p.intensity[i], q["intensity"].get<uint16_t>());
            EXPECT_EQ(p.returnNumber[i], q["returnNumber"].get<uint8_t>());
            EXPECT_EQ(p.numberOfReturns[i], q["numberOfReturns"].get<uint8_t>());
            EXPECT_EQ(p.classification[i], q["classification"].get<uint8_t>());
            EXPECT_EQ(p.flags[i], Flags(q));
            EXPECT_EQ(p.userData[i], q["userData"].get<uint8_t>());
            EXPECT_EQ(p.pointSourceId[i], q["pointSourceId"].get<uint16_t>());
            // Formats 6 and up store the angle in steps of 0.006 degrees, older ones in whole
            // degrees, so a raw 5000 means 30 degrees in format 6.
            const double angle = q["scanAngleRaw"].get<double>() * (format >= 6 ? 0.006 : 1.0);
            EXPECT_NEAR(p.scanAngle[i], angle, 1e-4);
            if (h.hasGpsTime()) {
                EXPECT_EQ(p.gpsTime[i], q["gpsTime"].get<double>());
            }
            if (h.hasRgb()) {
                for (int c = 0; c < 3; ++c) EXPECT_EQ(p.rgb[3 * i + c], q["rgb"][c].get<uint16_t>());
            }
            if (h.hasNir()) {
                EXPECT_EQ(p.nir[i], q["nir"].get<uint16_t>());
            }
        }
    }
    // Repeated values collapse in a set, so these counts fail when the manifest loses a format or
    // version, even if every remaining file reads well.
    EXPECT_EQ(formats.size(), 11u);  // 0 to 10
    EXPECT_EQ(versions.size(), 5u);  // 1.0 to 1.4
}

// Cut copies fail with an error: inside the header, and one byte short of the last point.
TEST(LasAsprsLayout, CutFilesFail)
{
    const json all = Manifest();
    ASSERT_TRUE(all.is_object());
    kelvane::test::TempDir dir;
    for (const auto& [name, e] : all.items()) {
        SCOPED_TRACE(name);
        std::ifstream in(FixturePath("las/" + name), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<size_t> cuts = {100};
        // Element 2 of a record tells whether it is extended. Extended records follow the points,
        // so losing the last byte of such a file would leave the points whole. back() needs at
        // least one record in every manifest entry.
        if (!e["records"].back()[2].get<bool>()) cuts.push_back(bytes.size() - 1);  // no extended record after the points
        for (size_t cut : cuts) {
            const std::string path = dir.file("cut.las");
            // The temporary stream closes at the end of this statement, which flushes the cut copy
            // to disk before ReadFile opens it. Each pass truncates and reuses the same path.
            std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(cut));
            laskit::HeaderInfo h;
            laskit::Points p;
            std::string error;
            EXPECT_FALSE(laskit::ReadFile(path, h, p, error)) << cut;
            EXPECT_FALSE(error.empty());
        }
    }
}
