// Image files: PNG, BMP, JPEG, TGA and HDR through stb, and the raw ".bin" layout
// (uint32 width, uint32 height, int32 format code, uint64 byte count, the bytes).
#pragma once

#include <string>
#include <vector>

#include "framework/image.h"

namespace LMX {

class StreamHolder;

// png bmp jpg tga hdr bin
const std::vector<std::string>& GetImageExtensions();
bool IsImageExtension(const std::string& text);

bool LoadImageFile(const std::string& path, LMXImage& image);
// Decodes the bytes from the input position to the end; 16-bit PNG keeps 16 bits. On failure the
// image is unchanged.
bool ReadImage(StreamHolder* holder, LMXImage* image);
// Writes through a temporary file that replaces the target only on success.
bool SaveImageFile(const std::string& path, const LMXImage& image);
// The encoding is chosen by the path's extension. PNG, BMP, JPEG and TGA take 8-bit images of 1 to
// 4 channels, HDR one-channel float images; anything else, or pixel bytes fewer than the size
// needs, gives false with nothing written.
bool WriteImage(const std::string& path, StreamHolder* holder, const LMXImage* image);
// The encoders' output callback: context is the StreamHolder.
void StreamWriteCallback(void* context, void* data, int size);

}  // namespace LMX
