// The selection tools' state machine and their pixel work: scanline fill, brush stamping, stroke
// distances, the visibility filter's row convention, segment partners and the thinning of picked
// points. Everything here needs no OpenGL.
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "viewer/selection.h"

namespace {

using namespace LMX;

class SelectionStateTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSelectionStateForTesting(); }
    void TearDown() override { ResetSelectionStateForTesting(); }
};

// Rows of a mask as the set columns of each row, top row first.
std::vector<std::vector<int>> Rows(const LMXImage& mask) {
    std::vector<std::vector<int>> rows(mask.height);
    for (uint32_t y = 0; y < mask.height; ++y)
        for (uint32_t x = 0; x < mask.width; ++x)
            if (mask.pixels[size_t(y) * mask.width + x]) rows[y].push_back(int(x));
    return rows;
}

std::vector<int> Span(int from, int to) {
    std::vector<int> v;
    for (int x = from; x <= to; ++x) v.push_back(x);
    return v;
}

size_t Count(const LMXImage& mask) {
    size_t n = 0;
    for (uint8_t b : mask.pixels) n += b;
    return n;
}

TEST_F(SelectionStateTest, DragStateFollowsTheToolModeAndShape) {
    EXPECT_EQ(GetSelectionToolMode(), eSelectionToolSelect);
    EXPECT_EQ(GetSelectShape(), eSelectLasso);
    EXPECT_TRUE(GetSelectThrough());
    EXPECT_FALSE(UpdateSelectionDrag({1, 1}));  // not dragging

    EXPECT_TRUE(BeginSelectionDrag({5, 6}));
    EXPECT_TRUE(IsSelectionDragging());
    EXPECT_TRUE(UpdateSelectionDrag({7, 8}));
    EXPECT_TRUE(UpdateSelectionDrag({7, 8}));  // the same point again is not added twice
    EXPECT_TRUE(UpdateSelectionDrag({9, 8}));
    EXPECT_EQ(GetSelectionState().StrokePoints.size(), 2u);
    // A second begin while dragging changes nothing.
    EXPECT_TRUE(BeginSelectionDrag({50, 50}));
    EXPECT_EQ(GetSelectionState().dragStart, (Vec2{5, 6}));
    EXPECT_EQ(GetSelectionState().StrokePoints.size(), 2u);

    // Rectangle and circle: the current point moves, nothing is collected.
    ResetSelectionDrag();
    GetSelectShape() = eSelectCircle;
    BeginSelectionDrag({1, 2});
    EXPECT_FALSE(UpdateSelectionDrag({3, 4}));
    EXPECT_EQ(GetSelectionState().currentPoint, (Vec2{3, 4}));
    EXPECT_TRUE(GetSelectionState().StrokePoints.empty());

    // Tool mode 0: a lasso drag collects nothing.
    ResetSelectionDrag();
    GetSelectShape() = eSelectLasso;
    GetSelectionToolMode() = eSelectionToolNone;
    BeginSelectionDrag({1, 2});
    EXPECT_FALSE(UpdateSelectionDrag({3, 4}));
    EXPECT_TRUE(GetSelectionState().StrokePoints.empty());

    EXPECT_TRUE(ResetSelectionDrag());
    EXPECT_FALSE(IsSelectionDragging());
    EXPECT_EQ(GetSelectionState().dragStart, (Vec2{0, 0}));
    EXPECT_EQ(GetSelectionState().currentPoint, (Vec2{0, 0}));
}

TEST(SelectionMasks, ScanlineFillRowsAndCrossings) {
    struct Case {
        const char* name;
        std::vector<PixelPoint> points;
        std::vector<std::vector<int>> rows;  // rows 0..4 of a 12 x 5 mask
    } cases[] = {
        // Crossings truncate toward zero: row 1 of the left edge is 5 + (-5 / 3) = 4, not 3.
        {"triangle", {{5, 0}, {0, 3}, {10, 3}}, {{}, Span(4, 7), Span(2, 9), {}, {}}},
        // The first row (smallest y) has no active edge; the last row (largest y) is not filled.
        {"square", {{2, 1}, {8, 1}, {8, 4}, {2, 4}}, {{}, {}, Span(2, 8), Span(2, 8), {}}},
        // Two points mark a line one pixel wide per scanline.
        {"two points", {{3, 0}, {6, 3}}, {{}, {4}, {5}, {}, {}}},
        // Ending at the lowest point: filled down to the row just above it.
        {"ends low", {{0, 0}, {8, 0}, {4, 4}}, {{}, Span(1, 7), Span(2, 6), Span(3, 5), {}}},
        // Pixels outside the image are not written.
        {"clipped", {{-4, -2}, {20, -2}, {20, 3}, {-4, 3}}, {Span(0, 11), Span(0, 11), Span(0, 11), {}, {}}},
        {"no points", {}, {{}, {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LMXImage mask;
        RasterizePolygonMask(mask, c.points, 12, 5);
        EXPECT_EQ(mask.format, 0);
        ASSERT_EQ(mask.pixels.size(), 60u);
        EXPECT_EQ(Rows(mask), c.rows);
    }
}

TEST(SelectionMasks, BrushRadiusRoundsToWholePixels) {
    struct Case {
        float radius;
        size_t pixels;  // a disc of radius R has 13 pixels for R = 2, 29 for R = 3
    } cases[] = {{2.4f, 13}, {2.5f, 29}, {2.0f, 13}, {0.4f, 1}, {0.0f, 0}, {-1.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        LMXImage mask;
        RasterizeStrokeMask(mask, {{10, 10}}, 20, 20, c.radius);
        EXPECT_EQ(Count(mask), c.pixels);
    }
    // A disc at the image's corner stays inside the image.
    LMXImage corner;
    RasterizeStrokeMask(corner, {{0, 0}}, 20, 20, 3.0f);
    EXPECT_EQ(Count(corner), 11u);
}

TEST(SelectionMasks, StrokeWalksEveryPixelOfItsPath) {
    // Radius below half a pixel: a disc of radius 0, so the mask is Bresenham's path itself.
    LMXImage mask;
    RasterizeStrokeMask(mask, {{0, 0}, {5, 2}}, 8, 4, 0.4f);
    EXPECT_EQ(Rows(mask), (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {4, 5}, {}}));
    // Walked backwards: the same path.
    RasterizeStrokeMask(mask, {{5, 2}, {0, 0}}, 8, 4, 0.4f);
    EXPECT_EQ(Count(mask), 6u);
}

TEST(SelectionCandidates, NearStrokeMatchesTestingEverySegment) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0, 400);
    std::vector<Vec2> points(40000), stroke;
    for (Vec2& p : points) p = {u(rng), u(rng)};
    for (int i = 0; i < 25; ++i) stroke.push_back({u(rng), u(rng)});
    for (float radius : {3.0f, 25.0f, 120.0f}) {
        SCOPED_TRACE(radius);
        std::vector<uint32_t> got;
        SelectPointsNearStroke(got, points, stroke, radius);
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < points.size(); ++i) {
            const Vec2 p = points[i];
            for (size_t s = 1; s < stroke.size(); ++s) {
                const double ax = stroke[s - 1].x, ay = stroke[s - 1].y, ex = stroke[s].x - ax, ey = stroke[s].y - ay;
                const double t = std::clamp(((p.x - ax) * ex + (p.y - ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
                const double dx = ax + t * ex - p.x, dy = ay + t * ey - p.y;
                if (dx * dx + dy * dy <= double(radius) * radius) {
                    expected.push_back(i);
                    break;
                }
            }
        }
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(expected.empty());
    }
    // A horizontal stroke still reaches points within the radius above and below it.
    std::vector<uint32_t> got;
    SelectPointsNearStroke(got, {{50, 40}, {50, 45}, {50, 46}, {4, 40}, {5, 40}}, {{10, 40}, {90, 40}}, 5.0f);
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 4}));  // within the radius, both ends included
    // Fewer than two stroke points or no radius: nothing.
    got.clear();
    SelectPointsNearStroke(got, {{50, 40}}, {{50, 40}}, 5.0f);
    SelectPointsNearStroke(got, {{50, 40}}, {{10, 40}, {90, 40}}, 0.0f);
    EXPECT_TRUE(got.empty());
}

TEST(SelectionCandidates, LassoTakesVerticesOnItsMaskInsideTheView) {
    const std::vector<Vec2> stroke = {{2, 1}, {8, 1}, {8, 4}, {2, 4}};
    const std::vector<Vec2> points = {{5, 2.5f}, {5, 1.5f}, {8.9f, 3}, {9, 3}, {-0.5f, 3}, {5, 3.99f}};
    std::vector<uint32_t> got;
    SelectPointsInLasso(got, points, stroke, 12, 5);
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 2, 5}));
}

TEST(SelectionFilters, VisibilityReadsTheBottomFirstDepthRowOfEachPixel) {
    // A 4 x 3 depth image, rows bottom-first: the top row of the view holds 0.25, the middle 0.5,
    // the bottom 0.75; pixel (3, 1) is not covered.
    LMXImage depth;
    depth.width = 4;
    depth.height = 3;
    depth.format = 5;
    depth.Resize();
    float* d = reinterpret_cast<float*>(depth.pixels.data());
    for (int x = 0; x < 4; ++x) d[0 * 4 + x] = 0.75f, d[1 * 4 + x] = 0.5f, d[2 * 4 + x] = 0.25f;
    d[1 * 4 + 3] = -1.0f;

    const float range = 12.5f;  // tolerance 0.02 x 12.5 = 0.25, exact in binary
    const std::vector<Vec3> projected = {
        {1, 0, 0.25f},       // 0: top row at y = 0 exactly: visible
        {1, 2.5f, 0.75f},    // 1: bottom row
        {1, 2.0f, 0.5f},     // 2: y = 2 is the bottom row (0.75): off by exactly the tolerance, kept
        {1, 2.0f, 0.4999f},  // 3: beyond the tolerance
        {3, 1.5f, 0.5f},     // 4: uncovered pixel
        {4, 1, 0.5f},        // 5: right of the image
        {-0.5f, 1, 0.5f},    // 6: left of the image
        {1, 3, 0.75f},       // 7: below the image
        {0.99f, 1.99f, 0.5f},  // 8: middle row
    };
    std::vector<uint32_t> candidates = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    FilterVisibleVertices(candidates, depth, projected, range);
    EXPECT_EQ(candidates, (std::vector<uint32_t>{0, 1, 2, 8}));
}

TEST(SelectionFilters, SegmentPartnersAndFarPlane) {
    std::vector<uint32_t> c = {3, 4, 0};
    AddSegmentPartners(c, 5);  // 4's partner 5 does not exist
    EXPECT_EQ(c, (std::vector<uint32_t>{0, 1, 2, 3, 4}));

    std::vector<uint32_t> d = {0, 1, 2};
    DropBeyondFarPlane(d, {{0, 0, 1.0f}, {0, 0, 1.0001f}, {0, 0, 0.5f}});
    EXPECT_EQ(d, (std::vector<uint32_t>{0, 2}));
}

TEST(SelectionPicking, ThinningKeepsOnePointPerCellAndSurvivesNoSpacing) {
    float spacing = 0;
    // One point and coincident points have no spacing: no cell key from an infinite quotient.
    std::vector<Vec3> one = ThinPickedPoints({{1, 2, 3}}, spacing);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (Vec3{1, 2, 3}));
    std::vector<Vec3> same = ThinPickedPoints({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {4, 5, 6}}, spacing);
    EXPECT_EQ(same.size(), 2u);
    EXPECT_TRUE(ThinPickedPoints({}, spacing).empty());

    // A 40 x 40 grid of spacing 1: cells of about 2 hold about four points each, and every result
    // is the mean of the grid points of its cell.
    std::vector<Vec3> grid;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) grid.push_back({float(x), float(y), 5.0f});
    std::vector<Vec3> thin = ThinPickedPoints(grid, spacing);
    EXPECT_GT(spacing, 1.0f);
    EXPECT_LT(spacing, 2.0f);
    EXPECT_LT(thin.size(), grid.size() / 2);
    EXPECT_GT(thin.size(), grid.size() / 16);
    double sx = 0;
    for (const Vec3& p : thin) {
        EXPECT_FLOAT_EQ(p.z, 5.0f);
        EXPECT_FALSE(HasNaN(p));
        sx += p.x;
    }
    EXPECT_NEAR(sx / double(thin.size()), 19.5, 1.0);
}

}  // namespace
