// SVG documents drawn into images (the icons of the viewer's panels). Only this file's source sees
// the SVG library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/image.h"

namespace LMX {

// Draws the document scaled to fill width x height pixels (its aspect kept, centred) into image:
// RGBA8 (format 24), rows top-first, straight (not premultiplied) alpha, transparent where the
// document draws nothing. False, with the reason in error and the image untouched, for a text that
// is not an SVG document or a size outside 1..4096.
bool RasterizeSvg(const char* text, size_t length, uint32_t width, uint32_t height, LMXImage& image,
                  std::string& error);

}  // namespace LMX
