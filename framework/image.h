// The framework's one image record: textures, scan images, read-backs, masks, thumbnails.
#pragma once

#include <cstdint>
#include <vector>

namespace LMX {

// Pixel format code = depth code + 8 * (channels - 1); depth codes 0 = u8, 2 = u16, 4 = i32, 5 = f32.
struct LMXImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t format = 1;
    std::vector<uint8_t> pixels;

    static uint32_t BytesPerPixel(int32_t format);
    uint32_t BytesPerPixel() const { return BytesPerPixel(format); }
    static int32_t FormatCode(int depthCode, int channels) { return depthCode + 8 * (channels - 1); }
    // Pixel array resized to width * height * bytes per pixel; new bytes are 0.
    void Resize();

    // Grey (format 0) to RGB (format 16) into target; false for other formats.
    bool ExpandGreyToRGB(LMXImage& target) const;
    // Copies into target with the rows in reverse order; false for the image itself.
    bool CopyFlipped(LMXImage& target) const;
    // Read-backs of the current GL viewport (bottom row first, as GL gives them): RGBA8 (format
    // 24) and one float of depth per pixel (format 5).
    void ReadColorBuffer();
    void ReadDepthBuffer();
    // Float image: -1 wherever the RGBA8 mask's alpha is below 128.
    void MaskByAlpha(const LMXImage& mask);
    void ClearPixels();
};

}  // namespace LMX
