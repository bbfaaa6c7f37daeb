// Our writer against an independent E57 reader: tests/fixtures/e57/interop_kelvane.e57 was
// written by our writer and interop_kelvane.xyz is what the independent reader read from it
// (scripts/dev/e57_interop.sh makes both).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kits/e57/e57kit.h"
#include "tests/kits/e57/interop_cloud.h"
#include "support/temp_dir.h"

namespace {

using kelvane::test::FixturePath;

// Line i of the text must be point i of the generated cloud, so the order of points counts as well
// as their values. MakeCloud has to keep giving the same cloud; after a change to it, both fixture
// files must be made again.
TEST(E57Interop, IndependentReaderReadsWhatWeWrote) {
    const e57interop::Cloud cloud = e57interop::MakeCloud();
    std::ifstream in(FixturePath("e57/interop_kelvane.xyz"));
    ASSERT_TRUE(in);
    std::string line;
    size_t i = 0;
    while (std::getline(in, line)) {
        // Stops on surplus lines before the arrays are indexed past their end.
        ASSERT_LT(i, e57interop::kPoints);
        std::istringstream fields(line);
        // Keeps the decimal point a point, whatever the global locale is.
        fields.imbue(std::locale::classic());
        double x, y, z;
        // Read as int because extracting into an 8-bit type would take a single character, not a
        // number.
        int r, g, b;
        ASSERT_TRUE(fields >> x >> y >> z >> r >> g >> b) << line;
        // Compared exactly, so any rounding on the way through file and text fails.
        ASSERT_EQ(x, double(cloud.xyz[i * 3])) << i;
        ASSERT_EQ(y, double(cloud.xyz[i * 3 + 1])) << i;
        ASSERT_EQ(z, double(cloud.xyz[i * 3 + 2])) << i;
        ASSERT_EQ(r, cloud.rgb[i * 3]) << i;
        ASSERT_EQ(g, cloud.rgb[i * 3 + 1]) << i;
        ASSERT_EQ(b, cloud.rgb[i * 3 + 2]) << i;
        ++i;
    }
    // Catches a short or empty text file, which the loop alone would let pass.
    EXPECT_EQ(i, e57interop::kPoints);
}

TEST(E57Interop, OurReaderReadsTheSameFile) {
    const e57interop::Cloud cloud = e57interop::MakeCloud();
    e57kit::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(FixturePath("e57/interop_kelvane.e57"), &error)) << error;
    ASSERT_EQ(reader.Scans().size(), 1u);
    EXPECT_EQ(reader.Scans()[0].name, "interop");
    e57kit::ScanPoints p;
    ASSERT_TRUE(reader.ReadScan(0, &p, &error)) << error;
    // Both sizes are asserted before the loop indexes the arrays.
    ASSERT_EQ(p.cartesianX.size(), e57interop::kPoints);
    ASSERT_EQ(p.normalX.size(), e57interop::kPoints);
    for (size_t i = 0; i < e57interop::kPoints; ++i) {
        ASSERT_EQ(p.cartesianX[i], double(cloud.xyz[i * 3])) << i;
        ASSERT_EQ(p.cartesianY[i], double(cloud.xyz[i * 3 + 1])) << i;
        ASSERT_EQ(p.cartesianZ[i], double(cloud.xyz[i * 3 + 2])) << i;
        ASSERT_EQ(p.normalY[i], cloud.normals[i * 3 + 1]) << i;
        ASSERT_EQ(p.normalZ[i], cloud.normals[i * 3 + 2]) << i;
        ASSERT_EQ(p.green[i], cloud.rgb[i * 3 + 1]) << i;
    }
}

}  // namespace
