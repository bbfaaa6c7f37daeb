#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "formats/image_file.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

using namespace LMX;
using kelvane::test::FixturePath;
namespace fs = std::filesystem;

namespace {

class ImageFiles : public kelvane::test::TempDirTest {
protected:
    static std::string Contents(const std::string& path) {
        std::ifstream in(fs::u8path(path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static LMXImage Rgba(uint32_t w, uint32_t h) {
        LMXImage image;
        image.width = w;
        image.height = h;
        image.format = 24;
        image.Resize();
        for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 7 + 3);
        return image;
    }
    static uint16_t Sample16(const LMXImage& image, size_t index) {
        uint16_t v;
        std::memcpy(&v, image.pixels.data() + 2 * index, 2);
        return v;
    }
};

}  // namespace

TEST_F(ImageFiles, SixteenBitPngKeepsSixteenBits) {
    LMXImage grey;
    ASSERT_TRUE(LoadImageFile(FixturePath("images/grey16.png"), grey));
    EXPECT_EQ(grey.width, 3u);
    EXPECT_EQ(grey.height, 2u);
    EXPECT_EQ(grey.format, 2);
    ASSERT_EQ(grey.pixels.size(), 12u);
    EXPECT_EQ(Sample16(grey, 0), 7);
    EXPECT_EQ(Sample16(grey, 5), 5007);  // x 2, y 1

    LMXImage rgba;
    ASSERT_TRUE(LoadImageFile(FixturePath("images/rgba16.png"), rgba));
    EXPECT_EQ(rgba.format, 26);
    ASSERT_EQ(rgba.pixels.size(), 2u * 2u * 8u);
    EXPECT_EQ(Sample16(rgba, (1 * 2 + 1) * 4 + 3), 4096 * 3 + 256 + 1);  // x 1, y 1, alpha

    LMXImage rgb;
    ASSERT_TRUE(LoadImageFile(FixturePath("images/rgb8.png"), rgb));
    EXPECT_EQ(rgb.format, 16);
    ASSERT_EQ(rgb.pixels.size(), 36u);
    EXPECT_EQ(rgb.pixels[(2 * 4 + 3) * 3 + 2], 10 * 3 + 50 * 2 + 2);
}

TEST_F(ImageFiles, EncodersRoundTrip) {
    const LMXImage rgba = Rgba(5, 3);
    LMXImage rgb = rgba;
    rgb.format = 16;
    rgb.Resize();
    // The BMP encoder writes 24-bit pixels, so it is checked with an RGB image.
    for (const auto& [name, image] : {std::pair{"shot.PNG", &rgba}, {"shot.tga", &rgba}, {"shot.bmp", &rgb}}) {
        ASSERT_TRUE(SaveImageFile(tempFile(name), *image)) << name;
        LMXImage back;
        ASSERT_TRUE(LoadImageFile(tempFile(name), back)) << name;
        EXPECT_EQ(back.width, 5u) << name;
        EXPECT_EQ(back.format, image->format) << name;
        EXPECT_EQ(back.pixels, image->pixels) << name;
    }
    EXPECT_EQ(Contents(tempFile("shot.PNG")).substr(1, 3), "PNG");
    // JPEG always reads back with 8 bits per channel.
    LMXImage grey;
    grey.width = grey.height = 8;
    grey.format = 0;
    grey.Resize();
    std::fill(grey.pixels.begin(), grey.pixels.end(), 128);
    ASSERT_TRUE(SaveImageFile(tempFile("grey.jpg"), grey));
    LMXImage back;
    ASSERT_TRUE(LoadImageFile(tempFile("grey.jpg"), back));
    EXPECT_EQ(back.format % 8, 0) << "8-bit samples (the encoder stores grey as colour)";
    EXPECT_NEAR(back.pixels[10], 128, 2);
}

TEST_F(ImageFiles, ExtensionsDecideAndRefusalsCreateNothing) {
    const LMXImage image = Rgba(2, 2);
    EXPECT_FALSE(SaveImageFile(tempFile("shot.jpeg"), image));
    EXPECT_FALSE(fs::exists(tempFile("shot.jpeg")));
    EXPECT_FALSE(SaveImageFile(tempFile("noextension"), image));
    EXPECT_TRUE(IsImageExtension("A.HDR"));
    EXPECT_TRUE(IsImageExtension("bin"));
    EXPECT_FALSE(IsImageExtension("x.jpeg"));
    EXPECT_FALSE(SaveImageFile(tempFile("no/folder/shot.png"), image));
    StreamHolder closed;
    EXPECT_FALSE(WriteImage("x.png", &closed, &image));
    EXPECT_FALSE(WriteImage("x.bin", &closed, &image));
}

TEST_F(ImageFiles, HdrTakesOneChannelFloatImagesOnly) {
    LMXImage depth;
    depth.width = 3;
    depth.height = 2;
    depth.format = 5;
    depth.Resize();
    const float values[6] = {0.5f, 1, 2, 4, 8, 16};
    std::memcpy(depth.pixels.data(), values, sizeof values);
    ASSERT_TRUE(SaveImageFile(tempFile("depth.hdr"), depth));
    EXPECT_EQ(Contents(tempFile("depth.hdr")).substr(0, 10), "#?RADIANCE");
    EXPECT_FALSE(SaveImageFile(tempFile("colour.hdr"), Rgba(2, 2)));
    EXPECT_FALSE(fs::exists(tempFile("colour.hdr")));
}

TEST_F(ImageFiles, RawBinLayout) {
    const LMXImage image = Rgba(3, 2);
    ASSERT_TRUE(SaveImageFile(tempFile("raw.bin"), image));
    const std::string bytes = Contents(tempFile("raw.bin"));
    ASSERT_EQ(bytes.size(), 20u + 24u);
    uint32_t w, h;
    int32_t format;
    uint64_t count;
    std::memcpy(&w, bytes.data(), 4);
    std::memcpy(&h, bytes.data() + 4, 4);
    std::memcpy(&format, bytes.data() + 8, 4);
    std::memcpy(&count, bytes.data() + 12, 8);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(format, 24);
    EXPECT_EQ(count, 24u);
    EXPECT_EQ(bytes.substr(20), std::string(image.pixels.begin(), image.pixels.end()));
    LMXImage back;
    EXPECT_FALSE(LoadImageFile(tempFile("raw.bin"), back)) << "the decoder does not know the raw layout";
}

// The encoders take 8-bit channels and read width x height x channels bytes: other formats and
// short pixel arrays are refused instead of misread or read past their end.
TEST_F(ImageFiles, WritersRefuseWhatTheEncodersCannotTake) {
    LMXImage wide;
    ASSERT_TRUE(LoadImageFile(FixturePath("images/rgba16.png"), wide));
    LMXImage floats;
    floats.width = floats.height = 2;
    floats.format = 29;
    floats.Resize();
    LMXImage shortPixels = Rgba(4, 4);
    shortPixels.pixels.resize(10);
    LMXImage empty;
    for (const char* name : {"a.png", "a.bmp", "a.jpg", "a.tga"}) {
        for (const LMXImage* image : {&wide, &floats, &shortPixels, &empty}) {
            EXPECT_FALSE(SaveImageFile(tempFile(name), *image)) << name << " format " << image->format;
            EXPECT_FALSE(fs::exists(tempFile(name))) << name;
        }
    }
    LMXImage shortDepth;
    shortDepth.width = shortDepth.height = 4;
    shortDepth.format = 5;
    shortDepth.pixels.resize(8);
    EXPECT_FALSE(SaveImageFile(tempFile("d.hdr"), shortDepth));
}

TEST_F(ImageFiles, BadDataLeavesTheImageUnchanged) {
    LMXImage image = Rgba(1, 1);
    const LMXImage before = image;
    std::ofstream(tempFile("empty.png")).close();
    EXPECT_FALSE(LoadImageFile(tempFile("empty.png"), image));
    std::ofstream(tempFile("text.png")) << "not an image at all";
    EXPECT_FALSE(LoadImageFile(tempFile("text.png"), image));
    EXPECT_FALSE(LoadImageFile(tempFile("missing.png"), image));
    EXPECT_FALSE(LoadImageFile("", image));
    // A PNG header announcing 20000 x 20000 RGBA over a few bytes of data is refused before the
    // decoder allocates 1.6 GB.
    std::string png = Contents(FixturePath("images/rgb8.png"));
    const unsigned char size[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20};
    std::memcpy(png.data() + 16, size, 8);
    std::ofstream(tempFile("bomb.png"), std::ios::binary) << png;
    EXPECT_FALSE(LoadImageFile(tempFile("bomb.png"), image));
    // A PNG cut in the middle of its data.
    std::ofstream(tempFile("cut.png"), std::ios::binary) << Contents(FixturePath("images/rgb8.png")).substr(0, 60);
    EXPECT_FALSE(LoadImageFile(tempFile("cut.png"), image));
    EXPECT_EQ(image.pixels, before.pixels);
    EXPECT_EQ(image.format, before.format);
}

TEST_F(ImageFiles, ReadImageDecodesFromTheHolderPosition) {
    const std::string png = Contents(FixturePath("images/rgb8.png"));
    StreamHolder holder;
    holder.OpenMemory();
    *holder.OutputStream() << "prefix" << png;
    holder.InputStream()->seekg(6);
    LMXImage image;
    ASSERT_TRUE(ReadImage(&holder, &image));
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 3u);
}
