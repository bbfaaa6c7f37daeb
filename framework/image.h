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
};

}  // namespace LMX
