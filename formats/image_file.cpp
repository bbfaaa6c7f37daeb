/*
 * Decodes images into an LMXImage with stb_image and encodes them with stb_image_write or as a raw
 * dump. Loading reads the whole stream into memory, checks the announced size against the file's
 * length, then decodes and copies the pixels. Saving picks the encoder by the path's extension,
 * and the encoders hand their output to the stream through one callback. The path functions only
 * open the file, or have it written atomically, around the stream functions, which keep no state
 * between calls.
 */
#include "formats/image_file.h"

#include <climits>
#include <cstring>
#include <istream>

#include <stb_image.h>
#include <stb_image_write.h>

#include "framework/atomic_file.h"
#include "framework/log.h"
#include "framework/paths.h"
#include "framework/stream_holder.h"

namespace LMX {

namespace {

// Decoded bytes allowed per byte of file beyond a fixed allowance: more than any of the decoders'
// compressions reach, so only files that announce sizes they cannot hold are refused before the
// decoder allocates.
constexpr uint64_t kMaxExpansion = 4096;
// 64 MiB, so that a tiny file of a large flat image still loads.
constexpr uint64_t kFreeDecodedBytes = uint64_t(64) << 20;

bool IsPng(const std::vector<unsigned char>& data) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return data.size() >= 8 && std::memcmp(data.data(), signature, 8) == 0;
}

}  // namespace

const std::vector<std::string>& GetImageExtensions() {
    static const std::vector<std::string> list = {"png", "bmp", "jpg", "tga", "hdr", "bin"};
    return list;
}

// Case does not matter: "PNG" matches "png".
bool IsImageExtension(const std::string& text) {
    const std::string extension = TrimToExtension(text);
    for (const std::string& e : GetImageExtensions())
        if (EqualsNoCase(extension, e)) return true;
    return false;
}

bool LoadImageFile(const std::string& path, LMXImage& image) {
    if (path.empty()) return false;
    StreamHolder holder;
    if (!holder.Open(path, StreamHolder::kRead)) return false;
    return ReadImage(&holder, &image);
}

// `image` is changed only after decoding has succeeded, so a failed read leaves its old content in
// place.
bool ReadImage(StreamHolder* holder, LMXImage* image) {
    if (!holder || !image || !holder->IsOpen()) return false;
    const uint64_t n = holder->Size();
    if (n < 1) return false;
    // The decoder takes the length as an int, so a larger count would not survive the cast below.
    if (n > uint64_t(INT_MAX)) {
        LogError("Image file too large to decode");
        return false;
    }
    std::vector<unsigned char> data(n);
    if (!holder->InputStream()->read(reinterpret_cast<char*>(data.data()), std::streamsize(n))) return false;
    const int length = static_cast<int>(n);

    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data.data(), length, &w, &h, &channels)) return false;
    // Only PNG keeps 16-bit channels; other formats go through the 8-bit loader, whatever depth
    // they store.
    const bool wide = IsPng(data) && stbi_is_16_bit_from_memory(data.data(), length);
    const uint64_t bytesPerChannel = wide ? 2 : 1;
    // A 1000-byte file may decode to 67,108,864 + 4,096,000 = 71,204,864 bytes: 4096 x 4096 with
    // four 8-bit channels (67,108,864) passes, 8192 x 8192 (268,435,456) is refused.
    const uint64_t decoded = uint64_t(w) * uint64_t(h) * uint64_t(channels) * bytesPerChannel;
    if (w <= 0 || h <= 0 || channels < 1 || channels > 4 || decoded > kFreeDecodedBytes + kMaxExpansion * n) {
        LogError("Image refused: its size does not fit its data");
        return false;
    }

    // The last argument, 0, keeps the file's own channel count, which the format code and the copy
    // size below rely on.
    void* pixels = wide ? static_cast<void*>(stbi_load_16_from_memory(data.data(), length, &w, &h, &channels, 0))
                        : static_cast<void*>(stbi_load_from_memory(data.data(), length, &w, &h, &channels, 0));
    if (!pixels) return false;
    // The decoder has written the three values anew, so they are checked again before they size
    // the copy.
    if (w <= 0 || h <= 0 || channels < 1 || channels > 4) {
        stbi_image_free(pixels);
        return false;
    }
    image->width = static_cast<uint32_t>(w);
    image->height = static_cast<uint32_t>(h);
    image->format = LMXImage::FormatCode(wide ? 2 : 0, channels);
    // Must follow the three fields above, which describe the image, and precede the copy, which
    // needs the room.
    image->Resize();
    std::memcpy(image->pixels.data(), pixels, size_t(w) * size_t(h) * size_t(channels) * bytesPerChannel);
    stbi_image_free(pixels);
    return true;
}

// The encoders call this repeatedly with successive pieces of the file; `context` is the holder
// WriteImage passed to them.
void StreamWriteCallback(void* context, void* data, int size) {
    auto* holder = static_cast<StreamHolder*>(context);
    if (holder && holder->OutputStream() && size > 0)
        holder->OutputStream()->write(static_cast<const char*>(data), size);
}

bool SaveImageFile(const std::string& path, const LMXImage& image) {
    // WriteImage chooses by GetExtension, so a path without an extension is turned away before any
    // file is written.
    if (!IsImageExtension(path) || GetExtension(path).empty()) return false;
    return WriteFileAtomically(path, [&](StreamHolder& holder) { return WriteImage(path, &holder, &image); });
}

// `path` serves only for its extension; the bytes go to `holder`.
bool WriteImage(const std::string& path, StreamHolder* holder, const LMXImage* image) {
    if (!holder || !image) return false;
    const std::string extension = GetExtension(path);
    const uint32_t c = image->BytesPerPixel();
    // The raw dump takes any pixel format, so it comes before the encoders' checks.
    if (EqualsNoCase(extension, "bin")) {
        std::ostream* out = holder->OutputStream();
        if (!out) return false;
        const uint64_t count = image->pixels.size();
        // Layout in the machine's byte order: width at 0, height at 4, format at 8, byte count at
        // 12, pixels from 20. An image with 16 pixel bytes gives 36 bytes.
        out->write(reinterpret_cast<const char*>(&image->width), 4);
        out->write(reinterpret_cast<const char*>(&image->height), 4);
        out->write(reinterpret_cast<const char*>(&image->format), 4);
        out->write(reinterpret_cast<const char*>(&count), 8);
        out->write(reinterpret_cast<const char*>(image->pixels.data()), std::streamsize(count));
        return true;
    }

    const bool isHdr = EqualsNoCase(extension, "hdr");
    const bool isEightBit = EqualsNoCase(extension, "bmp") || EqualsNoCase(extension, "png") ||
                            EqualsNoCase(extension, "jpg") || EqualsNoCase(extension, "tga");
    if (!isHdr && !isEightBit) return false;
    if (!holder->OutputStream()) return false;
    // The encoders take 8-bit channels (one float channel for HDR) and read width * height * c
    // bytes: anything else would be misread or read past the pixel array.
    if (isEightBit && !(image->format == 0 || image->format == 8 || image->format == 16 || image->format == 24)) {
        LogError("Image not written: " + extension + " holds 8-bit images of 1 to 4 channels");
        return false;
    }
    if (isHdr && image->format != 5) return false;
    const uint64_t needed = uint64_t(image->width) * image->height * c;
    // The limits on each side also ensure that `needed` has not wrapped and that the PNG row
    // length w * comp fits an int. With 4 bytes per pixel, 30000 x 30000 passes them but needs
    // 3,600,000,000 bytes, above INT_MAX, and is refused.
    if (image->width == 0 || image->height == 0 || image->width > INT_MAX / c || image->height > INT_MAX ||
        needed > uint64_t(INT_MAX) || image->pixels.size() < needed) {
        LogError("Image not written: its pixel bytes do not match its size");
        return false;
    }
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height), comp = static_cast<int>(c);
    const void* px = image->pixels.data();
    if (EqualsNoCase(extension, "bmp")) return stbi_write_bmp_to_func(StreamWriteCallback, holder, w, h, comp, px) != 0;
    if (EqualsNoCase(extension, "png"))
        return stbi_write_png_to_func(StreamWriteCallback, holder, w, h, comp, px, w * comp) != 0;
    if (EqualsNoCase(extension, "jpg"))
        return stbi_write_jpg_to_func(StreamWriteCallback, holder, w, h, comp, px, 100) != 0;
    if (EqualsNoCase(extension, "tga")) return stbi_write_tga_to_func(StreamWriteCallback, holder, w, h, comp, px) != 0;
    // Only hdr gets here. The channel count is a literal 1 because `comp` counts bytes, not
    // floats.
    return stbi_write_hdr_to_func(StreamWriteCallback, holder, w, h, 1, static_cast<const float*>(px)) != 0;
}

}  // namespace LMX
