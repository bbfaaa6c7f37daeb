// Reading LAS and LAZ files written by other software: every LAZ file decodes to exactly the
// points of its uncompressed twin, and the values match what the files hold.
#include <algorithm>
#include <cmath>
#include <tuple>

#include <gtest/gtest.h>

#include "kits/las/las.h"
#include "support/temp_dir.h"

using kelvane::test::SharedFixturePath;

namespace {

laskit::Points Read(const std::string& name, laskit::HeaderInfo& h, unsigned threads = 0)
{
    laskit::Points p;
    std::string error;
    laskit::ReadOptions o;
    o.threads = threads;
    EXPECT_TRUE(laskit::ReadFile(SharedFixturePath("las/" + name), h, p, error, o)) << name << ": " << error;
    return p;
}

void ExpectSamePoints(const laskit::Points& a, const laskit::Points& b)
{
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(a.xyz, b.xyz);
    EXPECT_EQ(a.intensity, b.intensity);
    EXPECT_EQ(a.returnNumber, b.returnNumber);
    EXPECT_EQ(a.numberOfReturns, b.numberOfReturns);
    EXPECT_EQ(a.classification, b.classification);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.scanAngle, b.scanAngle);
    EXPECT_EQ(a.userData, b.userData);
    EXPECT_EQ(a.pointSourceId, b.pointSourceId);
    EXPECT_EQ(a.gpsTime, b.gpsTime);
    EXPECT_EQ(a.rgb, b.rgb);
    EXPECT_EQ(a.nir, b.nir);
}

}  // namespace

TEST(LasRead, CompressedFilesDecodeToTheirUncompressedTwins)
{
    struct Pair {
        const char* las;
        const char* laz;
        int format;
        uint64_t count;
    };
    const Pair pairs[] = {
        {"simple.las", "simple.laz", 3, 1065},          // point-wise, POINT10 GPSTIME11 RGB12 v2
        {"1_4_w_evlr.las", "1_4_w_evlr.laz", 6, 1000},  // layered POINT14
        {"extrabytes.las", "extra.laz", 3, 1065},       // point-wise with 27 extra bytes (BYTE v2)
        {"simple.las", "simple.copc.laz", 7, 1065},     // layered POINT14 RGB14, chunks of varying size
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.laz);
        laskit::HeaderInfo hl, hz;
        const laskit::Points a = Read(pair.las, hl);
        const laskit::Points b = Read(pair.laz, hz);
        EXPECT_TRUE(hz.compressed);
        EXPECT_FALSE(hl.compressed);
        EXPECT_EQ(hz.pointFormat, pair.format);
        EXPECT_EQ(hz.pointCount, pair.count);
        if (std::string(pair.laz) == "simple.copc.laz") {
            // Another point format and order (the points are sorted into a tree): compare as sets.
            ASSERT_EQ(a.count, b.count);
            // The two files scale differently: compare coordinates in their common 0.01 steps.
            auto key = [](const laskit::Points& p, size_t i) {
                auto q = [](double v) { return std::llround(v * 100); };
                return std::tuple(q(p.xyz[3 * i]), q(p.xyz[3 * i + 1]), q(p.xyz[3 * i + 2]), p.intensity[i], p.classification[i],
                                  p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2], p.gpsTime[i]);
            };
            std::vector<decltype(key(a, 0))> ka, kb;
            for (size_t i = 0; i < a.count; ++i) {
                ka.push_back(key(a, i));
                kb.push_back(key(b, i));
            }
            std::sort(ka.begin(), ka.end());
            std::sort(kb.begin(), kb.end());
            EXPECT_EQ(ka, kb);
        } else {
            ExpectSamePoints(a, b);
        }
    }
}
