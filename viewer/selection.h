// Selection tools: the user marks vertices of meshes and point clouds, or picks surface points,
// by dragging a rectangle, a circle, a free-hand lasso or a brush stroke over the 3D view. One
// process-wide drag state is fed by the embedding application (press: set the shape and begin;
// move: update; wheel during a brush drag: ImGui's wheel; right button: reset; release: clamp,
// then SelectVerticesInRegion per entity or PickPointsInRegion, then reset). The overlay draws
// live feedback into ImGui's foreground draw list. The measure tool is the same state in tool
// mode 2 (viewer/measure.h).
//
// Coordinates are window pixels of the view: x to the right, y downwards, origin at the top-left
// of the viewport. Operations that need the viewport's size read the current OpenGL viewport, so
// they run with the view's context current (inside the add-in's render pass).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/image.h"
#include "framework/math.h"

namespace LMX {

class LMXEntity;

enum eSelectionTool : int32_t {
    eSelectionToolNone = 0,
    eSelectionToolSelect = 1,
    eSelectionToolMeasure = 2,
};

enum eSelectShape : int32_t {
    eSelectRectangle = 0,
    eSelectCircle = 1,
    eSelectLasso = 2,
    eSelectBrush = 3,
};

constexpr float kBrushRadiusMin = 2.0f;
constexpr float kBrushRadiusMax = 200.0f;

struct SelectionState {
    int32_t toolMode = eSelectionToolSelect;
    int32_t selectShape = eSelectLasso;  // "Render_SelectMode"
    bool selectThrough = true;           // "Render_SelectThrough"; false: only visible vertices
    float brushRadius = 25.0f;           // pixels; the wheel changes it during a brush drag
    bool dragging = false;
    Vec2 dragStart{0, 0};
    Vec2 currentPoint{0, 0};
    // Lasso or brush path in mouse order, no two consecutive points equal; in measure mode the
    // picked pixels.
    std::vector<Vec2> StrokePoints;
};

SelectionState& GetSelectionState();
// Writable references into the state: the pages write the shape before each drag, the deviation
// panel writes tool mode 0.
int32_t& GetSelectionToolMode();
int32_t& GetSelectShape();
bool& GetSelectThrough();

bool IsSelectionDragging();
// Starts a drag at point (nothing changes while one runs). Always true.
bool BeginSelectionDrag(Vec2 point);
// While dragging: moves the current point and, in select mode with the lasso or brush, appends the
// point unless it equals the last one. True when the point is on the stroke.
bool UpdateSelectionDrag(const Vec2& point);
// Ends any drag and forgets its points. Always true.
bool ResetSelectionDrag();
// Brings every stroke point inside [0, viewport width] x [0, viewport height].
void ClampSelectionPoints();

// Updates the entity's selected vertices from the region between the drag start and endPoint
// (the stroke for the lasso and brush): replaces the selection, or adds to it (add), or removes
// from it (remove, which wins over add). With select-through off and a depth image (viewport size,
// rows bottom-first, window depth, -1 where the entity does not cover the pixel), only vertices
// that are visible count. Does not end the drag; the selection buffer is refreshed in every case.
void SelectVerticesInRegion(LMXEntity& entity, bool remove, bool add, Vec2 endPoint, const LMXImage* depthImage);
// The world points of the visible pixels of the drag's region in the framebuffer just drawn,
// thinned to one mean point per cell of twice their mean spacing: they replace the list, are
// appended to it (add), or remove every listed point within that distance (remove). Ends the drag
// (the stroke is kept). False, doing nothing, when no drag runs.
bool PickPointsInRegion(std::vector<Vec3>& points, Vec2 mousePoint, bool add, bool remove);

// The drag's feedback for this ImGui frame (the measuring line in tool mode 2); nothing when idle.
void DrawSelectionOverlay();

// Load callback of "A1_LMXUISelection": binds the shape and the select-through flag. True.
bool LoadSelectionSettings();
// Registers "A1_LMXUISelection" (part of the ordered construction at load).
void RegisterSelectionSettings();
// Tests: the state back to its values at load (the stroke emptied).
void ResetSelectionStateForTesting();

// ---- Building blocks (internal; exposed for the tests and the benchmark) -------------------------

// A whole pixel.
struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
};
// Truncated toward zero; NaN gives 0 and values beyond +-2^30 are held there.
PixelPoint ToPixelPoint(Vec2 p);
std::vector<PixelPoint> ToPixelPoints(const std::vector<Vec2>& points);

// Mask of width x height (format 0, rows top-first, 1 inside) filled with the polygon through the
// points: scanlines from the smallest y to one above the largest, crossings paired left to right.
void RasterizePolygonMask(LMXImage& mask, const std::vector<PixelPoint>& points, uint32_t width, uint32_t height);
// The crossings of every scanline, paired, written into an allocated mask of the points' extent.
void FillPolygonScanlines(LMXImage& mask, const std::vector<PixelPoint>& points);
// Mask of a brush stroke: a disc of radius rounded to whole pixels at every pixel of the path.
void RasterizeStrokeMask(LMXImage& mask, const std::vector<PixelPoint>& points, uint32_t width, uint32_t height,
                         float radius);
void StampDisc(LMXImage& mask, PixelPoint centre, int32_t radius);

// Candidates (ascending vertex indices) of the lasso, through its rasterised mask.
void SelectPointsInLasso(std::vector<uint32_t>& out, const std::vector<Vec2>& points, const std::vector<Vec2>& stroke,
                         uint32_t width, uint32_t height);
// Candidates of the circle a drag from start to end draws (centred midway, through both points),
// limited to the vertices inside the view: the circle is the same whether or not it leaves the view.
void SelectPointsInDragCircle(std::vector<uint32_t>& out, const std::vector<Vec2>& points, Vec2 start, Vec2 end,
                              uint32_t width, uint32_t height);
// Candidates within radius of some segment of the stroke (none for fewer than two stroke points).
void SelectPointsNearStroke(std::vector<uint32_t>& out, const std::vector<Vec2>& points,
                            const std::vector<Vec2>& stroke, float radius);
// Keeps the candidates whose projected depth matches the depth image within 0.02 x depthRange
// (at least 1e-4, so that a flat entity facing the camera keeps its surface).
void FilterVisibleVertices(std::vector<uint32_t>& candidates, const LMXImage& depthImage,
                           const std::vector<Vec3>& projected, float depthRange);
// Line lists: selecting one end of a segment (vertices 2k, 2k + 1) selects the other.
void AddSegmentPartners(std::vector<uint32_t>& candidates, size_t vertexCount);
// Drops candidates beyond the far plane (projected depth above 1).
void DropBeyondFarPlane(std::vector<uint32_t>& candidates, const std::vector<Vec3>& projected);
// One mean point per cell of 2 x spacing (spacing: ComputeAveragePointSpacing of the points).
// Where no positive spacing exists (one point, coincident points) only equal points merge.
std::vector<Vec3> ThinPickedPoints(const std::vector<Vec3>& points, float& spacing);

}  // namespace LMX
