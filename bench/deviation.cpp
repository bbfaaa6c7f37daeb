// Deviation on scan-sized data: 1 million scan points against a reference of 4 million triangles
// (a rippled closed surface with normals), then the statistics; Open3D's nearest-point distance
// (ComputePointCloudDistance over the reference's vertices) and its exact surface distance
// (RaycastingScene::ComputeDistance) on the same data; and the colouring of 10 million values.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include <open3d/geometry/PointCloud.h>
#include <open3d/t/geometry/RaycastingScene.h>

#include "analysis/deviation_scale.h"
#include "analysis/mesh_distances.h"
#include "analysis/triangle_bvh.h"

using namespace LMX;

namespace {

// Times distance and colouring work against data generated in memory. The reference mesh and the
// scan sample one analytic surface and sit in function-local statics, built on first use and then
// shared by the cases that need them. Those cases fetch them before their timing loops, so
// building them is never timed. The project's own distance and colouring cases keep their output
// buffers outside the loop, so later iterations can reuse the memory.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The two waves add at most 4 + 1.5, so the radius stays between 94.5 and 105.5. ph is multiplied
// by whole numbers only, so the radius repeats after a full turn and the seam closes.
float Radius(float th, float ph) { return 100.0f + 4.0f * std::sin(7 * th) * std::cos(5 * ph) + 1.5f * std::sin(23 * ph); }

Vec3 OnSurface(float th, float ph) {
    const float r = Radius(th, ph);
    return {r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)};
}

// 1415 rings x 1415 segments: 2 million vertices, 4 million triangles, with normals.
const LMXMeshExt& Reference() {
    static const LMXMeshExt mesh = [] {
        LMXMeshExt m;
        const int rings = 1415, segments = 1415;
        m.vertices.reserve(size_t(rings + 1) * segments);
        // The rings run to r == rings inclusive, giving both poles a ring (1416 x 1415 = 2,003,640
        // vertices), while the segments stop short of the full turn, which would repeat the first
        // one.
        for (int r = 0; r <= rings; ++r)
            for (int s = 0; s < segments; ++s)
                m.vertices.push_back(OnSurface(float(M_PI) * r / rings, 2 * float(M_PI) * s / segments));
        m.faces.reserve(size_t(rings) * segments * 2);
        for (uint32_t r = 0; r < uint32_t(rings); ++r)
            for (uint32_t s = 0; s < uint32_t(segments); ++s) {
                // The modulo joins the last segment to the first: in ring 0, s = 1414 gives a =
                // 1414 and b = 0. Going from a to the next ring and then to b turns each
                // triangle's front outward, and the second triangle keeps that winding.
                const uint32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
                m.faces.push_back({a, a + segments, b});
                m.faces.push_back({b, a + segments, b + segments});
            }
        m.ComputeNormals();
        m.UpdateBoundingBox();
        return m;
    }();
    return mesh;
}

// One million points on the surface, a little off (0.05) with noise (0.02), in scan-line order.
const LMXMeshExt& Scan() {
    static const LMXMeshExt scan = [] {
        LMXMeshExt m;
        // A fixed seed gives the same scan in every run of a build, so timings can be compared.
        std::mt19937 rng(9);
        std::normal_distribution<float> noise(0.05f, 0.02f);
        std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
        const int lines = 1000, perLine = 1000;
        m.vertices.reserve(size_t(lines) * perLine);
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < perLine; ++i) {
                // The half step and the jitter of at most 0.3 keep th between 0.2 and 999.8
                // thousandths of pi, so no point falls on a pole and neighbouring lines never swap
                // places.
                const float th = float(M_PI) * (l + 0.5f + jitter(rng)) / lines;
                const float ph = 2 * float(M_PI) * (i + jitter(rng)) / perLine;
                const Vec3 p = OnSurface(th, ph);
                // Scaling by 1 + n / length moves the point by n along its ray from the origin: at
                // length 100 and n = 0.05 the factor is 1.0005 and the new length 100.05. The
                // shift is radial, so on a slope the distance to the surface is a little less than
                // n.
                m.vertices.push_back(p * (1.0f + noise(rng) / Length(p)));
            }
        m.UpdateBoundingBox();
        return m;
    }();
    return scan;
}

// Open3D keeps points as doubles, so the floats are widened here, before any timing.
open3d::geometry::PointCloud ToCloud(const std::vector<Vec3>& v) {
    open3d::geometry::PointCloud c;
    c.points_.reserve(v.size());
    for (const Vec3& p : v) c.points_.emplace_back(p.x, p.y, p.z);
    return c;
}

void BM_PointToMeshDistancesAndStats(benchmark::State& state) {
    const LMXMeshExt& ref = Reference();
    const LMXMeshExt& scan = Scan();
    std::vector<float> d;
    LMXMeshExt copy;
    DeviationStats stats;
    for (auto _ : state) {
        ComputePointToMeshDistances(d, copy, ref, scan, 0);
        ComputeDeviationStats(d, stats, kNaN);
        // Passing the address lets stats escape, and the clobber then makes the compiler treat its
        // memory as read, so the computation can't be dropped.
        benchmark::DoNotOptimize(&stats);
        benchmark::ClobberMemory();
    }
    // Both counters come from the last iteration. They show whether the timed work gave a
    // plausible result, as the scan was made about 0.05 off the surface.
    state.counters["mean"] = stats.mean;
    state.counters["used"] = double(stats.count);
}

void BM_TriangleBvhBuild(benchmark::State& state) {
    const LMXMeshExt& ref = Reference();
    for (auto _ : state) {
        // The tree is local to the iteration, so freeing it is timed along with building it.
        TriangleBvh bvh(ref.vertices, ref.faces);
        benchmark::DoNotOptimize(bvh.FaceCount());
    }
}

void BM_PointToMeshDistancesLimited(benchmark::State& state) {
    const LMXMeshExt& ref = Reference();
    const LMXMeshExt& scan = Scan();
    std::vector<float> d;
    LMXMeshExt copy;
    for (auto _ : state) {
        // The scan's offsets scatter by 0.02 around 0.05, so 0.5 leaves a wide margin over them.
        ComputePointToMeshDistances(d, copy, ref, scan, 0.5f);
        benchmark::DoNotOptimize(d.data());
    }
}

void BM_NearestPointDistances(benchmark::State& state) {
    const LMXMeshExt& ref = Reference();
    const LMXMeshExt& scan = Scan();
    std::vector<float> d;
    std::vector<uint32_t> idx;
    for (auto _ : state) {
        NearestPointDistances(d, idx, ref.vertices, scan);
        benchmark::DoNotOptimize(d.data());
    }
}

void BM_Open3D_ComputePointCloudDistance(benchmark::State& state) {
    // The source can't be const, because ComputePointCloudDistance is not a const member. It also
    // builds its search tree over the target on each call, so that is timed too.
    open3d::geometry::PointCloud source = ToCloud(Scan().vertices);
    const open3d::geometry::PointCloud target = ToCloud(Reference().vertices);
    for (auto _ : state) {
        std::vector<double> d = source.ComputePointCloudDistance(target);
        benchmark::DoNotOptimize(d.data());
    }
}

void BM_Open3D_RaycastingSceneDistance(benchmark::State& state) {
    const LMXMeshExt& ref = Reference();
    const LMXMeshExt& scan = Scan();
    std::vector<uint32_t> tri;
    tri.reserve(ref.faces.size() * 3);
    for (const Face& f : ref.faces) tri.insert(tri.end(), f.begin(), f.end());
    // The cast relies on Vec3 being exactly three packed floats; a further member or padding would
    // shift every coordinate after the first point.
    const open3d::core::Tensor vertices(reinterpret_cast<const float*>(ref.vertices.data()),
                                        {int64_t(ref.vertices.size()), 3}, open3d::core::Float32);
    const open3d::core::Tensor triangles(tri.data(), {int64_t(ref.faces.size()), 3}, open3d::core::UInt32);
    const open3d::core::Tensor query(reinterpret_cast<const float*>(scan.vertices.data()),
                                     {int64_t(scan.vertices.size()), 3}, open3d::core::Float32);
    for (auto _ : state) {
        // A new scene each time means that its acceleration structure is built and timed together
        // with the query.
        open3d::t::geometry::RaycastingScene scene;
        scene.AddTriangles(vertices, triangles);
        open3d::core::Tensor d = scene.ComputeDistance(query);
        benchmark::DoNotOptimize(d.GetDataPtr());
    }
}

void BM_ColorizeDeviation10M(benchmark::State& state) {
    std::vector<float> values(10'000'000);
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.0f, 0.1f);
    for (float& v : values) v = g(rng);
    // About one value in a hundred (99,010 in all) becomes NaN, so the path for missing values is
    // timed too.
    for (size_t i = 0; i < values.size(); i += 101) values[i] = kNaN;
    DeviationSettings s;
    // With a spread of 0.1 around zero, about 40% of the values lie below this bound.
    s.NominalMin = -0.025f;
    std::vector<Color4> colours;
    for (auto _ : state) {
        ColorizeDeviation(colours, values, s);
        benchmark::DoNotOptimize(colours.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
}

}  // namespace

// Wall time is reported because the default, the main thread's CPU time, would leave out work done
// on other threads.
BENCHMARK(BM_PointToMeshDistancesAndStats)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TriangleBvhBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointToMeshDistancesLimited)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearestPointDistances)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3D_ComputePointCloudDistance)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3D_RaycastingSceneDistance)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorizeDeviation10M)->Unit(benchmark::kMillisecond)->UseRealTime();
