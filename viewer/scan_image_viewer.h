// The scan image viewer: a window with the named image records of one scan on the left and the
// chosen record's two images on the right, one above the other. Holding the right mouse button over
// an image shows a magnifier (the wheel zooms it); a line dragged across an image with the left
// button is drawn on it and the intensities along it are plotted in a tooltip. Runs inside an
// ImGui frame with the view's OpenGL context current (the records' textures are made there).
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

#include "framework/image.h"

namespace LMX {

struct GpuTexture;
class LMXScanEntity;

struct ScanImageRecord {
    std::string name;
    bool shown = false;                // the record on display (recomputed every frame)
    GpuTexture* textureA = nullptr;    // GPU copy of imageA (of the GPU pool), or null
    GpuTexture* textureB = nullptr;
    LMXImage imageA;
    LMXImage imageB;                   // empty for the texture record
};

// Zoom limits of the magnifier (fraction of the image shown).
constexpr float kMagnifierZoomMin = 0.005f;
constexpr float kMagnifierZoomMax = 0.5f;
constexpr float kMagnifierZoomStep = 20.0f;

struct ScanImageViewerState {
    std::vector<ScanImageRecord> records;
    int selected = 0;    // kept when new records are loaded; past the end: nothing shown
    bool open = false;
    std::string title;   // the scan's name
    float zoom = 0.15f;
    ImVec2 lineStart{0, 0};  // the profile line, window coordinates; shared by all images
    ImVec2 lineEnd{0, 0};
    bool dragging = false;
    bool linePresent = false;
};

// The process-wide viewer.
ScanImageViewerState& ScanImageViewer();

// Appends the scan's records: "Clip i", "Binary i" and "Phase i" for the images of the first image
// set (each paired with image i of the second set's sequence, empty where that set is shorter),
// then "Texture" with the first texture image. Each record gets its textures.
void LoadScanImages(std::vector<ScanImageRecord>& records, const LMXScanEntity& scan);
// Both textures back to the GPU pool.
void ReleaseScanImageTextures(ScanImageRecord& record);
// Textures for the images that have pixels in a format the upload takes (8-bit grey, RGB, RGBA).
void CreateScanImageTextures(ScanImageRecord& record);
// Releases every record's textures and empties the list.
void ClearScanImages(std::vector<ScanImageRecord>& records);

// The window (Escape closes it).
void DrawScanImageViewer(const std::string& title, bool& open, std::vector<ScanImageRecord>& records, int& selected);
// The magnifier tooltip over the last item.
void DrawImageMagnifier(GpuTexture* texture, float zoomStep);
// Tracks the profile line over the last item; true with the end points while a line lies inside it.
bool TrackProfileLine(ImVec2& start, ImVec2& end);
// The profile tooltip over the last item; false without a line.
bool DrawImageProfile(const LMXImage& image);

// The parts of the above that need no frame.
// Zoom after a wheel movement, clamped to the limits.
float StepMagnifierZoom(float zoom, float wheel, float step);
// The region shown around centre (fractions of the image), kept inside 0..1.
void MagnifierRegion(ImVec2 centre, float zoom, ImVec2& uv0, ImVec2& uv1);
// Intensities along the pixel line (x0, y0)-(x1, y1) by Bresenham's walk, far end excluded: the
// byte of 8-bit grey, the mean of 8-bit RGB; nothing for other formats. Points outside the image
// are not sampled.
std::vector<int> SampleImageProfile(const LMXImage& image, int x0, int y0, int x1, int y1);

// Tests: the viewer back to its state at load (textures released).
void ResetScanImageViewerForTesting();

}  // namespace LMX
