// The selection and measure tools over real OpenGL: vertices of a grid in front of the default
// camera selected by each shape (drags that leave the view included), the visibility filter on a
// rendered depth image, surface points picked from the framebuffer, and distances measured.
#include <algorithm>
#include <cmath>
#include <set>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/measure.h"
#include "viewer/selection.h"
#include "viewer/toasts.h"

namespace kelvane::test {
namespace {

using namespace LMX;

class SelectionGLTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        ResetSelectionStateForTesting();
        ToastQueue().clear();
    }
    void TearDown() override {
        ResetSelectionStateForTesting();
        ToastQueue().clear();
        ViewerTest::TearDown();
    }

    // A point cloud of n x n points on the plane z over [-1, 1] x [-1, 1].
    static LMXMesh Grid(int n, float z) {
        LMXMesh m;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                m.vertices.push_back({-1 + 2.0f * i / float(n - 1), -1 + 2.0f * j / float(n - 1), z});
        return m;
    }

    // Vertex indices whose window position satisfies inside, with those within margin pixels of
    // the region's edge (where pixel rounding decides) reported separately.
    template <typename Inside>
    static void Expect(const LMXEntity& e, const std::vector<uint32_t>& selected, Inside inside) {
        const std::set<uint32_t> got(selected.begin(), selected.end());
        EXPECT_EQ(got.size(), selected.size()) << "duplicates";
        int checked = 0;
        for (uint32_t i = 0; i < e.mesh.vertices.size(); ++i) {
            const Vec3 s = LMXCamera::Instance().WorldToScreen(e.mesh.vertices[i]);
            const int verdict = inside(s.x, s.y);  // 1 inside, 0 outside, -1 on the edge
            if (verdict < 0) continue;
            ++checked;
            EXPECT_EQ(got.count(i) == 1, verdict == 1) << "vertex " << i << " at " << s.x << ", " << s.y;
        }
        EXPECT_GT(checked, int(e.mesh.vertices.size()) / 2);
    }

    static int InRect(float x, float y, float x0, float y0, float x1, float y1, float margin = 1.0f) {
        if (x > x0 + margin && x < x1 - margin && y > y0 + margin && y < y1 - margin) return 1;
        if (x < x0 - margin || x > x1 + margin || y < y0 - margin || y > y1 + margin) return 0;
        return -1;
    }

    void Drag(Vec2 from, const std::vector<Vec2>& path) {
        BeginSelectionDrag(from);
        for (Vec2 p : path) UpdateSelectionDrag(p);
        ClampSelectionPoints();
    }
};

TEST_F(SelectionGLTest, RectangleAndCircleSelectExactlyTheVerticesInside) {
    LMXEntity* e = Add(Grid(41, 0));
    struct Case {
        const char* name;
        Vec2 start, end;
    } cases[] = {
        {"inside the view", {60.3f, 80.7f}, {190.2f, 150.9f}},
        {"dragged backwards", {190.2f, 150.9f}, {60.3f, 80.7f}},
        // Leaving the view to the left and top: the corner is the view's corner, nothing wraps.
        {"out to the top left", {-80, -40}, {120.5f, 100.5f}},
        {"out to the bottom right", {140.5f, 150.5f}, {400, 300}},
    };
    GetSelectShape() = eSelectRectangle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drag(c.start, {});
        SelectVerticesInRegion(*e, false, false, c.end, nullptr);
        ResetSelectionDrag();
        auto clamp = [](float v) { return std::clamp(v, 0.0f, 256.0f); };
        const float x0 = std::floor(clamp(std::min(c.start.x, c.end.x))), x1 = std::floor(clamp(std::max(c.start.x, c.end.x)));
        const float y0 = std::floor(clamp(std::min(c.start.y, c.end.y))), y1 = std::floor(clamp(std::max(c.start.y, c.end.y)));
        Expect(*e, e->mesh.selection, [&](float x, float y) { return InRect(x, y, x0, y0, x1, y1); });
    }

    // The circle through the rectangle's corners, centred in it.
    GetSelectShape() = eSelectCircle;
    Drag({70, 70}, {});
    SelectVerticesInRegion(*e, false, false, {170, 150}, nullptr);
    ResetSelectionDrag();
    const float r = std::hypot(50.0f, 40.0f);
    Expect(*e, e->mesh.selection, [&](float x, float y) {
        const float d = std::hypot(x - 120, y - 110);
        return d < r - 1 ? 1 : (d > r + 1 ? 0 : -1);
    });
}

TEST_F(SelectionGLTest, AddRemoveAndReplace) {
    LMXEntity* e = Add(Grid(21, 0));
    GetSelectShape() = eSelectRectangle;
    auto select = [&](Vec2 a, Vec2 b, bool remove, bool add) {
        Drag(a, {});
        SelectVerticesInRegion(*e, remove, add, b, nullptr);
        ResetSelectionDrag();
        return std::set<uint32_t>(e->mesh.selection.begin(), e->mesh.selection.end());
    };
    const std::set<uint32_t> left = select({0, 0}, {128, 256}, false, false);
    const std::set<uint32_t> top = select({0, 0}, {256, 128}, false, false);
    ASSERT_FALSE(left.empty());
    select({0, 0}, {128, 256}, false, false);
    const std::set<uint32_t> both = select({0, 0}, {256, 128}, false, true);
    std::set<uint32_t> expected = left;
    expected.insert(top.begin(), top.end());
    EXPECT_EQ(both, expected);
    // Shift and Alt together remove.
    const std::set<uint32_t> rest = select({0, 0}, {256, 128}, true, true);
    expected.clear();
    std::set_difference(left.begin(), left.end(), top.begin(), top.end(), std::inserter(expected, expected.end()));
    EXPECT_EQ(rest, expected);
    // A click without movement selects nothing, and in replace mode still empties the selection.
    EXPECT_TRUE(select({40, 40}, {40, 40}, false, true).size() == rest.size());
    EXPECT_TRUE(select({40, 40}, {40, 40}, false, false).empty());
}

TEST_F(SelectionGLTest, LassoAndBrushFollowTheStroke) {
    LMXEntity* e = Add(Grid(41, 0));
    // A lasso square: filled from the row below its top edge to the row above its bottom edge.
    GetSelectShape() = eSelectLasso;
    Drag({50.5f, 60.5f}, {{50.5f, 60.5f}, {200.5f, 60.5f}, {200.5f, 180.5f}, {50.5f, 180.5f}});
    SelectVerticesInRegion(*e, false, false, {50.5f, 180.5f}, nullptr);
    ResetSelectionDrag();
    Expect(*e, e->mesh.selection, [](float x, float y) { return InRect(x, y, 50, 61, 201, 180); });

    // A horizontal brush stroke, part of it outside the view: the band of the radius around it.
    GetSelectShape() = eSelectBrush;
    GetSelectionState().brushRadius = 20;
    Drag({-30, 128}, {{-30, 128}, {100, 128}, {180, 128}});
    SelectVerticesInRegion(*e, false, false, {180, 128}, nullptr);
    ResetSelectionDrag();
    Expect(*e, e->mesh.selection, [](float x, float y) {
        const float dx = x < 0 ? -x : (x > 180 ? x - 180 : 0.0f);
        const float d = std::hypot(dx, y - 128);
        return d < 19 ? 1 : (d > 21 ? 0 : -1);
    });

    // A brush of one point selects no vertex.
    Drag({128, 128}, {{128, 128}});
    SelectVerticesInRegion(*e, false, false, {128, 128}, nullptr);
    ResetSelectionDrag();
    EXPECT_TRUE(e->mesh.selection.empty());
}

TEST_F(SelectionGLTest, VisibleOnlySkipsVerticesBehindOtherSurfaces) {
    // A flat grid facing the camera (its box has no depth at all) half hidden by a quad in front;
    // under 1000 points, so that the renderer draws every one of them.
    LMXEntity* back = Add(Grid(31, 0.5f));
    LMXEntity* front = Add(Quad(-0.6f, 0, 0, 0.6f));
    Frame({back, front}, {0, 0, 0, 0});
    LMXImage depth, colour;
    depth.ReadDepthBuffer();
    colour.ReadColorBuffer();
    depth.MaskByAlpha(colour);

    GetSelectShape() = eSelectRectangle;
    GetSelectThrough() = false;
    Drag({0, 0}, {});
    SelectVerticesInRegion(*back, false, false, {256, 256}, &depth);
    ResetSelectionDrag();
    const Vec3 edge = LMXCamera::Instance().WorldToScreen({0, 0, 0});
    const Vec3 top = LMXCamera::Instance().WorldToScreen({-1.2f, -0.6f, 0}), bottom = LMXCamera::Instance().WorldToScreen({0, 0.6f, 0});
    Expect(*back, back->mesh.selection, [&](float x, float y) {
        const int hidden = InRect(x, y, top.x, top.y, edge.x, bottom.y, 2.0f);
        return hidden < 0 ? -1 : (x < 1 || y < 1 || x > 255 || y > 255 ? -1 : 1 - hidden);
    });
    const size_t visible = back->mesh.selection.size();
    EXPECT_LT(visible, back->mesh.vertices.size());

    // Through: every vertex.
    GetSelectThrough() = true;
    Drag({0, 0}, {});
    SelectVerticesInRegion(*back, false, false, {256, 256}, &depth);
    ResetSelectionDrag();
    EXPECT_GT(back->mesh.selection.size(), visible);
}

TEST_F(SelectionGLTest, ProfileSegmentsAreSelectedWholeOnlyWithLineWidth) {
    // Two segments; the rectangle covers one end of each.
    LMXMesh lines;
    lines.vertices = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}};
    LMXEntity* e = Add(lines);
    e->type = eProfile;
    const Vec3 a = LMXCamera::Instance().WorldToScreen({-0.5f, 0, 0});
    for (float width : {1.0f, 0.0f}) {
        SCOPED_TRACE(width);
        e->lineWidth = width;
        GetSelectShape() = eSelectRectangle;
        Drag({0, 0}, {});
        SelectVerticesInRegion(*e, false, false, {a.x + 10, 256}, nullptr);
        ResetSelectionDrag();
        const std::vector<uint32_t> expected =
            width > 0 ? std::vector<uint32_t>{0, 1, 2, 3} : std::vector<uint32_t>{0, 2};
        EXPECT_EQ(e->mesh.selection, expected);
    }
}

TEST_F(SelectionGLTest, PickedPointsLieOnTheSurfaceInsideTheRegion) {
    LMXEntity* quad = Add(Quad(0, 0, 0.25f, 0.5f));
    Frame({quad}, {0, 0, 0, 0});
    const Vec3 lo = LMXCamera::Instance().WorldToScreen({-0.5f, -0.5f, 0.25f});
    const float perPixel = 1.0f / (LMXCamera::Instance().WorldToScreen({0.5f, -0.5f, 0.25f}).x - lo.x);

    GetSelectShape() = eSelectRectangle;
    std::vector<Vec3> points = {{9, 9, 9}};
    Drag({-20, -20}, {});
    ASSERT_TRUE(PickPointsInRegion(points, {lo.x + 40, lo.y + 30}, false, false));
    EXPECT_FALSE(IsSelectionDragging());
    ASSERT_GT(points.size(), 20u);
    for (const Vec3& p : points) {
        EXPECT_NEAR(p.z, 0.25f, 1e-3f);
        EXPECT_GE(p.x, -0.5f - perPixel);
        EXPECT_GE(p.y, -0.5f - perPixel);
        EXPECT_LE(p.x, -0.5f + 41 * perPixel);
        EXPECT_LE(p.y, -0.5f + 31 * perPixel);
    }
    const std::vector<Vec3> first = points;

    // Background only: replace empties, add and remove leave the list as it is.
    for (bool add : {true, false}) {
        Drag({1, 1}, {});
        ASSERT_TRUE(PickPointsInRegion(points, {20, 20}, add, !add));
        EXPECT_EQ(points.size(), first.size());
    }
    Drag({1, 1}, {});
    PickPointsInRegion(points, {20, 20}, false, false);
    EXPECT_TRUE(points.empty());

    // Add twice, then remove the same region: nothing of it is left.
    points = {{9, 9, 9}};
    for (int i = 0; i < 2; ++i) {
        Drag({-20, -20}, {});
        PickPointsInRegion(points, {lo.x + 40, lo.y + 30}, true, false);
    }
    EXPECT_EQ(points.size(), 1 + 2 * first.size());
    Drag({-20, -20}, {});
    PickPointsInRegion(points, {lo.x + 40, lo.y + 30}, false, true);
    EXPECT_EQ(points, (std::vector<Vec3>{{9, 9, 9}}));

    // A brush of one point picks the disc around it; not dragging: nothing.
    GetSelectShape() = eSelectBrush;
    GetSelectionState().brushRadius = 6;
    Drag({128, 128}, {{128, 128}});
    points.clear();
    ASSERT_TRUE(PickPointsInRegion(points, {128, 128}, false, false));
    ASSERT_FALSE(points.empty());
    for (const Vec3& p : points) EXPECT_LT(std::hypot(p.x, p.y), 0.08f);
    EXPECT_FALSE(PickPointsInRegion(points, {128, 128}, false, false));
}

TEST_F(SelectionGLTest, ACircleLeavingTheViewPicksInsideTheCircleItDraws) {
    // A surface filling the view; the drag runs from the middle to 100 pixels above the top edge.
    LMXEntity* quad = Add(Quad(0, 0, 0, 5));
    Frame({quad}, {0, 0, 0, 0});
    GetSelectShape() = eSelectCircle;
    const Vec2 from{128, 128}, to{128, -100};
    const float cx = 128, cy = 14, r = 114;
    std::vector<Vec3> points;
    Drag(from, {to});
    ASSERT_TRUE(PickPointsInRegion(points, to, false, false));
    ASSERT_GT(points.size(), 100u);
    float left = 256, right = 0;
    for (const Vec3& p : points) {
        const Vec3 s = LMXCamera::Instance().WorldToScreen(p);
        // Thinning merges neighbouring pixels: the means stay within two pixels of the region.
        EXPECT_LE(std::hypot(s.x - cx, s.y - cy), r + 2) << s.x << ", " << s.y;
        EXPECT_GE(s.y, -2.0f);
        left = std::min(left, s.x);
        right = std::max(right, s.x);
    }
    // Its top rows reach nearly across the view (a circle clamped to the view would end at 64 and 192).
    EXPECT_LT(left, 30.0f);
    EXPECT_GT(right, 226.0f);
}

TEST_F(SelectionGLTest, MeasuresTheDistanceBetweenTwoPickedPixels) {
    // An orthographic view 6.4 units wide on 256 pixels: 100 pixels are 2.5 units.
    LMXCamera& camera = LMXCamera::Instance();
    camera.projectionMode = 1;
    ASSERT_TRUE(camera.LookAtPoint({0, 0, 0}, 3.2f, {0, 0, -1}, {0, -1, 0}));
    LMXEntity* quad = Add(Quad(0, 0, 0, 3.0f));
    Frame({quad});

    std::string text = "unchanged";
    EXPECT_TRUE(MeasureDistance({50, 128}, {150, 128}, text));
    EXPECT_EQ(text, "2.50");
    EXPECT_TRUE(MeasureDistance({50.9f, 128.2f}, {50, 128}, text));  // whole pixels: the same one
    EXPECT_EQ(text, "0.00");
    text = "unchanged";
    Frame({});
    EXPECT_FALSE(MeasureDistance({50, 128}, {150, 128}, text));  // background
    EXPECT_EQ(text, "unchanged");

    Frame({quad});
    GetSelectionToolMode() = eSelectionToolMeasure;
    BeginSelectionDrag({50, 128});
    EXPECT_TRUE(AddMeasurePoint({50, 128}));
    EXPECT_TRUE(AddMeasurePoint({150, 128}));
    EXPECT_FALSE(AddMeasurePoint({200, 128}));
    EXPECT_TRUE(FinishMeasure());
    EXPECT_EQ(GetSelectionToolMode(), eSelectionToolSelect);
    EXPECT_FALSE(IsSelectionDragging());
    ASSERT_EQ(ToastQueue().size(), 1u);
    EXPECT_STREQ(ToastQueue()[0].content, "Measure Distance: 2.50");
    EXPECT_EQ(ToastQueue()[0].type, eToastSuccess);

    // In select mode it does nothing and the drag goes on.
    BeginSelectionDrag({10, 10});
    EXPECT_FALSE(FinishMeasure());
    EXPECT_TRUE(IsSelectionDragging());
    ResetSelectionDrag();

    // Over background: the failure toast.
    GetSelectionToolMode() = eSelectionToolMeasure;
    BeginSelectionDrag({1, 1});
    AddMeasurePoint({1, 1});
    AddMeasurePoint({2, 2});
    EXPECT_TRUE(FinishMeasure());
    ASSERT_EQ(ToastQueue().size(), 2u);
    EXPECT_STREQ(ToastQueue()[1].content, "Measure Failed: ");
    EXPECT_EQ(ToastQueue()[1].type, eToastError);
}

}  // namespace
}  // namespace kelvane::test
