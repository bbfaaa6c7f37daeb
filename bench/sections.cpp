// Planar sections: a 2-million-triangle mesh and a 10-million-point cloud cut by a plane on the
// processor and with the compute programs (Mesa llvmpipe here, so the GPU figures are a software
// rasteriser's), and the convex hull of a million points.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "analysis/sections.h"
#include "analysis/slicing_gpu.h"
#include "scenes.h"
#include "viewer/gpu_pool.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace {

using namespace LMX;

LMXMesh Cloud(size_t n) {
    LMXMesh m;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    m.vertices.resize(n);
    for (auto& v : m.vertices) v = {u(rng), u(rng), u(rng)};
    return m;
}

// A plane across the middle of both inputs: normal along x through the origin, slightly tilted.
Mat4 CutFrame() {
    const Vec3 n = Normalize(Vec3{1, 0.05f, 0.02f});
    const Vec3 x = Normalize(Cross(Vec3{0, 1, 0}, n)), y = Cross(n, x);
    Mat4 f = Mat4Identity();
    f.m[0] = x.x, f.m[1] = x.y, f.m[2] = x.z;
    f.m[4] = y.x, f.m[5] = y.y, f.m[6] = y.z;
    f.m[8] = n.x, f.m[9] = n.y, f.m[10] = n.z;
    return f;
}

// An entity outside any project holding the mesh; uploaded (with a context made) when asked.
LMXEntity* Prepared(LMXEntity* e, bool upload) {
    if (upload && !e->gpu[eSlotMesh]) {
        kelvane::bench::RendererContext(64, 64);
        e->UploadMesh(e->mesh);
    }
    return e;
}

LMXEntity* EntityOf(const LMXMesh& m) {
    LMXEntity* e = new LMXEntity();
    e->SetMesh(&m);
    return e;
}

LMXEntity* MeshEntity(bool upload) {
    static LMXEntity* e = EntityOf(kelvane::bench::WavyHeightField(1001));  // 2,000,000 triangles
    return Prepared(e, upload);
}

LMXEntity* CloudEntity(bool upload) {
    static LMXEntity* e = EntityOf(Cloud(10'000'000));
    return Prepared(e, upload);
}

void BM_SliceMesh2MTrianglesCpu(benchmark::State& state) {
    LMXEntity* src = MeshEntity(false);
    LMXEntity out;
    const Mat4 f = CutFrame();
    for (auto _ : state) {
        SliceMeshByPlane(&out, f, src, 0);
        benchmark::DoNotOptimize(out.mesh.vertices.data());
    }
    state.counters["points"] = double(out.mesh.vertices.size());
}

void BM_SliceMesh2MTrianglesGpu(benchmark::State& state) {
    LMXEntity* src = MeshEntity(true);
    const Mat4 f = CutFrame();
    std::vector<Vec2> pts;
    for (auto _ : state) {
        pts.clear();
        if (!SliceMeshByPlaneGpu(pts, src, f)) {
            state.SkipWithError("GPU section refused");
            break;
        }
        benchmark::DoNotOptimize(pts.data());
    }
    state.counters["points"] = double(pts.size());
}

void BM_SlicePoints10MCpu(benchmark::State& state) {
    LMXEntity* src = CloudEntity(false);
    LMXEntity out;
    const Mat4 f = CutFrame();
    const float tol = src->mesh.GetDiagonal() * 0.001f;
    for (auto _ : state) {
        out.mesh.vertices.clear();
        SlicePointsByPlane(&out, f, src, tol, 0);
        benchmark::DoNotOptimize(out.mesh.vertices.data());
    }
    state.counters["points"] = double(out.mesh.vertices.size());
}

// Reads what was uploaded: the cloud's GPU copy may be thinned, so "uploaded" says how many
// positions the dispatch covered.
void BM_SlicePoints10MGpu(benchmark::State& state) {
    LMXEntity* src = CloudEntity(true);
    const Mat4 f = CutFrame();
    const float tol = src->mesh.GetDiagonal() * 0.001f;
    std::vector<Vec2> pts;
    for (auto _ : state) {
        pts.clear();
        if (!SlicePointsByPlaneGpu(pts, src, f, tol)) {
            state.SkipWithError("GPU slab refused");
            break;
        }
        benchmark::DoNotOptimize(pts.data());
    }
    state.counters["points"] = double(pts.size());
    state.counters["uploaded"] = double(src->gpu[eSlotMesh] ? src->gpu[eSlotMesh]->vertexCount : 0);
}

void BM_ConvexHull1M(benchmark::State& state) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0, 1);
    std::vector<Vec2> pts(1'000'000);
    for (auto& p : pts) p = {g(rng), g(rng)};
    size_t hull = 0;
    for (auto _ : state) {
        auto h = ConvexHull2D(pts);
        hull = h.size();
        benchmark::DoNotOptimize(h.data());
    }
    state.counters["hull"] = double(hull);
}

BENCHMARK(BM_SliceMesh2MTrianglesCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SliceMesh2MTrianglesGpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SlicePoints10MCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SlicePoints10MGpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvexHull1M)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
