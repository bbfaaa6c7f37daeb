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

// Decodes shared sample files and checks them in four ways: compressed against uncompressed,
// single points against known values, the record list, and reads with other thread counts or fewer
// fields. Read loads a file with the default fields, and ExpectSamePoints compares two results
// array by array. A failed read is reported but does not end the test, since a fatal assertion
// cannot be used in a function that returns a value. Callers therefore check counts before they
// index.
laskit::Points Read(const std::string& name, laskit::HeaderInfo& h, unsigned threads = 0)
{
    laskit::Points p;
    std::string error;
    laskit::ReadOptions o;
    o.threads = threads;
    EXPECT_TRUE(laskit::ReadFile(SharedFixturePath("las/" + name), h, p, error, o)) << name << ": " << error;
    return p;
}

// Vectors compare exactly, floating-point fields included, and a field absent from both sides
// passes as two empty arrays. The fatal count check leaves only this helper; the calling test goes
// on.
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
    SKIP_WITHOUT_SHARED_FIXTURES();
    struct Pair {
        const char* las;
        const char* laz;
        int format;
        uint64_t count;
    };
    // The format and count describe the compressed file of each pair. simple.las serves twice, the
    // second time against a file of another point format.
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
                // Whole hundredths hide the tiny differences that two scales leave in a double:
                // 637012.24 becomes 63701224 from either file.
                auto q = [](double v) { return std::llround(v * 100); };
                // A tuple orders by its members in turn, so it can be sorted as well as compared.
                // Fields left out here, such as flags and scan angle, are not compared for this
                // pair.
                return std::tuple(q(p.xyz[3 * i]), q(p.xyz[3 * i + 1]), q(p.xyz[3 * i + 2]), p.intensity[i], p.classification[i],
                                  p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2], p.gpsTime[i]);
            };
            // decltype does not evaluate the call, so point 0 is not read here.
            std::vector<decltype(key(a, 0))> ka, kb;
            for (size_t i = 0; i < a.count; ++i) {
                ka.push_back(key(a, i));
                kb.push_back(key(b, i));
            }
            // Sorting both lists removes the difference in order but keeps duplicates, so a point
            // that occurs twice in one file must occur twice in the other.
            std::sort(ka.begin(), ka.end());
            std::sort(kb.begin(), kb.end());
            EXPECT_EQ(ka, kb);
        } else {
            ExpectSamePoints(a, b);
        }
    }
}

TEST(LasRead, HeadersAndValuesOfEveryVersion)
{
    SKIP_WITHOUT_SHARED_FIXTURES();
    struct Case {
        const char* file;
        int minor;
        int format;
        uint64_t count;
        uint32_t extraBytes;
        size_t index;
        double x, y, z;
        uint16_t intensity;
        uint8_t cls;
        int red;  // -1: no colour
    };
    // Some files repeat the same expected point on purpose of comparison: index 10 of simple.las,
    // extrabytes.las and extra.laz must read alike, whether or not the records carry extra bytes
    // or are compressed.
    const Case cases[] = {
        {"simple.las", 2, 3, 1065, 0, 0, 637012.24, 849028.31, 431.66, 143, 1, 68},
        {"simple.las", 2, 3, 1065, 0, 10, 636037.53, 849338.45, 423.06, 147, 2, 64},
        {"simple1_1.las", 1, 1, 1065, 0, 10, 636037.53, 849338.45, 423.06, 147, 2, -1},
        {"simple1_3.las", 3, 4, 999, 0, 0, -234935.841, 5800843.145, 265.094, 1, 1, -1},
        {"test1_4.las", 4, 6, 1000, 0, 0, 1694510.3869346841, 1816497.966263977, 5598.3596128149675, 41, 2, -1},
        {"extrabytes.las", 4, 3, 1065, 27, 10, 636037.53, 849338.45, 423.06, 147, 2, 64},
        {"extra.laz", 4, 3, 1065, 27, 10, 636037.53, 849338.45, 423.06, 147, 2, 64},
        {"1_4_w_evlr.laz", 4, 6, 1000, 0, 0, 1694510.3869346841, 1816497.966263977, 5598.3596128149675, 41, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        laskit::HeaderInfo h;
        const laskit::Points p = Read(c.file, h);
        EXPECT_EQ(h.versionMinor, c.minor);
        EXPECT_EQ(h.pointFormat, c.format);
        EXPECT_EQ(h.pointCount, c.count);
        EXPECT_EQ(p.count, c.count);
        EXPECT_EQ(h.extraBytes, c.extraBytes);
        // Stops before the indexing below if the read failed or came back short.
        ASSERT_GT(p.count, c.index);
        // Coordinates are interleaved, so point 10 occupies entries 30, 31 and 32.
        EXPECT_NEAR(p.xyz[3 * c.index], c.x, 1e-6);
        EXPECT_NEAR(p.xyz[3 * c.index + 1], c.y, 1e-6);
        EXPECT_NEAR(p.xyz[3 * c.index + 2], c.z, 1e-6);
        EXPECT_EQ(p.intensity[c.index], c.intensity);
        EXPECT_EQ(p.classification[c.index], c.cls);
        EXPECT_EQ(p.returnNumber[c.index], 1);
        if (c.red < 0) EXPECT_TRUE(p.rgb.empty());
        else EXPECT_EQ(p.rgb[3 * c.index], c.red);
        // Bounds of the header enclose the points (that 1.3 sample stores unscaled bounds).
        if (std::string(c.file) != "simple1_3.las")
            for (size_t i = 0; i < p.count; ++i)
            for (int a = 0; a < 3; ++a) {
                // The margin absorbs rounding when a stored integer is scaled, which could put a
                // point on the boundary just outside it.
                EXPECT_GE(p.xyz[3 * i + a], h.min[a] - 1e-6);
                EXPECT_LE(p.xyz[3 * i + a], h.max[a] + 1e-6);
            }
    }
    // Class statistics of the point-wise compressed file.
    laskit::HeaderInfo h;
    const laskit::Points p = Read("simple.laz", h);
    // The two classes account for the whole file: 789 + 276 = 1065 points.
    EXPECT_EQ(std::count(p.classification.begin(), p.classification.end(), 1), 789);
    EXPECT_EQ(std::count(p.classification.begin(), p.classification.end(), 2), 276);
}

TEST(LasRead, RecordsAndExtendedRecords)
{
    SKIP_WITHOUT_SHARED_FIXTURES();
    laskit::HeaderInfo h;
    std::string error;
    // ReadHeader alone must supply the records, the extended ones included; no points are
    // requested here.
    ASSERT_TRUE(laskit::ReadHeader(SharedFixturePath("las/1_4_w_evlr.laz"), h, error)) << error;
    int vlrs = 0, evlrs = 0;
    bool laz = false;
    for (const auto& r : h.records) {
        (r.extended ? evlrs : vlrs)++;
        // The record that describes the LASzip compression must appear in the list like the
        // others. The flag accumulates because it may stand at any position.
        laz |= r.userId == "laszip encoded" && r.recordId == 22204;
    }
    EXPECT_EQ(vlrs, 3);
    EXPECT_EQ(evlrs, 1);
    EXPECT_TRUE(laz);
    // 375 bytes is the standard header size of LAS 1.4.
    EXPECT_EQ(h.headerSize, 375u);
}

TEST(LasRead, OnlyTheAskedFieldsAndAnyThreadCount)
{
    SKIP_WITHOUT_SHARED_FIXTURES();
    laskit::HeaderInfo h1, h4;
    // One thread and four must give identical arrays, with the points in the same order, so no
    // sorting is done before comparing.
    const laskit::Points all = Read("simple.copc.laz", h1, 1);
    const laskit::Points four = Read("simple.copc.laz", h4, 4);
    ExpectSamePoints(all, four);
    laskit::Points p;
    std::string error;
    laskit::ReadOptions o;
    // The mask selects coordinates and classes only. The twin comparison shows that this file also
    // holds intensity and colour, so the empty arrays below come from the mask and not from the
    // data.
    o.fields = laskit::kXYZ | laskit::kClassification;
    ASSERT_TRUE(laskit::ReadFile(SharedFixturePath("las/simple.laz"), h1, p, error, o)) << error;
    EXPECT_EQ(p.xyz.size(), 3 * p.count);
    EXPECT_EQ(p.classification.size(), p.count);
    EXPECT_TRUE(p.rgb.empty());
    EXPECT_TRUE(p.intensity.empty());
}
