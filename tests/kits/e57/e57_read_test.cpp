// Reading E57 files written by other software, and refusing damaged ones cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "kits/e57/e57kit.h"
#include "support/temp_dir.h"

namespace {

using kelvane::test::SharedFixturePath;

// Tests that use this path call SKIP_WITHOUT_SHARED_FIXTURES first, so a checkout lacking the
// shared files skips them instead of failing.
std::string Shared(const std::string& name) { return SharedFixturePath("e57/" + name); }

// The start value 0.0 fixes the type of the running total; a plain 0 would make it an int and cut
// off the fraction at every addition.
double Sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }
double Sum(const std::vector<uint8_t>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// The coloured cube of the reference library, once with single and once with double
// coordinates; the expected values come from an independent reader (see scripts/dev).
class ColouredCube : public ::testing::TestWithParam<const char*> {};

// Runs once per file name, with the same expected values for both, so single and double storage
// must decode to the same numbers.
TEST_P(ColouredCube, ReadsEveryPointAndColour) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    e57kit::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(Shared(GetParam()), &error)) << error;
    ASSERT_EQ(reader.Scans().size(), 1u);
    const e57kit::ScanInfo& info = reader.Scans()[0];
    EXPECT_EQ(info.pointCount, 7680u);
    EXPECT_TRUE(info.hasCartesian);
    EXPECT_FALSE(info.hasSpherical);
    EXPECT_TRUE(info.hasColours);
    EXPECT_FALSE(info.hasNormals);
    EXPECT_FALSE(info.hasCartesianInvalidState);
    EXPECT_EQ(info.pose.rotation[0], 1.0);

    e57kit::ScanPoints p;
    ASSERT_TRUE(reader.ReadScan(0, &p, &error)) << error;
    // The sizes are asserted first because the checks below index up to 7679.
    ASSERT_EQ(p.cartesianX.size(), 7680u);
    ASSERT_EQ(p.red.size(), 7680u);
    // A field the scan lacks leaves its array empty instead of filling it with zeros.
    EXPECT_TRUE(p.sphericalRange.empty());
    EXPECT_DOUBLE_EQ(p.cartesianX[0], -0.5);
    EXPECT_DOUBLE_EQ(p.cartesianY[0], -0.4990559220314026);
    EXPECT_DOUBLE_EQ(p.cartesianZ[0], 0.07136291265487671);
    EXPECT_EQ(p.red[0], 0);
    EXPECT_EQ(p.blue[0], 255);
    EXPECT_DOUBLE_EQ(p.cartesianX[1234], -0.5);
    EXPECT_DOUBLE_EQ(p.cartesianY[1234], -0.08136466145515442);
    EXPECT_DOUBLE_EQ(p.cartesianZ[1234], 0.44423359632492065);
    EXPECT_DOUBLE_EQ(p.cartesianX[7679], 0.16827905178070068);
    EXPECT_DOUBLE_EQ(p.cartesianZ[7679], 0.5);
    EXPECT_EQ(p.red[7679], 255);
    EXPECT_EQ(p.green[7679], 0);
    // The sums cover the points between the spot checks. The tolerance allows for rounding that
    // builds up over 7680 additions.
    EXPECT_NEAR(Sum(p.cartesianX), -49.7208476960659, 1e-9);
    EXPECT_NEAR(Sum(p.cartesianY), 17.862877547740936, 1e-9);
    EXPECT_NEAR(Sum(p.cartesianZ), -30.592817962169647, 1e-9);
    // Sums of whole numbers this small are exact in a double, so plain equality works. 652800 is
    // 2560 * 255, as much as a third of the points at full value.
    EXPECT_EQ(Sum(p.red), 652800);
    EXPECT_EQ(Sum(p.green), 652800);
    EXPECT_EQ(Sum(p.blue), 652800);
}

INSTANTIATE_TEST_SUITE_P(SingleAndDouble, ColouredCube,
                         ::testing::Values("ColouredCubeFloat.e57", "ColouredCubeDouble.e57"));

// Scaled-integer coordinates of 10 bits, 1-bit and 16-bit fields to step over, and 16-bit
// colours without colour limits (the field's own range applies).
TEST(E57Read, ScaledIntegersAndSixteenBitColours) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    e57kit::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(Shared("ColourRepresentation.e57"), &error)) << error;
    ASSERT_EQ(reader.Scans().size(), 1u);
    EXPECT_EQ(reader.Scans()[0].pointCount, 153u);
    e57kit::ScanPoints p;
    ASSERT_TRUE(reader.ReadScan(0, &p, &error)) << error;
    ASSERT_EQ(p.cartesianX.size(), 153u);
    for (size_t i = 0; i < 153; ++i) {
        for (double v : {p.cartesianX[i], p.cartesianY[i], p.cartesianZ[i]}) {
            EXPECT_GE(v, -0.5);
            EXPECT_LE(v, 0.5);
            // Each coordinate must be a whole number of thousandths, such as -0.432 giving -432.
            // The range -0.5 to 0.5 has 1001 such steps, which fit into 10 bits.
            EXPECT_NEAR(v * 1000.0, std::round(v * 1000.0), 1e-6);
        }
    }
    EXPECT_DOUBLE_EQ(p.cartesianX[0], -0.5);
    EXPECT_DOUBLE_EQ(p.cartesianY[0], -0.015);
    EXPECT_DOUBLE_EQ(p.cartesianZ[0], -0.432);
    EXPECT_DOUBLE_EQ(p.cartesianY[1], 0.169);
    EXPECT_DOUBLE_EQ(p.cartesianZ[1], 0.485);
    // 16-bit colours keep their high byte: 65280 is 255.
    ASSERT_EQ(p.red.size(), 153u);
    EXPECT_EQ(p.red[0], 0);
    EXPECT_EQ(p.green[0], 0);
    // 65280 is 255 * 256, so dropping the low byte gives 255.
    EXPECT_EQ(p.blue[0], 255);
}

TEST(E57Read, EmptyFilesAndScans) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    e57kit::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(Shared("empty.e57"), &error)) << error;
    // A file without scans is valid: opening succeeds and the list is empty.
    EXPECT_TRUE(reader.Scans().empty());

    // The same reader is opened again on another file, and its scan list must then describe that
    // file only.
    ASSERT_TRUE(reader.Open(Shared("ZeroPoints.e57"), &error)) << error;
    ASSERT_EQ(reader.Scans().size(), 1u);
    EXPECT_EQ(reader.Scans()[0].pointCount, 0u);
    e57kit::ScanPoints p;
    // Zero points is a success with empty arrays, whereas the scan index past the end below is a
    // failure.
    ASSERT_TRUE(reader.ReadScan(0, &p, &error)) << error;
    EXPECT_TRUE(p.cartesianX.empty());
    EXPECT_FALSE(reader.ReadScan(1, &p, &error));
}

// Damaged files fail with a message, at opening or at reading the scan.
TEST(E57Read, DamagedFilesFailCleanly) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    // The opens field says which step must fail: false for Open, true for the later ReadScan. The
    // message is a fragment to look for in the error text.
    struct Case {
        const char* file;
        bool opens;
        const char* message;
    };
    const Case cases[] = {
        {"bad-crc.e57", false, "checksum"},
        {"InvalidCVHeader.e57", true, "section header"},
        {"ZeroPointsInvalid.e57", true, "section header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        e57kit::Reader reader;
        std::string error;
        const bool opened = reader.Open(Shared(c.file), &error);
        ASSERT_EQ(opened, c.opens) << error;
        if (opened) {
            ASSERT_EQ(reader.Scans().size(), 1u);
            e57kit::ScanPoints p;
            EXPECT_FALSE(reader.ReadScan(0, &p, &error));
            // A failed read must not hand back points.
            EXPECT_TRUE(p.cartesianX.empty());
        }
        // Open and ReadScan write to the same string, so one check serves both kinds of failure.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

class E57Damage : public kelvane::test::TempDirTest {
protected:
    // Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that
    // cannot be opened gives an empty vector.
    std::vector<char> Load(const std::string& name) {
        std::ifstream in(Shared(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string Save(const std::string& name, const std::vector<char>& bytes) {
        const std::string path = tempFile(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller reads the path.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    // Stops at the first failure and leaves its message in error. A file with no scans counts as
    // read.
    bool ReadAll(const std::string& path, std::string* error) {
        e57kit::Reader reader;
        if (!reader.Open(path, error)) return false;
        e57kit::ScanPoints p;
        for (size_t i = 0; i < reader.Scans().size(); ++i)
            if (!reader.ReadScan(i, &p, error)) return false;
        return true;
    }
};

TEST_F(E57Damage, TruncatedFlippedAndForeignFilesFail) {
    SKIP_WITHOUT_SHARED_FIXTURES();
    std::vector<char> cube = Load("ColouredCubeFloat.e57");
    std::string error;
    // The undamaged copy must read first, so that the failures below come from the damage. It also
    // stops the test if Load gave nothing, before the vector is cut.
    ASSERT_TRUE(ReadAll(Save("whole.e57", cube), &error)) << error;

    // The cut falls on a multiple of 1024, the E57 page size, so the 50 pages left are whole and
    // it is the missing length that must be noticed.
    std::vector<char> cut(cube.begin(), cube.begin() + 50 * 1024);
    EXPECT_FALSE(ReadAll(Save("cut.e57", cut), &error));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;

    std::vector<char> flipped = cube;
    // Flips a single bit, leaving the length as it was, so only the page checksum can show it.
    flipped[30000] ^= 0x10;  // inside the point data
    EXPECT_FALSE(ReadAll(Save("flipped.e57", flipped), &error));
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;

    // Taking off 100 bytes leaves a last page that is not whole.
    std::vector<char> odd(cube.begin(), cube.end() - 100);
    EXPECT_FALSE(ReadAll(Save("odd.e57", odd), &error));

    // 4096 bytes make four full pages, so the length is plausible and the content has to be
    // refused.
    std::vector<char> text(4096, 'x');
    EXPECT_FALSE(ReadAll(Save("text.e57", text), &error));
    // This name is never written, the next path is a directory, and the last file has no bytes;
    // each must return false rather than throw.
    EXPECT_FALSE(ReadAll(tempFile("missing.e57"), &error));
    EXPECT_FALSE(ReadAll(tempDir().string(), &error));
    EXPECT_FALSE(ReadAll(Save("empty.e57", {}), &error));
}

}  // namespace
