/*
 * Checks the entity colour streams and the hue class picker that supplies their colours. The
 * stream tests draw through state shared by the whole process, so their fixture resets it first,
 * and they compare draws with a separate generator stepped in the same order. The picker tests
 * pass in their own generator and turn each packed colour back into hue, saturation and value to
 * compare it with the class table.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "framework/entity_colors.h"

using namespace LMX;

namespace {

Vec3 Unpack(uint32_t packed) {
    return {float((packed >> 16) & 0xFF) / 255.0f, float((packed >> 8) & 0xFF) / 255.0f, float(packed & 0xFF) / 255.0f};
}

// Hue in degrees, saturation and value in percent of a packed colour.
void ToHsv(uint32_t packed, double& h, double& s, double& v) {
    const double r = (packed >> 16) & 0xFF, g = (packed >> 8) & 0xFF, b = packed & 0xFF;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), c = mx - mn;
    v = mx / 255 * 100;
    // Black has no saturation; the test on mx avoids dividing zero by zero.
    s = mx > 0 ? c / mx * 100 : 0;
    if (c == 0) h = 0;
    else if (mx == r) h = std::fmod((g - b) / c + 6, 6) * 60;
    else if (mx == g) h = ((b - r) / c + 2) * 60;
    else h = ((r - g) / c + 4) * 60;
}

bool HueWithin(double h, int lo, int hi, double tolerance) {
    // Hue is circular, so 359 is also tried as -1 and 719. A band across zero matches if it is
    // written with lo below hi, such as -5 to 10 or 355 to 370.
    for (double shift : {-360.0, 0.0, 360.0})
        if (h + shift >= lo - tolerance && h + shift <= hi + tolerance) return true;
    return false;
}

class EntityColorsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEntityColorsForTesting(); }
};

TEST_F(EntityColorsTest, StreamsWalkTheClassOrderFromTheirStarts) {
    EXPECT_EQ(PeekEntityColorClass(0), 2);
    EXPECT_EQ(PeekEntityColorClass(1), 12);
    EXPECT_EQ(PeekEntityColorClass(2), 9);

    // This draw moves the stream and the generator on, so the reset below has something to undo.
    NextEntityColor(0);
    ResetEntityColorStream(0);
    std::mt19937 expected(EntityColorRunSeed());
    std::vector<int> classes;
    for (int i = 0; i < 17; ++i) {
        // Peek before drawing, because the draw advances the stream to its next class.
        const int cls = PeekEntityColorClass(0);
        classes.push_back(cls);
        // Each colour is the pick of its class from the reseeded generator.
        EXPECT_EQ(NextEntityColor(0), Unpack(PickHueClassColor(cls, expected))) << "draw " << i;
    }
    // The cycle has 17 entries; classes 0 and 1 are not among them.
    EXPECT_EQ(classes, (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 3, 5, 7, 9, 11, 13, 15, 17, 16, 18}));
    EXPECT_EQ(PeekEntityColorClass(0), 2);  // cycled without a reset
}

TEST_F(EntityColorsTest, ResetsReproduceAndDefaultSeedBeforeAnyReset) {
    std::mt19937 defaultSeed;
    EXPECT_EQ(NextEntityColor(1), Unpack(PickHueClassColor(12, defaultSeed)));

    auto draw = [] {
        std::vector<float> out;
        for (int i = 0; i < 5; ++i) {
            const Vec3 c = NextEntityColor(0);
            out.insert(out.end(), {c.x, c.y, c.z});
        }
        return out;
    };
    ResetEntityColorStream(0);
    const auto first = draw();
    // A draw from another stream must not change what stream 0 gives after its reset.
    NextEntityColor(2);
    ResetEntityColorStream(0);
    EXPECT_EQ(draw(), first);
    ResetAllEntityColorStreams();
    EXPECT_EQ(draw(), first);
}

TEST_F(EntityColorsTest, StreamOutsideTheThreeIsRefused) {
    ResetEntityColorStream(0);
    const Vec3 reference = NextEntityColor(0);
    ResetEntityColorStream(0);
    for (int bad : {-1, 3, 1000}) {
        EXPECT_EQ(NextEntityColor(bad), (Vec3{0.5f, 0.5f, 0.5f}));
        ResetEntityColorStream(bad);
        EXPECT_EQ(PeekEntityColorClass(bad), -1);
    }
    // Equal to the reference only if the refused calls used up no random numbers and left stream 0
    // in place.
    EXPECT_EQ(NextEntityColor(0), reference);  // the generator was not touched
}

TEST(EntityColorPick, ColoursStayInsideTheirClass) {
    std::mt19937 generator(12345);
    const auto& table = HueClassTable();
    for (int cls = 0; cls < kHueClassCount; ++cls) {
        for (int i = 0; i < 500; ++i) {
            const uint32_t packed = PickHueClassColor(cls, generator);
            double h, s, v;
            ToHsv(packed, h, s, v);
            if (cls == 17) {
                // Greys with brightness 50 to 87 percent.
                const uint32_t r = packed >> 16, g = (packed >> 8) & 0xFF, b = packed & 0xFF;
                ASSERT_TRUE(r == g && g == b) << std::hex << packed;
                // 50 percent of 255 is 127.5 and 87 percent is 221.85; cut to whole numbers they
                // give 127 and 221.
                ASSERT_GE(r, 127u);
                ASSERT_LE(r, 221u);
                continue;
            }
            // The limit is 49 rather than 50 because rounding channels to 8 bits can lower the
            // measured saturation slightly.
            ASSERT_GE(s, 49.0) << "class " << cls;  // saturation never below 50 percent
            if (cls != 16) {
                ASSERT_TRUE(HueWithin(h, table[cls].hueMin, table[cls].hueMax, 2.0)) << "class " << cls << " hue " << h;
            }
            if (cls == 18) {
                // The largest channel may reach 242, which is 94.9 percent; 243 would be 95.3.
                ASSERT_LE(v, 95.0);  // the lower brightness ceiling
            }
        }
    }
}

TEST(EntityColorPick, AnyHueClassTakesTheBandHoldingItsHue) {
    const auto& table = HueClassTable();
    for (int h = 0; h <= 359; ++h) {
        const int row = HueClassRowFor(16, h);
        ASSERT_GE(row, 0);
        ASSERT_LE(row, 15) << h;
        ASSERT_TRUE(HueWithin(h, table[row].hueMin, table[row].hueMax, 0)) << h;
    }
    // The first band runs across zero, from 355 or lower up to 10.
    for (int h : {355, 359, 0, 10}) EXPECT_EQ(HueClassRowFor(16, h), 0) << h;
    EXPECT_EQ(HueClassRowFor(16, 11), 1);
    EXPECT_EQ(HueClassRowFor(16, 140), 6);
    EXPECT_EQ(HueClassRowFor(18, 20), 18);
}

}  // namespace
