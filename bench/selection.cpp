// Region selection over a 10-million-point cloud on a 1920 x 1080 view: every shape (projection of
// all points, the region test, the selection update and its GPU buffer), the visibility filter
// against a depth image, and the surface points picked from a framebuffer.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "support/gl_context.h"
#include "viewer/camera.h"
#include "viewer/entity.h"
#include "viewer/project.h"
#include "viewer/render.h"
#include "viewer/selection.h"

namespace {

using namespace LMX;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kPoints = 10'000'000;

kelvane::test::HeadlessGL& Context() {
    static kelvane::test::HeadlessGL gl(kWidth, kHeight);
    static bool initialised = [] {
        if (!gl.ok() || !LMXRender::Instance().Init()) return false;
        glViewport(0, 0, kWidth, kHeight);
        return true;
    }();
    if (!initialised) std::abort();
    return gl;
}

// A wavy sheet of points facing the default camera, filling most of the view.
LMXEntity* Cloud() {
    static LMXEntity* entity = [] {
        Context();
        LMXMesh m;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1, 1);
        m.vertices.resize(kPoints);
        for (Vec3& v : m.vertices) {
            const float x = 1.6f * u(rng), y = 0.9f * u(rng);
            v = {x, y, 0.05f * std::sin(7 * x) * std::cos(5 * y)};
        }
        LMXEntity* e = LMXProject::Global().AddEntity(eMainList, &m);
        LMXCamera::Instance().Reset();
        return e;
    }();
    return entity;
}

// A stroke around the view's centre: a circle of n points and radius r pixels.
std::vector<Vec2> Ring(int n, float r) {
    std::vector<Vec2> s;
    for (int i = 0; i < n; ++i) {
        const float t = 6.2831853f * float(i) / float(n);
        s.push_back({kWidth / 2 + r * std::cos(t), kHeight / 2 + r * std::sin(t)});
    }
    return s;
}

void Select(benchmark::State& state, int shape, const std::vector<Vec2>& stroke, Vec2 start, Vec2 end,
            const LMXImage* depth) {
    LMXEntity* e = Cloud();
    ResetSelectionStateForTesting();
    GetSelectShape() = shape;
    GetSelectThrough() = depth == nullptr;
    for (auto _ : state) {
        BeginSelectionDrag(start);
        GetSelectionState().StrokePoints = stroke;
        SelectVerticesInRegion(*e, false, false, end, depth);
        ResetSelectionDrag();
    }
    state.counters["selected"] = double(e->mesh.selection.size());
    state.counters["points/s"] = benchmark::Counter(double(kPoints), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SelectRectangle(benchmark::State& state) { Select(state, eSelectRectangle, {}, {560, 240}, {1360, 840}, nullptr); }
void BM_SelectCircle(benchmark::State& state) { Select(state, eSelectCircle, {}, {660, 240}, {1260, 840}, nullptr); }
void BM_SelectLasso(benchmark::State& state) { Select(state, eSelectLasso, Ring(400, 350), {0, 0}, {0, 0}, nullptr); }
void BM_SelectBrush(benchmark::State& state) {
    Select(state, eSelectBrush, Ring(400, 350), {0, 0}, {0, 0}, nullptr);
}

// Only visible points: the cloud drawn, its depth image read back, then the filter.
void BM_SelectRectangleVisible(benchmark::State& state) {
    LMXEntity* e = Cloud();
    auto& r = LMXRender::Instance();
    r.BeginDraw();
    r.ClearBuffers({0, 0, 0, 0});
    r.DrawEntity(e);
    r.EndDraw();
    glFinish();
    LMXImage depth, colour;
    depth.ReadDepthBuffer();
    colour.ReadColorBuffer();
    depth.MaskByAlpha(colour);
    Select(state, eSelectRectangle, {}, {560, 240}, {1360, 840}, &depth);
}

// Surface points of a region of the framebuffer: read-backs, unprojection of about half a million
// pixels and their thinning.
void BM_PickPointsInRegion(benchmark::State& state) {
    LMXEntity* e = Cloud();
    LMXMesh quad;
    quad.vertices = {{-2, -2, 0.5f}, {2, -2, 0.5f}, {2, 2, 0.5f}, {-2, 2, 0.5f}};
    quad.faces = {{0, 2, 1}, {0, 3, 2}};
    static LMXEntity* wall = LMXProject::Global().AddEntity(eMainList, &quad);
    auto& r = LMXRender::Instance();
    r.BeginDraw();
    r.ClearBuffers({0, 0, 0, 0});
    r.DrawEntity(wall);
    r.DrawEntity(e);
    r.EndDraw();
    glFinish();
    ResetSelectionStateForTesting();
    GetSelectShape() = eSelectRectangle;
    std::vector<Vec3> points;
    for (auto _ : state) {
        BeginSelectionDrag({660, 240});
        PickPointsInRegion(points, {1260, 840}, false, false);
        ResetSelectionDrag();
    }
    state.counters["points"] = double(points.size());
}

BENCHMARK(BM_SelectRectangle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectCircle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectLasso)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectBrush)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectRectangleVisible)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PickPointsInRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
