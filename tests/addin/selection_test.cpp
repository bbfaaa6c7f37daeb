// The selection tools in the simulated host's views, driven the way the editing pages drive them:
// a left press begins a drag, the host's mouse moves extend it frame by frame, and the release
// selects in the view's own frame (the host's matrices, its depth buffer). A grid of points faces
// the camera; a quad in front hides part of it. The framework inside the add-in library is out of
// a test's reach, so the tools run here from the test's own copy of the framework, fed by the
// add-in's frames and mouse state.
#include <imgui.h>

#include <cmath>
#include <set>

#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin_fixture.h"
#include "viewer/camera.h"
#include "viewer/entity.h"
#include "viewer/project.h"
#include "viewer/selection.h"

using namespace kelvane::test;

namespace {

constexpr int kGrid = 31;  // under 1000 points: every point is drawn

KLV::CSwDocument* Tracked(hostsim::Document* doc) {
    KLV::CKLVEvents* events = KLV::Globals().eventSink;
    return events ? events->Find(static_cast<host::IModelDoc*>(doc)) : nullptr;
}

class SelectionTest : public AddinTest {
protected:
    void SetUp() override {
        AddinTest::SetUp();
        LMX::ResetSelectionStateForTesting();
        Connect();
        part = app->NewDocument(host::kDocPart, "Grid");
        view = app->ActiveViewOf(part);
        view->camera.target = {0, 0, 0};
        view->camera.direction = {0, 0, 1};
        view->camera.up = {0, -1, 0};
        view->camera.distance = 5;
        ASSERT_TRUE(app->RunFrame(view));
        // Like the renderer at every view's activation: view and projection are the host's.
        LMX::LMXCamera::Instance().useHostMatrices = true;

        KLV::KLVGlobals& g = KLV::Globals();
        // Meshes go into the document's project inside a frame, with the view's context current.
        g.RenderTaskQueue.push_back([this] {
            KLV::CSwDocument* doc = Tracked(part);
            LMX::LMXMesh cloud;
            for (int j = 0; j < kGrid; ++j)
                for (int i = 0; i < kGrid; ++i)
                    cloud.vertices.push_back({-1 + 2.0f * i / (kGrid - 1), -1 + 2.0f * j / (kGrid - 1), 0});
            grid = doc->mainProject->AddEntity(LMX::eMainList, &cloud);
            grid->draw = true;
            grid->UploadMesh(grid->mesh);
            LMX::LMXMesh quad;
            quad.vertices = {{-1.5f, -1.5f, -0.5f}, {0, -1.5f, -0.5f}, {0, 0, -0.5f}, {-1.5f, 0, -0.5f}};
            quad.faces = {{0, 2, 1}, {0, 3, 2}};
            quad.normals.assign(4, {0, 0, -1});
            occluder = doc->mainProject->AddEntity(LMX::eMainList, &quad);
            occluder->draw = false;
            occluder->UploadMesh(occluder->mesh);
        });
        ASSERT_TRUE(app->RunFrame(view));
        ASSERT_NE(grid, nullptr);
        // Where each grid point lands in the view, taken in a frame (the host's matrices).
        g.RenderTaskQueue.push_back([this] {
            for (const LMX::Vec3& v : grid->mesh.vertices) screen.push_back(LMX::LMXCamera::Instance().WorldToScreen(v));
        });
        ASSERT_TRUE(app->RunFrame(view));
        ASSERT_EQ(screen.size(), size_t(kGrid * kGrid));

        // A page's part: press begins, release selects in the next overlay, then resets.
        g.ClickCallback = [this] {
            KLV::KLVGlobals& gl = KLV::Globals();
            ImGui::SetCurrentContext(gl.imguiContext);
            if (ImGui::GetIO().MouseDown[0] && !LMX::IsSelectionDragging()) {
                LMX::BeginSelectionDrag({gl.mouseX, gl.mouseY});
            } else if (!ImGui::GetIO().MouseDown[0] && LMX::IsSelectionDragging()) {
                release = LMX::Vec2{gl.mouseX, gl.mouseY};
                finishing = true;
            }
        };
        g.OverlayCallback = [this] {
            KLV::KLVGlobals& gl = KLV::Globals();
            ImGui::SetCurrentContext(gl.imguiContext);
            LMX::UpdateSelectionDrag({gl.mouseX, gl.mouseY});
            LMX::DrawSelectionOverlay();
            if (!finishing) return;
            finishing = false;
            LMX::ClampSelectionPoints();
            LMX::LMXImage depth, colour;
            depth.ReadDepthBuffer();
            colour.ReadColorBuffer();
            depth.MaskByAlpha(colour);
            LMX::SelectVerticesInRegion(*grid, false, false, release, &depth);
            LMX::ResetSelectionDrag();
        };
    }
    void TearDown() override {
        KLV::KLVGlobals& g = KLV::Globals();
        g.ClickCallback = nullptr;
        g.OverlayCallback = nullptr;
        LMX::ResetSelectionStateForTesting();
        AddinTest::TearDown();
    }

    void Drag(const std::vector<std::pair<int, int>>& path) {
        app->MouseButton(0, true, path.front().first, path.front().second, view);
        ASSERT_TRUE(app->RunFrame(view));
        for (auto [x, y] : path) {
            app->MouseMove(x, y, view);
            ASSERT_TRUE(app->RunFrame(view));
        }
        app->MouseButton(0, false, path.back().first, path.back().second, view);
        ASSERT_TRUE(app->RunFrame(view));
        EXPECT_FALSE(LMX::IsSelectionDragging());
    }

    // inside(x, y): 1 selected, 0 not, -1 too close to the region's edge to say.
    template <typename Inside>
    void Expect(Inside inside) {
        const std::set<uint32_t> got(grid->mesh.selection.begin(), grid->mesh.selection.end());
        int checked = 0, selected = 0;
        for (uint32_t i = 0; i < screen.size(); ++i) {
            const int verdict = inside(screen[i].x, screen[i].y);
            if (verdict < 0) continue;
            ++checked;
            selected += verdict;
            EXPECT_EQ(got.count(i) == 1, verdict == 1) << "vertex " << i << " at " << screen[i].x << ", " << screen[i].y;
        }
        EXPECT_GT(checked, int(screen.size()) / 2);
        EXPECT_GT(selected, 10);
    }

    static int InRect(float x, float y, float x0, float y0, float x1, float y1) {
        if (x > x0 + 1 && x < x1 - 1 && y > y0 + 1 && y < y1 - 1) return 1;
        if (x < x0 - 1 || x > x1 + 1 || y < y0 - 1 || y > y1 + 1) return 0;
        return -1;
    }

    hostsim::Document* part = nullptr;
    hostsim::View* view = nullptr;
    LMX::LMXEntity* grid = nullptr;
    LMX::LMXEntity* occluder = nullptr;
    std::vector<LMX::Vec3> screen;
    LMX::Vec2 release;
    bool finishing = false;
};

TEST_F(SelectionTest, RectangleDragSelectsTheVerticesInsideAndInFront) {
    LMX::GetSelectShape() = LMX::eSelectRectangle;
    Drag({{150, 120}, {300, 200}, {420, 310}});
    Expect([](float x, float y) { return InRect(x, y, 150, 120, 420, 310); });

    // Only what is in front: the quad hides the grid's upper left quarter.
    occluder->draw = true;
    LMX::GetSelectThrough() = false;
    Drag({{150, 120}, {420, 310}});
    const std::set<uint32_t> got(grid->mesh.selection.begin(), grid->mesh.selection.end());
    int hiddenSelected = 0, visibleSelected = 0;
    for (uint32_t i = 0; i < screen.size(); ++i) {
        const LMX::Vec3 p = grid->mesh.vertices[i];
        if (InRect(screen[i].x, screen[i].y, 150, 120, 420, 310) != 1) continue;
        // Hidden: behind the quad's [-1.5, 0] x [-1.5, 0], seen from the eye at z = -5.
        const float sx = p.x * 4.5f / 5, sy = p.y * 4.5f / 5;
        const bool hidden = sx < -0.02f && sy < -0.02f, clear = sx > 0.02f || sy > 0.02f;
        if (hidden) hiddenSelected += got.count(i);
        if (clear) visibleSelected += 1 - int(got.count(i));
    }
    EXPECT_EQ(hiddenSelected, 0);
    EXPECT_EQ(visibleSelected, 0);
}

TEST_F(SelectionTest, DragsLeavingTheViewStopAtItsEdges) {
    LMX::GetSelectShape() = LMX::eSelectRectangle;
    // Out to the left and top: the view's corner, not a wrapped-round coordinate.
    Drag({{330, 260}, {100, 50}, {-60, -40}});
    Expect([](float x, float y) { return InRect(x, y, 0, 0, 330, 260); });
    // Out to the right and bottom.
    Drag({{330, 260}, {2000, 1500}});
    Expect([](float x, float y) { return InRect(x, y, 330, 260, 100000, 100000); });
}

TEST_F(SelectionTest, ACircleLeavingTheViewSelectsThePointsOfTheCircleItDraws) {
    LMX::GetSelectShape() = LMX::eSelectCircle;
    const float w = float(app->viewWidth), h = float(app->viewHeight);
    struct Case {
        const char* name;
        std::pair<int, int> from, to;
    } cases[] = {
        {"from the middle to 100 pixels above the top", {int(w / 2), int(h / 2)}, {int(w / 2), -100}},
        {"past the left and bottom edges", {180, 300}, {-70, int(h) + 60}},
        {"inside the view", {200, 150}, {420, 330}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drag({c.from, c.to});
        // The circle the overlay draws: centred between the two points, through both.
        const float cx = (c.from.first + c.to.first) * 0.5f, cy = (c.from.second + c.to.second) * 0.5f;
        const float r = std::hypot(c.from.first - cx, c.from.second - cy);
        auto inView = [&](float x, float y) { return x >= 0 && y >= 0 && x < w && y < h; };
        int expected = 0;
        for (const LMX::Vec3& s : screen) expected += inView(s.x, s.y) && std::hypot(s.x - cx, s.y - cy) <= r ? 1 : 0;
        EXPECT_EQ(grid->mesh.selection.size(), size_t(expected));
        Expect([&](float x, float y) {
            const float d = std::hypot(x - cx, y - cy);
            if (d > r + 1 || x < -1 || y < -1 || x > w + 1 || y > h + 1) return 0;
            return d < r - 1 && x > 1 && y > 1 && x < w - 1 && y < h - 1 ? 1 : -1;
        });
    }
}

TEST_F(SelectionTest, LassoAndBrushFollowTheHostsMouseMoves) {
    LMX::GetSelectShape() = LMX::eSelectLasso;
    Drag({{200, 150}, {440, 150}, {440, 330}, {200, 330}, {200, 150}});
    Expect([](float x, float y) { return InRect(x, y, 200, 151, 441, 330); });

    // A brush stroke that starts outside the view.
    LMX::GetSelectShape() = LMX::eSelectBrush;
    LMX::GetSelectionState().brushRadius = 30;
    Drag({{-40, 240}, {200, 240}, {360, 240}});
    Expect([](float x, float y) {
        const float dx = x > 360 ? x - 360 : 0.0f;
        const float d = std::hypot(dx, y - 240);
        return d < 29 ? 1 : (d > 31 ? 0 : -1);
    });
}

}  // namespace
