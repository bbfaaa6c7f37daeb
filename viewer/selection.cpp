/*
 * Turns a mouse drag in the view into selected mesh vertices or into points taken from the depth
 * image. One process-wide state holds tool, shape and drag: BeginSelectionDrag starts a drag and
 * UpdateSelectionDrag extends it. SelectVerticesInRegion then projects a mesh, tests its vertices
 * against the shape and filters the hits before changing the selection. PickPointsInRegion instead
 * rasterizes the shape to a mask, unprojects the depth pixels under it and thins the result; it
 * needs a running drag and ends it. Window rows count from the top, while depth image rows run
 * bottom-first.
 */
#include "viewer/selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <imgui.h>

#include "viewer/entity.h"
#include "framework/kdtree.h"
#include "framework/mesh_parallel.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "framework/spatial.h"
#include "viewer/camera.h"
#include "viewer/measure.h"

namespace LMX {

namespace {

// Means that no spacing is known; code using a spacing tests it with isfinite.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Window depth within which a vertex counts as the surface the depth image shows.
constexpr double kMinDepthTolerance = 1e-4;

SelectionState& State() {
    static SelectionState state;
    return state;
}

struct ViewSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

ViewSize CurrentViewSize() {
    // Elements 2 and 3 are width and height; a negative one becomes 0 before the conversion to
    // unsigned.
    const auto vp = LMXCamera::Instance().GetViewport();
    return {uint32_t(std::max(vp[2], 0)), uint32_t(std::max(vp[3], 0))};
}

// A coordinate inside [0, size]; NaN gives 0.
float ClampToView(float c, uint32_t size) {
    if (!(c > 0)) return 0.0f;
    return std::min(c, float(size));
}

// A drag corner as a whole pixel of the view: clamped first, so that a drag leaving the view to
// the left or top never wraps round when made unsigned.
Vec2 CornerPixel(Vec2 p, ViewSize view) {
    // In a view 800 wide, x = 10.9 gives 10, -3.5 gives 0 and 812.7 gives 800. The last is one
    // past the final column, and FillSpan clips it.
    return {float(uint32_t(ClampToView(p.x, view.width))), float(uint32_t(ClampToView(p.y, view.height)))};
}

// The circle of a drag as the overlay draws it: centred midway between the drag's two points and
// through both. A drag leaving the view keeps its circle; only the pixels and vertices it covers
// are limited to the view.
struct DragCircle {
    double cx = 0, cy = 0, r = 0;
    // Works in double. A drag from (10,10) to (16,18) gives the centre (13,14) and the radius
    // hypot(3,4) = 5.
    static DragCircle Of(Vec2 a, Vec2 b) {
        const double cx = (double(a.x) + b.x) * 0.5, cy = (double(a.y) + b.y) * 0.5;
        return {cx, cy, std::hypot(cx - a.x, cy - a.y)};
    }
    // False for points that are not finite (nothing is covered then).
    bool Usable() const { return std::isfinite(cx) && std::isfinite(cy) && std::isfinite(r); }
    // Points on the rim count as inside.
    bool Contains(double x, double y) const { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }
};

// A mask has one byte per pixel, 0 outside and 1 inside the shape. Former contents are discarded.
void StartMask(LMXImage& mask, uint32_t width, uint32_t height) {
    mask.width = width;
    mask.height = height;
    mask.format = 0;
    mask.pixels.assign(size_t(width) * height, 0);
}

// Sets the pixels x0..x1 (both included) of row y, clipped to the mask.
void FillSpan(LMXImage& mask, int64_t y, int64_t x0, int64_t x1) {
    if (y < 0 || y >= int64_t(mask.height) || x1 < x0) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, int64_t(mask.width) - 1);
    // A span wholly beside the mask becomes empty through the clipping: 900..950 in a mask 800
    // wide turns into 900..799. Without this test the length below would wrap.
    if (x1 < x0) return;
    std::memset(&mask.pixels[size_t(y) * mask.width + size_t(x0)], 1, size_t(x1 - x0 + 1));
}

template <typename Drop>
void RemoveCandidates(std::vector<uint32_t>& candidates, Drop drop) {
    // remove_if keeps the order of the remaining candidates, so a sorted list stays sorted.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(), drop), candidates.end());
}

// The region of the current drag as a mask of the view (rows top-first).
void BuildRegionMask(LMXImage& mask, const SelectionState& s, ViewSize view) {
    StartMask(mask, view.width, view.height);
    if (view.width == 0 || view.height == 0) return;
    const Vec2 a = CornerPixel(s.dragStart, view), b = CornerPixel(s.currentPoint, view);
    switch (s.selectShape) {
    case eSelectRectangle: {
        // Both corners are included: (10,10) to (12,11) marks 3 by 2 pixels, and a drag without
        // movement marks one.
        const int64_t x0 = int64_t(std::min(a.x, b.x)), x1 = int64_t(std::max(a.x, b.x));
        const int64_t y0 = int64_t(std::min(a.y, b.y)), y1 = int64_t(std::max(a.y, b.y));
        for (int64_t y = y0; y <= y1; ++y) FillSpan(mask, y, x0, x1);
        break;
    }
    case eSelectCircle: {
        const DragCircle c = DragCircle::Of(s.dragStart, s.currentPoint);
        if (!c.Usable()) break;
        // Only the rows and columns of the view are visited: the circle itself is never clamped.
        const double top = std::max(0.0, std::floor(c.cy - c.r));
        const double bottom = std::min(double(view.height) - 1, std::ceil(c.cy + c.r));
        // The row is a double, and the column limits are clamped before their conversion, so a
        // very large circle cannot overflow the integers.
        for (double y = top; y <= bottom; ++y) {
            // Pixels (col, y) with (col - cx)^2 + (y - cy)^2 <= r^2: the square root gives the ends
            // to within a pixel, the exact test settles them.
            const double dy = y - c.cy, left = c.r * c.r - dy * dy;
            if (left < 0) continue;
            // For centre (13,14), radius 5 and row 11, left is 25 - 9 = 16 and half is 4. The
            // widened ends 8 and 18 are then trimmed by the exact test to 9..17.
            const double half = std::sqrt(left);
            const int64_t lo = int64_t(std::max(-1.0, std::ceil(c.cx - half) - 1));
            const int64_t hi = int64_t(std::min(double(view.width), std::floor(c.cx + half) + 1));
            int64_t x0 = lo, x1 = hi;
            while (x0 <= x1 && !c.Contains(double(x0), y)) ++x0;
            while (x1 >= x0 && !c.Contains(double(x1), y)) --x1;
            FillSpan(mask, int64_t(y), x0, x1);
        }
        break;
    }
    case eSelectLasso: RasterizePolygonMask(mask, ToPixelPoints(s.StrokePoints), view.width, view.height); break;
    case eSelectBrush:
        RasterizeStrokeMask(mask, ToPixelPoints(s.StrokePoints), view.width, view.height, s.brushRadius);
        break;
    default: break;
    }
}

// Key of a thinning cell: the three cell numbers as doubles (never converted to integers, so no
// spacing makes them overflow), compared bit for bit.
struct CellKey {
    // Three doubles leave no padding, so memcmp sees nothing but the numbers. CellNumber turns -0
    // into +0, which would otherwise differ in their bits.
    double x, y, z;
    bool operator==(const CellKey& o) const {
        return std::memcmp(this, &o, sizeof(CellKey)) == 0;
    }
};
struct CellKeyHash {
    size_t operator()(const CellKey& k) const {
        // Hashes the same bits that operator== compares, so equal keys have equal hashes. The
        // coordinates are mixed with different constants so that swapping them tends to give
        // another hash.
        uint64_t h[3];
        std::memcpy(h, &k, sizeof h);
        return size_t(h[0] * 0x9E3779B97F4A7C15ull ^ (h[1] + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
                      h[2] * 0x165667B19E3779F9ull);
    }
};
// Running sums of a cell's points in double; the mean is taken once, when all points are in.
struct CellSum {
    double x = 0, y = 0, z = 0;
    uint64_t count = 0;
};

// With cell 0.5, 1.2 falls in cell 2 and 1.3 in cell 3. A cell size of 0 makes the coordinate its
// own key, so just equal coordinates match.
double CellNumber(float c, double cell) {
    // Rounded to the nearest whole cell, halves away from zero; +0 and -0 are one cell.
    const double n = cell > 0 ? std::round(double(c) / cell) : double(c);
    return n == 0 ? 0.0 : n;
}

}  // namespace

// ---- State ---------------------------------------------------------------------------------------

SelectionState& GetSelectionState() { return State(); }
// These accessors return references into the shared state, so a value written through them takes
// effect at once.
int32_t& GetSelectionToolMode() { return State().toolMode; }
int32_t& GetSelectShape() { return State().selectShape; }
bool& GetSelectThrough() { return State().selectThrough; }
bool IsSelectionDragging() { return State().dragging; }

bool BeginSelectionDrag(Vec2 point) {
    SelectionState& s = State();
    // A repeated call during a drag keeps the start point and the stroke collected so far.
    if (s.dragging) return true;
    s.dragStart = s.currentPoint = point;
    s.dragging = true;
    // The start point is not put into the stroke, whose first point comes from the first update.
    s.StrokePoints.clear();
    return true;
}

// The current point is updated for any tool and shape, but the result is true only for a lasso or
// brush stroke of the select tool. False therefore does not mean that nothing changed.
bool UpdateSelectionDrag(const Vec2& point) {
    SelectionState& s = State();
    if (!s.dragging) return false;
    s.currentPoint = point;
    if (s.toolMode != eSelectionToolSelect || (s.selectShape != eSelectLasso && s.selectShape != eSelectBrush))
        return false;
    // A mouse at rest does not lengthen the stroke.
    if (!s.StrokePoints.empty() && s.StrokePoints.back() == point) return true;
    s.StrokePoints.push_back(point);
    return true;
}

// Ends the drag without applying it. Tool, shape, brush radius and select-through stay as they
// are.
bool ResetSelectionDrag() {
    SelectionState& s = State();
    s.dragging = false;
    s.StrokePoints.clear();
    s.dragStart = s.currentPoint = {0, 0};
    return true;
}

void ClampSelectionPoints() {
    const ViewSize view = CurrentViewSize();
    for (Vec2& p : State().StrokePoints) p = {ClampToView(p.x, view.width), ClampToView(p.y, view.height)};
}

bool LoadSelectionSettings() {
    SettingsStore& store = SettingsStore::Instance();
    // The state is a static object, so the references given to the store stay valid. The shape is
    // kept under the name "Render_SelectMode".
    store.Bind(State().selectShape, "Render_SelectMode");
    store.Bind(State().selectThrough, "Render_SelectThrough");
    return true;
}

void RegisterSelectionSettings() { RegisterSettingsSection("A1_LMXUISelection", LoadSelectionSettings, nullptr); }

void ResetSelectionStateForTesting() { State() = SelectionState(); }

// ---- Masks ---------------------------------------------------------------------------------------

PixelPoint ToPixelPoint(Vec2 p) {
    // Converting a float outside the integer's range is undefined, hence the clamp before the
    // cast, and NaN is caught first because clamp would pass it on. The cast truncates toward
    // zero, so 10.9 gives 10 and -0.5 gives 0.
    auto whole = [](float c) {
        constexpr float kLimit = 1073741824.0f;  // 2^30
        if (std::isnan(c)) return int32_t(0);
        return int32_t(std::clamp(c, -kLimit, kLimit));
    };
    return {whole(p.x), whole(p.y)};
}

std::vector<PixelPoint> ToPixelPoints(const std::vector<Vec2>& points) {
    std::vector<PixelPoint> out(points.size());
    for (size_t i = 0; i < points.size(); ++i) out[i] = ToPixelPoint(points[i]);
    return out;
}

void RasterizePolygonMask(LMXImage& mask, const std::vector<PixelPoint>& points, uint32_t width, uint32_t height) {
    StartMask(mask, width, height);
    if (points.empty()) return;
    FillPolygonScanlines(mask, points);
}

// Fills by the even-odd rule: the crossings of a row are sorted and the pixels between the first
// and second, third and fourth and so on are set. A part that a self-crossing lasso encloses twice
// stays out. The mask is not cleared here, and the last point is joined to the first.
void FillPolygonScanlines(LMXImage& mask, const std::vector<PixelPoint>& points) {
    // 64-bit, because dx times a row distance can reach 2^62 with points limited to 2^30 by
    // ToPixelPoint.
    struct Edge {
        int64_t x0, y0, x1, y1, dx, dy;
    };
    const size_t n = points.size();
    if (n == 0) return;
    std::vector<Edge> edges;
    edges.reserve(n);
    int64_t yMin = points[0].y, yMax = points[0].y;
    for (size_t i = 0; i < n; ++i) {
        const PixelPoint a = points[i], b = points[(i + 1) % n];
        // Horizontal edges never cross a scanline.
        if (a.y != b.y) edges.push_back({a.x, a.y, b.x, b.y, int64_t(b.x) - a.x, int64_t(b.y) - a.y});
        yMin = std::min<int64_t>(yMin, a.y);
        yMax = std::max<int64_t>(yMax, a.y);
    }
    // Rows outside the mask are never written; the last row (yMax) is not filled.
    const int64_t first = std::max<int64_t>(yMin, 0), last = std::min<int64_t>(yMax - 1, int64_t(mask.height) - 1);
    std::vector<int64_t> crossings;
    for (int64_t a = first; a <= last; ++a) {
        crossings.clear();
        // An edge covers the rows above its smaller y up to and including its larger y. A corner
        // between two edges that continue downwards thus counts once, and the crossings come in
        // pairs. For the triangle (0,0), (8,0), (0,8), row 4 is crossed at 4 and 0 and pixels 0..4
        // are set.
        for (const Edge& e : edges)
            if (std::min(e.y0, e.y1) < a && a <= std::max(e.y0, e.y1))
                crossings.push_back(e.x0 + e.dx * (a - e.y0) / e.dy);  // truncates toward zero
        std::sort(crossings.begin(), crossings.end());
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) FillSpan(mask, a, crossings[k], crossings[k + 1]);
    }
}

// Adds a filled disc to the mask without clearing it. Radius 0 marks the centre pixel alone.
void StampDisc(LMXImage& mask, PixelPoint centre, int32_t radius) {
    if (radius < 0) return;
    const int64_t r = radius, r2 = r * r;
    const int64_t y0 = std::max<int64_t>(0, int64_t(centre.y) - r);
    const int64_t y1 = std::min<int64_t>(int64_t(mask.height) - 1, int64_t(centre.y) + r);
    for (int64_t row = y0; row <= y1; ++row) {
        // The square root in double can be slightly off for large radii, so the two loops after it
        // settle the exact whole number. Radius 5 at dy 3 gives w = 4, a row of 9 pixels.
        const int64_t dy = row - centre.y;
        // The widest half-width w with w^2 + dy^2 <= r^2.
        int64_t w = int64_t(std::sqrt(double(r2 - dy * dy)));
        while (w * w + dy * dy > r2) --w;
        while ((w + 1) * (w + 1) + dy * dy <= r2) ++w;
        FillSpan(mask, row, int64_t(centre.x) - w, int64_t(centre.x) + w);
    }
}

// Stamps a disc at each pixel of a Bresenham walk along the segments, which leaves no gaps between
// stroke points that lie far apart.
void RasterizeStrokeMask(LMXImage& mask, const std::vector<PixelPoint>& points, uint32_t width, uint32_t height,
                         float radius) {
    StartMask(mask, width, height);
    if (points.empty() || !(radius > 0)) return;
    // Rounds to the nearest whole radius, 4.6 to 5 and 0.3 to 0, and is limited so that the
    // conversion cannot overflow.
    const int32_t r = int32_t(std::min(radius + 0.5f, 1073741824.0f));
    // A single point forms no segment, so the loop below would leave the mask empty.
    if (points.size() == 1) {
        StampDisc(mask, points[0], r);
        return;
    }
    for (size_t i = 1; i < points.size(); ++i) {
        int64_t x = points[i - 1].x, y = points[i - 1].y;
        const int64_t x1 = points[i].x, y1 = points[i].y;
        const int64_t dx = std::llabs(x1 - x), dy = std::llabs(y1 - y);
        const int64_t sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
        // err balances the steps in x and y for all directions. From (0,0) to (3,1) it starts at 2
        // and the walk visits (0,0), (1,0), (2,1), (3,1).
        int64_t err = dx - dy;
        for (;;) {
            StampDisc(mask, {int32_t(x), int32_t(y)}, r);
            // Tested after the stamp and before the step, so both ends are covered and a segment
            // of equal points ends after one disc.
            if (x == x1 && y == y1) break;
            const int64_t e2 = 2 * err;
            if (e2 > -dy) {
                err -= dy;
                x += sx;
            }
            if (e2 < dx) {
                err += dx;
                y += sy;
            }
        }
    }
}

// ---- Candidates ----------------------------------------------------------------------------------

void SelectPointsInLasso(std::vector<uint32_t>& out, const std::vector<Vec2>& points, const std::vector<Vec2>& stroke,
                         uint32_t width, uint32_t height) {
    LMXImage mask;
    // The same polygon fill as in BuildRegionMask, so a lasso covers the same pixels for vertices
    // and for picked points.
    RasterizePolygonMask(mask, ToPixelPoints(stroke), width, height);
    const Vec2* p = points.data();
    detail::ParallelSelect(points.size(), out, [&](size_t i) {
        // The vertex's pixel: x and y truncated, inside the view.
        const float x = p[i].x, y = p[i].y;
        // NaN fails these comparisons, and in a view of zero size no point passes, so the index
        // below stays inside the mask.
        if (!(x >= 0 && y >= 0 && x < float(width) && y < float(height))) return false;
        return mask.pixels[size_t(y) * width + size_t(x)] != 0;
    });
}

void SelectPointsInDragCircle(std::vector<uint32_t>& out, const std::vector<Vec2>& points, Vec2 start, Vec2 end,
                              uint32_t width, uint32_t height) {
    const DragCircle c = DragCircle::Of(start, end);
    if (!c.Usable()) return;
    const Vec2* p = points.data();
    // Vertices are tested at their exact position, not at their pixel, against the same circle
    // that the overlay draws.
    detail::ParallelSelect(points.size(), out, [&](size_t i) {
        const float x = p[i].x, y = p[i].y;
        if (!(x >= 0 && y >= 0 && x < float(width) && y < float(height))) return false;
        return c.Contains(x, y);
    });
}

void SelectPointsNearStroke(std::vector<uint32_t>& out, const std::vector<Vec2>& points,
                            const std::vector<Vec2>& stroke, float radius) {
    // One stroke point makes no segment, and a radius that is NaN or not positive reaches nothing.
    if (stroke.size() < 2 || points.empty() || !(radius > 0)) return;
    const double r = radius, r2 = r * r;
    // Segments are bucketed in a grid of cells about one radius wide, so that each point tests only
    // the segments that can reach it; the answer is the same as testing every segment.
    Vec2 lo, hi;
    ComputeBoundingBox2D(lo, hi, stroke);
    // The grid starts one radius outside the stroke's box, so it covers all places a point can be
    // hit.
    const double ox = double(lo.x) - r, oy = double(lo.y) - r;
    const double spanX = double(hi.x) - lo.x + 2 * r, spanY = double(hi.y) - lo.y + 2 * r;
    if (!(std::isfinite(spanX) && std::isfinite(spanY))) return;
    // At least one radius and one pixel wide, and large enough that a side has no more than 1025
    // cells however long the stroke is. A stroke box of 300 by 100 with radius 10 gives spans 320
    // and 120, cells of 10 and a grid of 33 by 13.
    const double cell = std::max({r, spanX / 1024.0, spanY / 1024.0, 1.0});
    const int64_t nx = int64_t(spanX / cell) + 1, ny = int64_t(spanY / cell) + 1;
    std::vector<std::vector<uint32_t>> grid(size_t(nx * ny));
    auto cellOf = [&](double v, double o, int64_t n) { return std::clamp<int64_t>(int64_t((v - o) / cell), 0, n - 1); };
    for (size_t s = 1; s < stroke.size(); ++s) {
        const Vec2 a = stroke[s - 1], b = stroke[s];
        // A segment is entered in all cells that its box, widened by the radius, touches. A point
        // within reach therefore finds it in its own cell, and no neighbouring cells need
        // searching.
        const int64_t cx0 = cellOf(std::min(a.x, b.x) - r, ox, nx), cx1 = cellOf(std::max(a.x, b.x) + r, ox, nx);
        const int64_t cy0 = cellOf(std::min(a.y, b.y) - r, oy, ny), cy1 = cellOf(std::max(a.y, b.y) + r, oy, ny);
        for (int64_t cy = cy0; cy <= cy1; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx) grid[size_t(cy * nx + cx)].push_back(uint32_t(s));
    }
    const Vec2* p = points.data();
    const Vec2* st = stroke.data();
    detail::ParallelSelect(points.size(), out, [&](size_t i) {
        const double px = p[i].x, py = p[i].y;
        // Points outside the grid are refused here because cellOf would clamp them into a border
        // cell. NaN is refused too.
        if (!(px >= ox && py >= oy && px <= ox + spanX && py <= oy + spanY)) return false;
        const std::vector<uint32_t>& bucket = grid[size_t(cellOf(py, oy, ny) * nx + cellOf(px, ox, nx))];
        for (uint32_t s : bucket) {
            const double ax = st[s - 1].x, ay = st[s - 1].y, bx = st[s].x, by = st[s].y;
            const double ex = bx - ax, ey = by - ay, len2 = ex * ex + ey * ey;
            // t is the foot of the perpendicular along the segment, held to its ends. For
            // (0,0)-(10,0) and the point (12,3), t = 1.2 becomes 1, the squared distance to (10,0)
            // is 13, and a radius of 4 reaches it. A segment of no length is treated as a point.
            double t = len2 > 0 ? ((px - ax) * ex + (py - ay) * ey) / len2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            const double dx = ax + t * ex - px, dy = ay + t * ey - py;
            if (dx * dx + dy * dy <= r2) return true;
        }
        return false;
    });
}

void FilterVisibleVertices(std::vector<uint32_t>& candidates, const LMXImage& depthImage,
                           const std::vector<Vec3>& projected, float depthRange) {
    const uint32_t w = depthImage.width, h = depthImage.height;
    // When the image is not float depth of full size, all candidates are dropped, since none can
    // be shown to be visible.
    const bool usable = depthImage.format == 5 && depthImage.pixels.size() >= size_t(w) * h * sizeof(float);
    const float* depth = reinterpret_cast<const float*>(depthImage.pixels.data());
    // A flat entity facing the camera has no depth range at all; the floor of a few steps of a
    // 16-bit depth buffer keeps its own surface visible.
    const double tolerance = std::max(0.02 * double(depthRange), kMinDepthTolerance);
    RemoveCandidates(candidates, [&](uint32_t i) {
        if (!usable || i >= projected.size()) return true;
        const Vec3 q = projected[i];
        // The pixel under the point, counted from the top; the image's rows run bottom-first, so
        // top row r is image row h - 1 - r (the same convention as the region's read-back).
        const float col = std::floor(q.x), rowFromTop = std::floor(q.y);
        if (!(col >= 0 && rowFromTop >= 0 && col < float(w) && rowFromTop < float(h))) return true;
        const size_t row = size_t(h) - 1 - size_t(rowFromTop);
        const float d = depth[row * w + size_t(col)];
        if (d == -1.0f) return true;
        // Works in both directions, so a vertex too far in front of the shown surface goes as
        // well. With a depth range of 0.3 the tolerance is 0.006: a vertex at 0.510 stays over a
        // depth of 0.505 and goes over 0.500.
        return std::fabs(double(q.z) - double(d)) > tolerance;
    });
}

// Vertices 2k and 2k+1 are the ends of one segment, and a chosen end brings in the other. With 5
// vertices, {3, 4} becomes {2, 3, 4}, as vertex 4 has no partner.
void AddSegmentPartners(std::vector<uint32_t>& candidates, size_t vertexCount) {
    // Fixed before the loop, which appends to the same list; the partners added must not be
    // visited themselves.
    const size_t count = candidates.size();
    for (size_t k = 0; k < count; ++k) {
        const uint32_t i = candidates[k];
        if (i % 2 == 1) candidates.push_back(i - 1);
        else if (size_t(i) + 1 < vertexCount) candidates.push_back(i + 1);
    }
    // When both ends were chosen each has added the other, so duplicates must go.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
}

void DropBeyondFarPlane(std::vector<uint32_t>& candidates, const std::vector<Vec3>& projected) {
    RemoveCandidates(candidates, [&](uint32_t i) { return i >= projected.size() || projected[i].z > 1.0f; });
}

// ---- Selecting vertices --------------------------------------------------------------------------

void SelectVerticesInRegion(LMXEntity& entity, bool remove, bool add, Vec2 endPoint, const LMXImage* depthImage) {
    // Applies the current drag to one entity. The drag is left running, so further entities can be
    // tested with it.
    SelectionState& s = State();
    s.currentPoint = endPoint;
    const ViewSize view = CurrentViewSize();
    const Vec2 c1 = CornerPixel(s.dragStart, view), c2 = CornerPixel(endPoint, view);
    LMXMeshExt& mesh = entity.mesh;
    // With neither flag the drag replaces the selection. The clearing comes before the early
    // returns, so a drag that hits nothing still empties it. If both flags are set, remove decides
    // at the end.
    if (!remove && !add) mesh.selection.clear();

    // The destructor updates the buffer on all ways out, including the early returns after the
    // selection was cleared.
    struct Refresh {
        LMXEntity& e;
        ~Refresh() { e.UpdateSelectionBuffer(); }
    } refresh{entity};
    if (mesh.vertices.empty()) return;

    const LMXCamera& camera = LMXCamera::Instance();
    const Mat4 model = mesh.GetModelMatrix();

    // The entity's depth range and screen rectangle from its projected bounding box.
    LMXMesh box;
    // The box has few points to project, so an entity away from the shape is dismissed before its
    // whole mesh is projected.
    box.MakeBoxLines(mesh.boxMin, mesh.boxMax);
    std::vector<Vec3> boxProjected;
    camera.ProjectPoints(boxProjected, box.vertices, model);
    float dMin = INFINITY, dMax = -INFINITY;
    bool boxInFront = true;
    for (const Vec3& q : boxProjected) {
        // Written so that NaN also counts as not in front.
        if (!(q.z >= 0.0f && q.z <= 1.0f)) boxInFront = false;
        const float z = std::clamp(q.z, 0.0f, 1.0f);  // NaN stays out of the range
        dMin = std::min(dMin, z);
        dMax = std::max(dMax, z);
    }
    const float depthRange = dMax >= dMin ? dMax - dMin : 0.0f;
    std::vector<Vec2> box2D;
    ToPoints2D(box2D, boxProjected);
    Vec2 entityMin, entityMax;
    ComputeBoundingBox2D(entityMin, entityMax, box2D);

    // The shape's rectangle.
    Vec2 shapeMin{0, 0}, shapeMax{0, 0};
    switch (s.selectShape) {
    case eSelectRectangle:
        shapeMin = c1;
        shapeMax = c2;
        break;
    case eSelectCircle: {
        const DragCircle c = DragCircle::Of(s.dragStart, endPoint);
        if (!c.Usable()) return;
        shapeMin = {float(c.cx - c.r), float(c.cy - c.r)};
        shapeMax = {float(c.cx + c.r), float(c.cy + c.r)};
        break;
    }
    case eSelectLasso:
    case eSelectBrush:
        if (s.StrokePoints.empty()) return;
        ComputeBoundingBox2D(shapeMin, shapeMax, s.StrokePoints);
        // The brush reaches one radius beyond its stroke points.
        if (s.selectShape == eSelectBrush) {
            shapeMin = {shapeMin.x - s.brushRadius, shapeMin.y - s.brushRadius};
            shapeMax = {shapeMax.x + s.brushRadius, shapeMax.y + s.brushRadius};
        }
        break;
    default: return;
    }
    // A box reaching behind the camera projects folded over: its rectangle says nothing then, and
    // only the shape's own size is tested.
    if (boxInFront && !RectsOverlap(entityMin, entityMax, shapeMin, shapeMax)) return;
    if (!boxInFront && (shapeMin.x == shapeMax.x || shapeMin.y == shapeMax.y)) return;

    // Window x, y and depth of the vertices in mesh order. The candidates below are indices into
    // mesh.vertices, projected and points alike.
    std::vector<Vec3> projected;
    camera.ProjectPoints(projected, mesh.vertices, model);
    std::vector<Vec2> points;
    ToPoints2D(points, projected);
    std::vector<uint32_t> candidates;
    switch (s.selectShape) {
    // The rectangle uses the corners clamped to the view, while the circle takes the drag's own
    // points so that its shape is not distorted.
    case eSelectRectangle: SelectPointsInRect(candidates, points, c1, c2); break;
    case eSelectCircle:
        SelectPointsInDragCircle(candidates, points, s.dragStart, endPoint, view.width, view.height);
        break;
    case eSelectLasso: SelectPointsInLasso(candidates, points, s.StrokePoints, view.width, view.height); break;
    case eSelectBrush: SelectPointsNearStroke(candidates, points, s.StrokePoints, s.brushRadius); break;
    default: break;
    }

    // Comes before the partners are added, so the visible end of a line still brings in a hidden
    // one.
    if (!s.selectThrough && depthImage) FilterVisibleVertices(candidates, *depthImage, projected, depthRange);
    if (entity.type == eProfile && entity.lineWidth > 0) AddSegmentPartners(candidates, mesh.vertices.size());
    // Comes last so that partners just added are tested as well.
    DropBeyondFarPlane(candidates, projected);

    if (remove) mesh.DeselectVertices(candidates);
    else mesh.SelectVertices(candidates);
}

// ---- Picking points ------------------------------------------------------------------------------

std::vector<Vec3> ThinPickedPoints(const std::vector<Vec3>& points, float& spacing) {
    // Replaces the points of each cell by their mean. The spacing is handed back because
    // PickPointsInRegion derives its removal distance from it; it stays NaN for no points.
    spacing = kNaN;
    if (points.empty()) return {};
    LMXMesh cloud;
    cloud.vertices = points;
    spacing = ComputeAveragePointSpacing(cloud, {0, 0, 0}, {0, 0, 0}, 400);
    // One point or coincident points give no spacing: then only equal points share a cell.
    const double cell = 2.0 * double(spacing);
    const double usable = std::isfinite(cell) && cell > 0 ? cell : 0.0;
    std::unordered_map<CellKey, CellSum, CellKeyHash> cells;
    cells.reserve(points.size() / 4 + 1);
    for (const Vec3& p : points) {
        // With spacing 0.25 the cells are 0.5 wide: x = 0.1 and 0.2 both round to cell 0 and, with
        // equal y and z, merge into 0.15.
        CellSum& c = cells[CellKey{CellNumber(p.x, usable), CellNumber(p.y, usable), CellNumber(p.z, usable)}];
        c.x += p.x;
        c.y += p.y;
        c.z += p.z;
        ++c.count;
    }
    std::vector<Vec3> out;
    out.reserve(cells.size());
    // The order of the result is that of the hash map, so callers cannot rely on it.
    for (const auto& [key, c] : cells) {
        const double n = double(c.count);
        out.push_back({float(c.x / n), float(c.y / n), float(c.z / n)});
    }
    return out;
}

bool PickPointsInRegion(std::vector<Vec3>& points, Vec2 mousePoint, bool add, bool remove) {
    SelectionState& s = State();
    // Without a running drag the caller's points stay untouched.
    if (!s.dragging) return false;
    ClampSelectionPoints();
    s.currentPoint = mousePoint;
    const ViewSize view = CurrentViewSize();
    LMXImage mask;
    BuildRegionMask(mask, s, view);

    LMXImage depth, colour;
    depth.ReadDepthBuffer();
    colour.ReadColorBuffer();
    depth.MaskByAlpha(colour);

    std::vector<Vec3> picked;
    // The depth image may differ in size from the view, so just the part common to both is
    // visited.
    const uint32_t w = std::min(view.width, depth.width), h = std::min(view.height, depth.height);
    if (depth.format == 5 && depth.pixels.size() >= size_t(depth.width) * depth.height * sizeof(float)) {
        const float* d = reinterpret_cast<const float*>(depth.pixels.data());
        const WindowUnprojector unproject = LMXCamera::Instance().MakeUnprojector();
        // Rows in parallel, gathered in row order.
        std::vector<std::vector<Vec3>> rows(h);
#pragma omp parallel for schedule(dynamic, 16) if (size_t(w) * h > detail::kParallelMin) num_threads(detail::ThreadCount())
        for (int64_t row = 0; row < int64_t(h); ++row) {
            const uint8_t* m = &mask.pixels[size_t(row) * mask.width];
            // The mask counts rows from the top and the depth image from the bottom: in an image
            // 600 high, mask row 0 reads depth row 599.
            const float* line = &d[(size_t(depth.height) - 1 - size_t(row)) * depth.width];
            for (uint32_t col = 0; col < w; ++col) {
                if (!m[col]) continue;
                const float v = line[col];
                // Skips depths at the ends of the range, such as the 1 a depth buffer is cleared
                // to by default, where there is no surface to pick. NaN fails the test too.
                if (!(v > 0.0001f && v < 0.9999f)) continue;
                const Vec3 p = unproject(float(col), float(row), v);
                if (!HasNaN(p)) rows[size_t(row)].push_back(p);
            }
        }
        // Each row was written to its own vector, so the threads needed no lock, and joining in
        // row order makes the result independent of their timing.
        size_t total = 0;
        for (const auto& r : rows) total += r.size();
        picked.reserve(total);
        for (const auto& r : rows) picked.insert(picked.end(), r.begin(), r.end());
    }

    float spacing = kNaN;
    const std::vector<Vec3> result = ThinPickedPoints(picked, spacing);
    // Removal takes precedence when both flags are set.
    if (remove) {
        if (!result.empty() && !points.empty()) {
            // The distance equals the cell width used for thinning. With spacing 0.25 it is 0.5,
            // compared as squares: a point 0.4 from the nearest picked one goes, one at 0.6 stays.
            // Without a usable spacing it is 0, and only coinciding points go.
            const double reach = 2.0 * double(spacing);
            const double reach2 = std::isfinite(reach) && reach > 0 ? reach * reach : 0.0;
            const PointKdTree tree(result);
            points.erase(std::remove_if(points.begin(), points.end(),
                                        [&](const Vec3& p) {
                                            uint32_t index = 0;
                                            float d2 = 0;
                                            return tree.Nearest(p, index, d2) && double(d2) <= reach2;
                                        }),
                         points.end());
        }
    } else if (add) {
        // Appended as they are, without thinning against the points already there.
        points.insert(points.end(), result.begin(), result.end());
    } else {
        // An empty pick therefore empties the list.
        points = result;
    }
    // The stroke points remain until the next drag begins or ResetSelectionDrag is called.
    s.dragging = false;
    return true;
}

// ---- Overlay -------------------------------------------------------------------------------------

void DrawSelectionOverlay() {
    SelectionState& s = State();
    if (!s.dragging || !ImGui::GetCurrentContext()) return;
    if (s.toolMode == eSelectionToolMeasure) {
        DrawMeasureOverlay();
        return;
    }
    if (s.toolMode != eSelectionToolSelect) return;
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    // The overlay follows the mouse itself, not the last point passed to UpdateSelectionDrag.
    const ImVec2 m = ImGui::GetIO().MousePos;
    // Sorted per axis, since a drag may run up or to the left.
    const ImVec2 lo{std::min(s.dragStart.x, m.x), std::min(s.dragStart.y, m.y)};
    const ImVec2 hi{std::max(s.dragStart.x, m.x), std::max(s.dragStart.y, m.y)};
    const ImU32 fill = IM_COL32(0, 200, 100, 100), line = IM_COL32(0, 200, 100, 255);
    std::vector<ImVec2> stroke;
    stroke.reserve(s.StrokePoints.size());
    for (const Vec2& p : s.StrokePoints) stroke.push_back({p.x, p.y});
    switch (s.selectShape) {
    case eSelectRectangle: draw->AddRectFilled(lo, hi, fill); break;
    case eSelectCircle: {
        const DragCircle c = DragCircle::Of(s.dragStart, {m.x, m.y});
        if (c.Usable()) draw->AddCircleFilled({float(c.cx), float(c.cy)}, float(c.r), fill);
        break;
    }
    case eSelectLasso:
        // Drawn closed, because the polygon fill also joins the last point to the first.
        if (!stroke.empty()) draw->AddPolyline(stroke.data(), int(stroke.size()), line, ImDrawFlags_Closed, 1.5f);
        break;
    case eSelectBrush: {
        // During a brush drag the wheel changes the radius. It is stored in the state, so the
        // selection uses the width shown here.
        const float wheel = ImGui::GetIO().MouseWheel;
        if (wheel != 0.0f) s.brushRadius = std::clamp(s.brushRadius + wheel, kBrushRadiusMin, kBrushRadiusMax);
        if (!(s.brushRadius >= kBrushRadiusMin)) s.brushRadius = kBrushRadiusMin;  // NaN too
        draw->AddCircleFilled(m, s.brushRadius, line, 64);
        // The disc rounds off the start of the thick line, and the one at the mouse does so at its
        // moving end.
        if (stroke.size() >= 2) {
            draw->AddCircleFilled(stroke.front(), s.brushRadius, line, 32);
            draw->AddPolyline(stroke.data(), int(stroke.size()), line, ImDrawFlags_None, 2.0f * s.brushRadius);
        }
        break;
    }
    default: break;
    }
}

}  // namespace LMX
