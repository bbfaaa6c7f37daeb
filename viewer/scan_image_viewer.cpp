/*
 * Turns a scan's images into named records with GPU textures and draws the window that browses
 * them. LoadScanImages fills the records, and their textures go back to the GPU pool before a
 * record is dropped. In a frame, DrawScanImageViewer draws the list, then the chosen record's
 * images. Directly after an image is submitted, the magnifier or the profile plot runs against it,
 * because both take their rectangle from the last ImGui item. Zoom and profile line sit in one
 * process-wide state, so they carry over from image to image.
 */
#include "viewer/scan_image_viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kits/plot/implot.h"
#include "viewer/gpu_pool.h"
#include "viewer/imgui_compat.h"
#include "viewer/scans.h"

namespace LMX {

namespace {

// Heights as fractions of the display height; the widths follow from an aspect ratio.
constexpr float kImageHeightFraction = 0.4f;
constexpr float kMagnifierHeightFraction = 0.35f;
constexpr float kProfileHeightFraction = 0.4f;
constexpr ImU32 kProfileLineColour = IM_COL32(0, 255, 0, 255);
constexpr float kProfileLineThickness = 2.0f;

// The id is widened to pointer size before the cast to ImGui's handle type. The texture must not
// be null; callers test that first.
ImTextureID TextureId(const GpuTexture* texture) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture->id));
}

// Image i of a sequence, or an empty image where the sequence is shorter.
const LMXImage& ImageAt(const std::vector<LMXImage>& images, size_t i) {
    // Static, so that the returned reference stays valid after the call.
    static const LMXImage empty;
    return i < images.size() ? images[i] : empty;
}

// The right and bottom edges are outside, so a point on them does not map to a pixel past the last
// one.
bool Inside(const ImRect& r, ImVec2 p) { return p.x >= r.Min.x && p.y >= r.Min.y && p.x < r.Max.x && p.y < r.Max.y; }

// Must be called before another item is submitted, a tooltip's content included, since that would
// replace the rectangle.
ImRect LastItemRect() { return ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

}  // namespace

ScanImageViewerState& ScanImageViewer() {
    static ScanImageViewerState state;
    return state;
}

void ReleaseScanImageTextures(ScanImageRecord& record) {
    GpuPool& pool = GpuPool::Instance();
    pool.ReleaseTexture(record.textureA);
    pool.ReleaseTexture(record.textureB);
    // Cleared so that a later release or draw cannot use a texture the pool has taken back.
    record.textureA = record.textureB = nullptr;
}

void CreateScanImageTextures(ScanImageRecord& record) {
    // Old textures go first, so calling this again for a record does not leak them. An image
    // without pixels leaves its pointer null, and the window then skips it.
    ReleaseScanImageTextures(record);
    GpuPool& pool = GpuPool::Instance();
    if (!record.imageA.pixels.empty()) record.textureA = pool.CreateTexture(&record.imageA);
    if (!record.imageB.pixels.empty()) record.textureB = pool.CreateTexture(&record.imageB);
}

void ClearScanImages(std::vector<ScanImageRecord>& records) {
    // Records hold plain pointers and do not release them on destruction, so this must come before
    // the list is emptied.
    for (ScanImageRecord& r : records) ReleaseScanImageTextures(r);
    records.clear();
}

void LoadScanImages(std::vector<ScanImageRecord>& records, const LMXScanEntity& scan) {
    // Stands in for a missing image set, so a scan with one set or none needs no branches below.
    static const ScanImageSet kNoSet;
    const ScanImageSet& first = scan.imageSets.size() > 0 ? scan.imageSets[0] : kNoSet;
    const ScanImageSet& second = scan.imageSets.size() > 1 ? scan.imageSets[1] : kNoSet;
    // A member pointer lets one loop serve the three sequences.
    struct Sequence {
        const char* name;
        std::vector<LMXImage> ScanImageSet::*images;
    };
    static constexpr Sequence kSequences[] = {
        {"Clip ", &ScanImageSet::clipImages},
        {"Binary ", &ScanImageSet::binaryImages},
        {"Phase ", &ScanImageSet::phaseImages},
    };
    for (const Sequence& seq : kSequences) {
        const std::vector<LMXImage>& a = first.*seq.images;
        const std::vector<LMXImage>& b = second.*seq.images;
        // The first set decides the number of records. With 3 clip images in the first set and 2
        // in the second, "Clip 3" has only its first image; surplus images of the second set are
        // not listed.
        for (size_t i = 0; i < a.size(); ++i) {
            ScanImageRecord& record = records.emplace_back();
            record.name = seq.name + std::to_string(i + 1);
            record.imageA = a[i];
            record.imageB = ImageAt(b, i);
            CreateScanImageTextures(record);
        }
    }
    if (!scan.textureImages.empty()) {
        ScanImageRecord& record = records.emplace_back();
        record.name = "Texture";
        record.imageA = scan.textureImages.front();
        CreateScanImageTextures(record);
    }
}

// A positive wheel movement shrinks the region and so enlarges the picture. With step 20, one
// notch takes 0.15 to 0.10; two more would reach 0 and are held at 0.005.
float StepMagnifierZoom(float zoom, float wheel, float step) {
    if (!(step != 0)) return zoom;
    return std::clamp(zoom - wheel / step, kMagnifierZoomMin, kMagnifierZoomMax);
}

// The region is moved rather than cut, so its size stays equal to zoom. For centre 0.05 and zoom
// 0.2 it starts as -0.05..0.15 and becomes 0..0.2; for centre 0.95 it goes from 0.85..1.05 to
// 0.8..1. With a centre inside the image and zoom at most 0.5 the overshoot is below 1, so fmod
// returns all of it, and only one side can overshoot.
void MagnifierRegion(ImVec2 centre, float zoom, ImVec2& uv0, ImVec2& uv1) {
    float lo[2] = {centre.x - zoom / 2, centre.y - zoom / 2};
    float hi[2] = {centre.x + zoom / 2, centre.y + zoom / 2};
    for (int axis = 0; axis < 2; ++axis) {
        if (lo[axis] < 0) {
            const float shift = std::fmod(lo[axis], 1.0f);
            lo[axis] -= shift;
            hi[axis] -= shift;
        }
        if (hi[axis] > 1) {
            const float shift = std::fmod(hi[axis], 1.0f);
            lo[axis] -= shift;
            hi[axis] -= shift;
        }
    }
    uv0 = ImVec2(lo[0], lo[1]);
    uv1 = ImVec2(hi[0], hi[1]);
}

std::vector<int> SampleImageProfile(const LMXImage& image, int x0, int y0, int x1, int y1) {
    std::vector<int> samples;
    const int32_t grey = LMXImage::FormatCode(0, 1), rgb = LMXImage::FormatCode(0, 3);
    if (image.format != grey && image.format != rgb) return samples;
    const size_t channels = image.format == rgb ? 3 : 1;
    // Computed in size_t so the product does not wrap at 32 bits. A buffer shorter than its stated
    // size gives no samples, which keeps the indexing below within it.
    if (image.pixels.size() < size_t(image.width) * image.height * channels) return samples;
    samples.reserve(image.width);
    auto sample = [&](int x, int y) {
        // The sign is tested before the conversion to unsigned, where a negative value would turn
        // into a large one.
        if (x < 0 || y < 0 || uint32_t(x) >= image.width || uint32_t(y) >= image.height) return;
        const uint8_t* p = &image.pixels[(size_t(y) * image.width + size_t(x)) * channels];
        samples.push_back(channels == 3 ? (int(p[0]) + int(p[1]) + int(p[2])) / 3 : int(p[0]));
    };
    // Bresenham's walk along the longer axis, from the end point with the smaller coordinate.
    const bool alongX = std::abs(y1 - y0) < std::abs(x1 - x0);
    // Both ends are swapped together, so the walk runs towards larger coordinates. A line dragged
    // from right to left therefore gives the same profile as one dragged from left to right.
    if (alongX ? x0 > x1 : y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int major = alongX ? x1 - x0 : y1 - y0;
    int minorDelta = alongX ? y1 - y0 : x1 - x0;
    const int minorStep = minorDelta < 0 ? -1 : 1;
    minorDelta = std::abs(minorDelta);
    // The sign of error tells when to step sideways. For (0,0)-(4,2) it runs 0, 4, 0, 4 and the
    // samples are (0,0), (1,0), (2,1), (3,1). Equal end points give major 0 and no samples.
    int error = 2 * minorDelta - major;
    int minor = alongX ? y0 : x0;
    for (int i = 0; i < major; ++i) {
        if (alongX)
            sample(x0 + i, minor);
        else
            sample(minor, y0 + i);
        if (error > 0) {
            minor += minorStep;
            error += 2 * (minorDelta - major);
        } else {
            error += 2 * minorDelta;
        }
    }
    return samples;
}

void DrawImageMagnifier(GpuTexture* texture, float zoomStep) {
    if (texture == nullptr || texture->height == 0) return;
    ScanImageViewerState& state = ScanImageViewer();
    const ImGuiIO& io = ImGui::GetIO();
    // The new zoom goes into the shared state and so holds for later frames and other images.
    if (io.MouseWheel != 0) state.zoom = StepMagnifierZoom(state.zoom, io.MouseWheel, zoomStep);
    // Read before the tooltip opens, since the image inside it becomes the last item.
    const ImRect r = LastItemRect();
    const ImVec2 size = r.GetSize();
    if (!(size.x > 0 && size.y > 0)) return;
    const ImVec2 centre((io.MousePos.x - r.Min.x) / size.x, (io.MousePos.y - r.Min.y) / size.y);
    ImVec2 uv0, uv1;
    MagnifierRegion(centre, state.zoom, uv0, uv1);
    const float h = kMagnifierHeightFraction * io.DisplaySize.y;
    ImGui::BeginTooltip();
    // The region spans the same fraction of width and height, so the texture's own aspect ratio
    // shows it undistorted.
    ImGui::Image(TextureId(texture), ImVec2(float(texture->width) / float(texture->height) * h, h), uv0, uv1);
    ImGui::EndTooltip();
}

bool TrackProfileLine(ImVec2& start, ImVec2& end) {
    ScanImageViewerState& state = ScanImageViewer();
    const ImRect r = LastItemRect();
    const ImVec2 p = ImGui::GetIO().MousePos;
    // The function runs for the image under the mouse, so the end point follows only if the line
    // began in this one.
    if (ImGui::IsMouseDragging(ImGuiMouseButton_Left) && state.dragging && Inside(r, state.lineStart))
        state.lineEnd = p;
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        if (state.dragging && Inside(r, state.lineStart)) {
            state.dragging = false;
            // Set again on release, because ImGui reports dragging only past a small threshold and
            // shorter movements would be lost.
            state.lineEnd = p;
        }
        // A click without movement leaves both ends equal, which removes the line.
        if (state.lineStart.x == state.lineEnd.x && state.lineStart.y == state.lineEnd.y) {
            state.dragging = false;
            state.lineStart = state.lineEnd = ImVec2(0, 0);
            state.linePresent = false;
        }
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        state.lineStart = state.lineEnd = p;
        state.linePresent = true;
        state.dragging = true;
    } else if (!state.linePresent) {
        return false;
    }
    // The line is kept in the state but not drawn while an end lies outside this image.
    if (!Inside(r, state.lineStart) || !Inside(r, state.lineEnd)) return false;
    ImGui::GetWindowDrawList()->AddLine(state.lineStart, state.lineEnd, kProfileLineColour, kProfileLineThickness);
    start = state.lineStart;
    end = state.lineEnd;
    return true;
}

bool DrawImageProfile(const LMXImage& image) {
    ImVec2 start, end;
    if (!TrackProfileLine(start, end)) return false;
    const ImRect r = LastItemRect();
    const ImVec2 size = r.GetSize();
    if (!(size.x > 0 && size.y > 0)) return false;
    // Scales from the displayed size to image pixels: 100 units from the left edge of a 1000 pixel
    // wide image shown 500 wide is column 200.
    auto toPixel = [&](ImVec2 p, int& px, int& py) {
        px = int((p.x - r.Min.x) * float(image.width) / size.x);
        py = int((p.y - r.Min.y) * float(image.height) / size.y);
    };
    int x0, y0, x1, y1;
    toPixel(start, x0, y0);
    toPixel(end, x1, y1);
    const std::vector<int> samples = SampleImageProfile(image, x0, y0, x1, y1);
    const float h = kProfileHeightFraction * ImGui::GetIO().DisplaySize.y;
    ImGui::BeginTooltip();
    if (ImPlot::GetCurrentContext() != nullptr &&
        ImPlot::BeginPlot("##ImageHistogramPlot", ImVec2(size.x / size.y * h, h))) {
        // Fixed on every frame, so the plot keeps the full byte range in view rather than fitting
        // itself to the samples.
        ImPlot::SetupAxesLimits(0, double(samples.size()), 0, 256, ImPlotCond_Always);
        ImPlot::PlotLine("##ImageHistogramPlotLine", samples.data(), int(samples.size()));
        ImPlot::EndPlot();
    }
    ImGui::EndTooltip();
    return true;
}

void DrawScanImageViewer(const std::string& title, bool& open, std::vector<ScanImageRecord>& records, int& selected) {
    if (!ImGui::GetCurrentContext()) return;
    if (ui::IsNamedKeyPressed(ImGuiKey_Escape, true)) open = false;
    if (!open) return;
    // Mouse scrolling is off so that the wheel is free for the magnifier.
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysAutoResize)) {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        for (size_t i = 0; i < records.size(); ++i) records[i].shown = int(i) == selected;
        ImGui::BeginGroup();
        if (ui::BeginAutoResizeChild("##LB_ScanImages", ImVec2(0.1f * display.x, 0.5f * display.y))) {
            for (size_t i = 0; i < records.size(); ++i)
                if (ImGui::Selectable(records[i].name.c_str(), records[i].shown)) {
                    selected = int(i);
                    // Updated at once, so the right side shows the new choice in this same frame.
                    for (size_t j = 0; j < records.size(); ++j) records[j].shown = int(j) == selected;
                }
        }
        ui::EndAutoResizeChild("##LB_ScanImages");
        ImGui::EndGroup();
        ImGui::SameLine();
        ImGui::BeginGroup();
        // An image must still count as hovered while the pressed button holds another item active,
        // otherwise a line could not be tracked during its drag.
        const ImGuiHoveredFlags hover = ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                        ImGuiHoveredFlags_AllowWhenOverlapped;
        for (ScanImageRecord& record : records) {
            if (!record.shown) continue;
            const float h = kImageHeightFraction * display.y;
            const GpuTexture* a = record.textureA;
            // Both images of a record are drawn at this size, taken from the first one's texture.
            const ImVec2 size = a != nullptr && a->height > 0 ? ImVec2(float(a->width) / float(a->height) * h, h)
                                                              : ImVec2(0, 0);
            auto show = [&](GpuTexture* texture, const LMXImage& image) {
                if (texture == nullptr) return;
                ImGui::Image(TextureId(texture), size);
                if (!ImGui::IsItemHovered(hover)) return;
                // Without the right button the profile runs even when no button is down, which
                // keeps a finished line and its plot visible while the mouse is over the image.
                if (ImGui::IsMouseDown(ImGuiMouseButton_Right))
                    DrawImageMagnifier(texture, kMagnifierZoomStep);
                else
                    DrawImageProfile(image);
            };
            show(record.textureA, record.imageA);
            show(record.textureB, record.imageB);
        }
        ImGui::EndGroup();
    }
    // ImGui requires End after Begin whatever Begin returned.
    ImGui::End();
}

void ResetScanImageViewerForTesting() {
    ScanImageViewerState& state = ScanImageViewer();
    // Must precede the assignment, which would drop the texture pointers unreleased.
    ClearScanImages(state.records);
    state = ScanImageViewerState();
}

}  // namespace LMX
