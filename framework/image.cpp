/*
 * Works out the size of an image's pixel storage from its format code.
 */
#include "framework/image.h"

#include <cstddef>

namespace LMX {

// Code 26 is 2 + 8 * 3: four channels of two bytes, so 8.
uint32_t LMXImage::BytesPerPixel(int32_t format) {
    switch (format) {
        case 0: return 1;
        case 8: return 2;
        case 16: return 3;
        case 24: return 4;
        case 2: return 2;
        case 10: return 4;
        case 18: return 6;
        case 26: return 8;
        case 4: return 4;
        case 5: return 4;
        case 21: return 12;
        case 29: return 16;
        default: return 0;
    }
}

void LMXImage::Resize() {
    // The cast makes the product size_t; a format without a case gives 0 and empties pixels.
    pixels.resize(static_cast<size_t>(width) * height * BytesPerPixel());
}

}  // namespace LMX
