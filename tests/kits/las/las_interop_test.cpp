// Files our writer produced, as independent readers saw them (tests/fixtures/las/interop.json,
// written by scripts/dev/las_interop.sh with laz-perf and loaders.gl from the npm registry).
#include <cmath>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kits/las/interop_cloud.h"
#include "kits/las/las.h"
#include "support/temp_dir.h"

using kelvane::test::FixturePath;

namespace {

// Ties our writer, our reader and the independent readers to one generated cloud. The first test
// rewrites each variant and compares it byte for byte with the committed file. The second reads
// the committed file, turns coordinates back into stored integers, and checks them against the
// cloud and against the recorded sums, class counts and sample points. The recorded values speak
// for the current writer only while the first test passes.
std::vector<uint8_t> Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class LasInterop : public kelvane::test::TempDirTest {};

// Our writer still writes exactly the bytes the independent readers checked.
TEST_F(LasInterop, WriterReproducesTheCheckedFiles)
{
    const laskit::interop::Cloud cloud = laskit::interop::MakeCloud();
    for (const auto& v : laskit::interop::kVariants) {
        SCOPED_TRACE(v.file);
        std::string error;
        ASSERT_TRUE(laskit::interop::WriteVariant(cloud, v, tempFile(v.file), error)) << error;
        const std::vector<uint8_t> committed = Slurp(FixturePath(std::string("las/") + v.file));
        // Slurp gives an empty vector for a file it cannot open, so a missing fixture must stop
        // here and not reach the comparison.
        ASSERT_FALSE(committed.empty());
        // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both files,
        // as EXPECT_EQ would.
        EXPECT_TRUE(Slurp(tempFile(v.file)) == committed);
    }
}

// What laz-perf and loaders.gl read from those files is what we wrote and what we read.
TEST_F(LasInterop, IndependentReadersSawOurValues)
{
    std::ifstream in(FixturePath("las/interop.json"));
    ASSERT_TRUE(in.good());
    const nlohmann::json all = nlohmann::json::parse(in);
    const laskit::interop::Cloud cloud = laskit::interop::MakeCloud();
    for (const auto& v : laskit::interop::kVariants) {
        SCOPED_TRACE(v.file);
        ASSERT_TRUE(all.contains(v.file));
        const nlohmann::json& entry = all[v.file];
        laskit::HeaderInfo h;
        laskit::Points p;
        std::string error;
        ASSERT_TRUE(laskit::ReadFile(FixturePath(std::string("las/") + v.file), h, p, error)) << error;
        // Fatal, because the loops below index the cloud's arrays by the decoded point count.
        ASSERT_EQ(p.count, cloud.cls.size());
        EXPECT_EQ(entry["header"]["format"].get<int>(), v.format);

        // Uncompressed variants are checked against one reader's record and compressed ones
        // against two.
        std::vector<std::string> readers = {"loadersgl"};
        if (v.compressed) readers.push_back("lazperf");
        for (const std::string& reader : readers) {
            SCOPED_TRACE(reader);
            const nlohmann::json& s = entry[reader];
            ASSERT_EQ(s["count"].get<size_t>(), p.count);
            // The sums need 64 bits: the seven points with z at 2000000000 alone add up to
            // 14000000000.
            int64_t sum[3] = {0, 0, 0};
            std::map<std::string, int> classes;
            int64_t rgb[3] = {0, 0, 0};
            // loaders.gl hands out colours of 8 bits (the high byte), laz-perf the stored 16 bits
            const int shift = reader == "loadersgl" ? 8 : 0;
            for (size_t i = 0; i < p.count; ++i) {
                for (int a = 0; a < 3; ++a) {
                    // Undoes the scale and offset. Rounding matters because the division may land
                    // just beside the integer: a stored x of 1234 reads as 500001.234 and may come
                    // back as 1233.9999, which truncation would turn into 1233.
                    const int64_t stored = std::llround((p.xyz[3 * i + a] - h.offset[a]) / h.scale[a]);
                    EXPECT_EQ(stored, cloud.xyz[3 * i + a]);
                    sum[a] += stored;
                }
                // Keys are strings because JSON object keys are, so the two maps can be compared
                // directly.
                classes[std::to_string(p.classification[i])]++;
                // Format 0 carries no colour and p.rgb must not be indexed there. The sums then
                // stay zero, and the recorded ones must be zero too.
                if (v.format == 2)
                    for (int c = 0; c < 3; ++c) rgb[c] += p.rgb[3 * i + c] >> shift;
            }
            EXPECT_EQ(s["sumX"].get<int64_t>(), sum[0]);
            EXPECT_EQ(s["sumY"].get<int64_t>(), sum[1]);
            EXPECT_EQ(s["sumZ"].get<int64_t>(), sum[2]);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(s["sumRgb"][c].get<int64_t>(), rgb[c]);
            // Comparing whole maps also catches a class that only one side has seen.
            std::map<std::string, int> theirs;
            for (auto it = s["classes"].begin(); it != s["classes"].end(); ++it) theirs[it.key()] = it.value().get<int>();
            EXPECT_EQ(theirs, classes);
            for (const auto& pt : s["points"]) {
                const size_t i = pt["index"].get<size_t>();
                // The index comes from the JSON file, so it is checked before it reaches the
                // cloud's arrays.
                ASSERT_LT(i, p.count);
                EXPECT_EQ(pt["X"].get<int32_t>(), cloud.xyz[3 * i]);
                EXPECT_EQ(pt["Y"].get<int32_t>(), cloud.xyz[3 * i + 1]);
                EXPECT_EQ(pt["Z"].get<int32_t>(), cloud.xyz[3 * i + 2]);
                EXPECT_EQ(pt["cls"].get<int>(), cloud.cls[i]);
                if (v.format == 2) {
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(pt["rgb"][c].get<int>(), cloud.rgb[3 * i + c] >> shift);
                }
                if (pt.contains("returnByte")) {
                    // The low three bits hold the return number and the next three the number of
                    // returns: 1 | 1 << 3 = 9.
                    EXPECT_EQ(pt["returnByte"].get<int>(), 9);  // return 1 of 1
                }
            }
        }
    }
}
