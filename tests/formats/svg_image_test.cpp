// SVG documents drawn into RGBA images: exact pixels of a simple document, straight alpha, the
// document's aspect kept, and refusals of bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/svg_image.h"

namespace {

using namespace LMX;

const uint8_t* At(const LMXImage& image, uint32_t x, uint32_t y) { return &image.pixels[(size_t(y) * image.width + x) * 4]; }

TEST(SvgImage, DrawsTheDocumentScaledWithStraightAlpha) {
    const std::string doc =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\" viewBox=\"0 0 4 4\">"
        "<rect x=\"0\" y=\"0\" width=\"2\" height=\"4\" fill=\"#ff8000\"/>"
        "<rect x=\"2\" y=\"0\" width=\"2\" height=\"2\" fill=\"#0000ff\" fill-opacity=\"0.5\"/></svg>";
    LMXImage image;
    std::string error;
    ASSERT_TRUE(RasterizeSvg(doc.data(), doc.size(), 8, 8, image, error)) << error;
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(image.height, 8u);
    EXPECT_EQ(image.format, 24);
    ASSERT_EQ(image.pixels.size(), 8u * 8u * 4u);
    // Left half opaque orange, top right half-transparent blue (not darkened by premultiplying),
    // bottom right empty.
    for (uint32_t y = 0; y < 8; ++y) {
        EXPECT_EQ(std::memcmp(At(image, 1, y), "\xff\x80\x00\xff", 4), 0) << y;
    }
    const uint8_t* blue = At(image, 6, 1);
    EXPECT_EQ(blue[0], 0);
    EXPECT_EQ(blue[1], 0);
    EXPECT_EQ(blue[2], 255);
    EXPECT_NEAR(blue[3], 128, 1);
    EXPECT_EQ(At(image, 6, 6)[3], 0);

    // A wide target keeps the square document's aspect, centred: the sides stay empty.
    ASSERT_TRUE(RasterizeSvg(doc.data(), doc.size(), 16, 8, image, error)) << error;
    EXPECT_EQ(At(image, 0, 4)[3], 0);
    EXPECT_EQ(At(image, 5, 4)[3], 255);
}

TEST(SvgImage, RefusesBadInputAndLeavesTheImage) {
    LMXImage image;
    image.width = 3;
    std::string error;
    const std::string junk = "this is not svg";
    EXPECT_FALSE(RasterizeSvg(junk.data(), junk.size(), 8, 8, image, error));
    EXPECT_FALSE(error.empty());
    const std::string cut = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect";
    EXPECT_FALSE(RasterizeSvg(cut.data(), cut.size(), 8, 8, image, error));
    const std::string ok = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
    EXPECT_FALSE(RasterizeSvg(ok.data(), ok.size(), 0, 8, image, error));
    EXPECT_FALSE(RasterizeSvg(ok.data(), ok.size(), 8, 5000, image, error));
    EXPECT_FALSE(RasterizeSvg(nullptr, 0, 8, 8, image, error));
    EXPECT_EQ(image.width, 3u);
    EXPECT_TRUE(image.pixels.empty());
}

}  // namespace
