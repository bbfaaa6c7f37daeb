// Frame and upload times of the renderer in a headless context, against a bare draw of the same
// buffers with the same program (the renderer's overhead on top of the raw draw).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "scenes.h"
#include "support/gl_context.h"
#include "viewer/camera.h"
#include "viewer/entity.h"
#include "viewer/gpu_pool.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace {

using namespace LMX;

// Times frames and uploads on a wavy mesh and a random point cloud that are built once and shared
// by the frame benchmarks. Each frame benchmark aims the global camera at its entity, then times
// the renderer, the direct GL draw, or both in turn. Two more time a single tiny draw, and two
// time uploads. Camera, renderer and project are singletons, so settings carry over between
// benchmarks: the code aims or resets the camera before drawing and turns adaptiveRendering back
// on after changing it. A context must exist before GL work, hence the Context() calls ahead of
// any buffer.
constexpr int kWidth = 1280, kHeight = 720;

// The context behind this is a static made on the first call, so later calls return the same one;
// the program aborts if it cannot be set up.
kelvane::test::HeadlessGL& Context() { return kelvane::bench::RendererContext(kWidth, kHeight); }

LMXMesh HeightField(int n) { return kelvane::bench::WavyHeightField(n); }

// The fixed seed gives the same points on every run, so timings stay comparable. y is squeezed to
// a fifth of the range of x and z, which makes a flat slab.
LMXMesh Cloud(size_t n) {
    LMXMesh m;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    m.vertices.resize(n);
    m.colours.resize(n);
    for (size_t i = 0; i < n; ++i) {
        m.vertices[i] = {u(rng), u(rng) * 0.2f, u(rng)};
        // Green and blue take the low two bytes of the index: point 300 gets green 44 and blue 1.
        // Green repeats every 256 points.
        m.colours[i] = {255, uint8_t(i), uint8_t(i >> 8), 128};
    }
    return m;
}

struct Scene {
    LMXEntity* mesh = nullptr;
    LMXEntity* cloud = nullptr;
};

// Both entities are built on the first call, even if only one is wanted. Callers evaluate this
// before entering a timed loop, so construction stays out of the figures.
Scene& Entities() {
    static Scene scene = [] {
        Context();
        Scene s;
        LMXMesh field = HeightField(1001);  // 2,000,000 triangles
        s.mesh = LMXProject::Global().AddEntity(eMainList, &field);
        s.mesh->SetShaderMode(eShaderStandard);
        LMXMesh cloud = Cloud(10'000'000);
        s.cloud = LMXProject::Global().AddEntity(eMainList, &cloud);
        s.cloud->SetShaderMode(eShaderFlatColor);
        return s;
    }();
    return scene;
}

// Camera fitted to the entity: the whole thing in view, far enough for the coarse copy.
void Aim(LMXEntity* e) {
    LMXCamera::Instance().Reset();
    LMXCamera::Instance().LookAtBox(e->mesh.boxMin, e->mesh.boxMax, Normalize(Vec3{0.3f, -1, -0.4f}), {0, -1, 0});
}

// Times whole frames through the renderer. The visibility query runs once before the loop, as the
// camera does not move, and its depth only feeds the "coarse" counter.
void RendererFrame(benchmark::State& state, LMXEntity* e, bool adaptive) {
    Aim(e);
    auto& r = LMXRender::Instance();
    r.adaptiveRendering = adaptive;
    float depth = 1;
    r.IsEntityVisible(e, depth);
    for (auto _ : state) {
        r.BeginDraw();
        r.ClearBuffers({0, 0, 0, 1});
        r.DrawEntity(e);
        r.EndDraw();
        // GL queues commands, so without this wait the iteration could end before the frame is
        // drawn.
        glFinish();
    }
    state.counters["coarse"] = adaptive && depth > 0.963f ? 1 : 0;
    // The renderer is shared, so the flag is set back for whichever benchmark runs next.
    r.adaptiveRendering = true;
}

// The same buffer, program and matrices drawn directly.
void BareDraw(LMXEntity* e, int slot) {
    auto& r = LMXRender::Instance();
    // The slot must already hold an uploaded buffer, because the pointer is used without a test.
    GpuMeshBuffer* b = e->gpu[slot];
    r.BeginDraw();
    r.ClearBuffers({0, 0, 0, 1});
    glUseProgram(b->program);
    SetCameraUniforms(b->program, LMXCamera::Instance(), e->mesh.GetModelMatrix());
    // Coarse points are drawn larger to cover for the dropped ones: a step of 6 adds 3 to the two
    // point sizes, and a step of 1 adds the minimum of 1 rather than 0.5.
    glPointSize(slot == eSlotCoarse ? std::max(float(e->decimationStep) * 0.5f, 1.0f) + r.pointSize + e->pointSize
                                    : r.pointSize + e->pointSize);
    glEnable(GL_DEPTH_TEST);
    glBindVertexArray(b->vao);
    // Buffers with faces are drawn by index, three per face; those without are drawn as points.
    if (b->faceCount > 0)
        glDrawElements(GL_TRIANGLES, GLsizei(b->faceCount * 3), GL_UNSIGNED_INT, nullptr);
    else
        glDrawArrays(GL_POINTS, 0, GLsizei(b->vertexCount));
    glBindVertexArray(0);
    r.EndDraw();
    glFinish();
}

void BareFrame(benchmark::State& state, LMXEntity* e, int slot) {
    Aim(e);
    auto& r = LMXRender::Instance();
    r.BeginDraw();
    r.DrawEntity(e);  // lets the vertex array take its attribute layout once
    r.EndDraw();
    for (auto _ : state) BareDraw(e, slot);
}

// Renderer frame and bare draw in alternation, so that the machine's load hits both alike; the
// counters give both means and the renderer's overhead in percent.
void Paired(benchmark::State& state, LMXEntity* e, bool adaptive) {
    Aim(e);
    auto& r = LMXRender::Instance();
    r.adaptiveRendering = adaptive;
    float depth = 1;
    r.IsEntityVisible(e, depth);
    // Both conditions are needed for the coarse slot: with adaptive off, the bare draw uses the
    // full buffer at any depth.
    const int slot = adaptive && depth > 0.963f ? eSlotCoarse : eSlotMesh;
    using Clock = std::chrono::steady_clock;
    double renderer = 0, bare = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        r.BeginDraw();
        r.ClearBuffers({0, 0, 0, 1});
        r.DrawEntity(e);
        r.EndDraw();
        glFinish();
        // Taken after glFinish, so the renderer's GPU work is not charged to the bare draw.
        // BareDraw ends with its own glFinish, which does the same for t2.
        const auto t1 = Clock::now();
        BareDraw(e, slot);
        const auto t2 = Clock::now();
        renderer += std::chrono::duration<double, std::milli>(t1 - t0).count();
        bare += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    // The library's own time per iteration covers both draws together, so the separate means have
    // to come from these sums.
    const double n = double(state.iterations());
    state.counters["renderer_ms"] = renderer / n;
    state.counters["bare_ms"] = bare / n;
    // With means of 12 ms and 10 ms this gives 20. Noise can make it negative when the two are
    // close.
    state.counters["overhead_pct"] = (renderer - bare) / bare * 100.0;
    r.adaptiveRendering = true;
}

// The renderer's own work per entity draw (culling box, uniforms, attribute layout), on a
// triangle whose rasterisation costs next to nothing.
void BM_PerDrawCostRenderer(benchmark::State& state) {
    Context();
    // Static because the library may call this function several times while it settles the
    // iteration count; otherwise each call would add another entity to the project.
    static LMXEntity* tiny = [] {
        LMXMesh m;
        m.vertices = {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}};
        m.faces = {{0, 1, 2}};
        m.normals.assign(3, {0, 0, -1});
        return LMXProject::Global().AddEntity(eMainList, &m);
    }();
    LMXCamera::Instance().Reset();
    auto& r = LMXRender::Instance();
    r.BeginDraw();
    // Frame setup and glFinish stay outside the loop, so it times issuing the draws without a wait
    // after each.
    for (auto _ : state) r.DrawEntity(tiny);
    r.EndDraw();
    glFinish();
}

void BM_PerDrawCostBare(benchmark::State& state) {
    Context();
    LMXMesh m;
    m.vertices = {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}};
    m.faces = {{0, 1, 2}};
    GpuMeshBuffer* b = GpuPool::Instance().CreateBuffer(m);
    // Layout, program and uniforms are set once here, leaving only the bind, draw and unbind in
    // the timed loop as the floor to compare with.
    BindMeshAttributes(b->program, *b);
    LMXCamera::Instance().Reset();
    glUseProgram(b->program);
    SetCameraUniforms(b->program, LMXCamera::Instance(), Mat4Identity());
    for (auto _ : state) {
        glBindVertexArray(b->vao);
        glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, nullptr);
        glBindVertexArray(0);
    }
    glFinish();
    GpuPool::Instance().ReleaseBuffer(b);
}

void BM_PairedMesh2MTriangles(benchmark::State& s) { Paired(s, Entities().mesh, false); }
void BM_PairedCloud10MPoints(benchmark::State& s) { Paired(s, Entities().cloud, false); }
// Only this paired run allows the coarse copy.
void BM_PairedCloud10MPointsCoarse(benchmark::State& s) { Paired(s, Entities().cloud, true); }

void BM_MeshFrame2MTriangles(benchmark::State& s) { RendererFrame(s, Entities().mesh, false); }
void BM_MeshFrame2MTrianglesAdaptive(benchmark::State& s) { RendererFrame(s, Entities().mesh, true); }
void BM_MeshBareDraw2MTriangles(benchmark::State& s) { BareFrame(s, Entities().mesh, eSlotMesh); }
void BM_CloudFrame10MPoints(benchmark::State& s) { RendererFrame(s, Entities().cloud, false); }
void BM_CloudFrame10MPointsCoarse(benchmark::State& s) { RendererFrame(s, Entities().cloud, true); }
void BM_CloudBareDraw10MPoints(benchmark::State& s) { BareFrame(s, Entities().cloud, eSlotMesh); }
void BM_CloudBareDrawCoarseCopy(benchmark::State& s) { BareFrame(s, Entities().cloud, eSlotCoarse); }

// Upload of one million vertices: a mesh (positions, normals, faces) into one buffer, and a
// point cloud through the entity (thinning included: slot 0 whole, slot 1 every 6th point).
void BM_UploadMeshBufferPerMillionVertices(benchmark::State& state) {
    Context();
    // 1000 x 1000 vertices make the million that the item count below relies on.
    const LMXMesh field = HeightField(1000);
    GpuMeshBuffer* b = GpuPool::Instance().NewBuffer();
    for (auto _ : state) {
        // The same buffer is refilled on every pass, so creating and releasing it are not timed.
        b->Upload(field);
        glFinish();
    }
    GpuPool::Instance().ReleaseBuffer(b);
    // Turns the timing into a rate of vertices per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1'000'000);
}

void BM_UploadCloudEntityPerMillionVertices(benchmark::State& state) {
    Context();
    // A local entity outside the project, so its data does not join the shared scene.
    LMXEntity e;
    e.mesh.AssignMesh(nullptr);
    LMXMesh cloud = Cloud(1'000'000);
    e.mesh.AssignMesh(&cloud);
    for (auto _ : state) {
        e.UploadMesh(e.mesh);
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1'000'000);
}

// MinTime is in seconds: slow frames need a longer run to gather enough iterations for a steady
// mean.
BENCHMARK(BM_MeshFrame2MTriangles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MeshFrame2MTrianglesAdaptive)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MeshBareDraw2MTriangles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CloudFrame10MPoints)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CloudFrame10MPointsCoarse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CloudBareDraw10MPoints)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CloudBareDrawCoarseCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PairedMesh2MTriangles)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_PairedCloud10MPoints)->Unit(benchmark::kMillisecond)->MinTime(10.0);
BENCHMARK(BM_PairedCloud10MPointsCoarse)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_PerDrawCostRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerDrawCostBare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UploadMeshBufferPerMillionVertices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadCloudEntityPerMillionVertices)->Unit(benchmark::kMillisecond);

}  // namespace
