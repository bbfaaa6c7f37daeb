/*
 * Parses SVG text with librsvg, draws it through Cairo onto a premultiplied ARGB32 surface and
 * converts the pixels to straight RGBA bytes. Deleters tie each library object to its release
 * call, so an early return frees what exists by then. The pixels go into a local image that is
 * moved to the caller after the last failure check.
 */
#include "formats/svg_image.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <memory>

namespace LMX {

namespace {
constexpr uint32_t kMaxSide = 4096;

struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextRelease {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct HandleRelease {
    void operator()(RsvgHandle* h) const { g_object_unref(h); }
};

// The message is copied before the GError is freed; `e` is then nulled through the reference, so
// that it cannot be freed twice. `fallback` stands in when there is no message.
std::string TakeError(GError*& e, const char* fallback) {
    std::string text = e && e->message ? e->message : fallback;
    if (e) g_error_free(e);
    e = nullptr;
    return text;
}
}  // namespace

bool RasterizeSvg(const char* text, size_t length, uint32_t width, uint32_t height, LMXImage& image,
                  std::string& error) {
    if (!text || length == 0) {
        error = "empty SVG document";
        return false;
    }
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        error = "image size outside 1.." + std::to_string(kMaxSide);
        return false;
    }
    GError* e = nullptr;
    std::unique_ptr<RsvgHandle, HandleRelease> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text), gsize(length), &e));
    if (!handle) {
        error = TakeError(e, "not an SVG document");
        return false;
    }
    std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)));
    // Cairo reports a failed creation through the status of a non-null surface, so a null test
    // would miss it.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error = "no drawing surface";
        return false;
    }
    {
        std::unique_ptr<cairo_t, ContextRelease> cr(cairo_create(surface.get()));
        const RsvgRectangle viewport{0, 0, double(width), double(height)};
        if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &e)) {
            error = TakeError(e, "the SVG document could not be drawn");
            return false;
        }
    }
    // Pending drawing must reach the surface's memory before it is read directly.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (!data) {
        error = "no drawing surface";
        return false;
    }
    LMXImage out;
    out.width = width;
    out.height = height;
    out.format = LMXImage::FormatCode(0, 4);
    out.Resize();
    for (uint32_t y = 0; y < height; ++y) {
        // Cairo keeps native-endian 32-bit words of premultiplied alpha, red, green, blue.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        // Output rows are packed, while `stride` may exceed width * 4.
        uint8_t* o = &out.pixels[size_t(y) * width * 4];
        for (uint32_t x = 0; x < width; ++x, o += 4) {
            const uint32_t p = row[x];
            const uint32_t a = p >> 24;
            // Divides by alpha, rounded to nearest: c = 64, a = 128 gives (16320 + 64) / 128 =
            // 128. Alpha 0 gives 0 without dividing.
            auto straight = [a](uint32_t c) { return uint8_t(a ? (c * 255 + a / 2) / a : 0); };
            o[0] = straight((p >> 16) & 0xFF);
            o[1] = straight((p >> 8) & 0xFF);
            o[2] = straight(p & 0xFF);
            o[3] = uint8_t(a);
        }
    }
    image = std::move(out);
    return true;
}

}  // namespace LMX
