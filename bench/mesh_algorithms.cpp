// Mesh and point-cloud algorithms on scan-sized data: 5 and 10 million points in scan order, a mesh
// of two million triangles, and the same mesh stored as a triangle soup (six million separate
// corners). Open3D's KD-tree, voxel down-sampling and duplicate-vertex removal run on the same data
// for comparison, like with like. Every case reports the threads it ran on ("threads"; set
// KELVANE_THREADS to fix our count, OMP_NUM_THREADS for Open3D's) and wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include <omp.h>
#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include "framework/components.h"
#include "framework/downsample.h"
#include "framework/kdtree.h"
#include "framework/mesh_parallel.h"
#include "framework/mesh_topology.h"
#include "framework/spatial.h"

using namespace LMX;

namespace {

// Times the LMX mesh and point-cloud algorithms on generated surfaces, with Open3D running on
// converted copies of the same data. Function-local statics hold the data sets, so each is built
// on first use and then shared for the rest of the run. Benchmarks that modify a mesh in place
// therefore take a fresh copy with the clock paused, and those that time queries alone build their
// tree before the loop. Each benchmark finishes by recording counters, among them its thread
// count.
float Height(float x, float y) { return 3.0f * std::sin(x * 0.01f) * std::cos(y * 0.013f) + 0.5f * std::sin(x * 0.1f); }

// The same ThreadCount() sets num_threads for the loop in BM_KdTreeBuildAndMillionQueries, so the
// counter matches the team requested there.
void ReportOurThreads(benchmark::State& state) { state.counters["threads"] = detail::ThreadCount(); }
// The team size OpenMP would use for a parallel region without num_threads, as in the Open3D query
// loop below.
void ReportOpen3DThreads(benchmark::State& state) { state.counters["threads"] = omp_get_max_threads(); }

// A scanned surface: side x side points, 0.1 apart with jitter, rows in scan order, with normals
// and colours.
LMXMeshExt MakeScanCloud(int side) {
    LMXMeshExt m;
    // The fixed seed makes the cloud the same from run to run, so timings and counters can be
    // compared.
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> jitter(-0.02f, 0.02f);
    m.vertices.reserve(size_t(side) * side);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const float x = i * 0.1f + jitter(gen), y = j * 0.1f + jitter(gen);
            // Multiplying by 10 turns the 0.1 spacing into about one unit per point, so the short
            // wave in Height repeats about every 63 points.
            m.vertices.push_back({x, y, Height(x * 10, y * 10) + jitter(gen)});
            // Sideways parts of at most 0.02 against 1 keep these within about 1.6 degrees of
            // vertical; they do not follow the slope of the surface.
            m.normals.push_back(Normalize(Vec3{jitter(gen), jitter(gen), 1}));
            // The casts wrap at 256, so column 300 stores 44. ToOpen3D takes elements 1 to 3 as
            // the colour and skips element 0.
            m.colours.push_back({255, static_cast<uint8_t>(i), static_cast<uint8_t>(j), 128});
        }
    m.UpdateBoundingBox();
    return m;
}

// 5 million points.
const LMXMeshExt& ScanCloud() {
    // 2236 * 2236 = 4,999,696, slightly under 5 million; the strides computed below depend on this
    // exact count.
    static const LMXMeshExt cloud = MakeScanCloud(2236);
    return cloud;
}

// 10 million points, positions only.
const LMXMeshExt& ScanCloud10M() {
    static const LMXMeshExt cloud = [] {
        // 3163 * 3163 = 10,004,569 points.
        LMXMeshExt m = MakeScanCloud(3163);
        m.normals = {};
        m.colours = {};
        return m;
    }();
    return cloud;
}

// A 1001 x 1001 grid surface: 1 million vertices, 2 million triangles.
const LMXMeshExt& GridMesh() {
    static const LMXMeshExt mesh = [] {
        LMXMeshExt m;
        // 1001 points per side make 1000 cells per side, and two triangles per cell give the
        // 2,000,000 faces.
        const uint32_t side = 1001;
        for (uint32_t j = 0; j < side; ++j)
            for (uint32_t i = 0; i < side; ++i) {
                const float x = i * 0.1f, y = j * 0.1f;
                m.vertices.push_back({x, y, Height(x * 10, y * 10)});
            }
        for (uint32_t j = 0; j + 1 < side; ++j)
            for (uint32_t i = 0; i + 1 < side; ++i) {
                // a is the cell's first corner and a + side the point one row on. Cell 0 gives (0,
                // 1, 1002) and (0, 1002, 1001): the two run along their shared diagonal in
                // opposite directions, so their winding agrees.
                const uint32_t a = j * side + i;
                m.faces.push_back({a, a + 1, a + side + 1});
                m.faces.push_back({a, a + side + 1, a + side});
            }
        m.UpdateBoundingBox();
        return m;
    }();
    return mesh;
}

// The grid mesh with every triangle stored with its own three corners, as STL files hold it.
const LMXMeshExt& SoupMesh() {
    static const LMXMeshExt soup = [] {
        const LMXMeshExt& grid = GridMesh();
        LMXMeshExt m;
        m.vertices.reserve(grid.faces.size() * 3);
        for (const Face& f : grid.faces) {
            // Taken before the corners are added, so it is the index of the first one: face k gets
            // vertices 3k, 3k + 1 and 3k + 2. An interior grid vertex belongs to six triangles and
            // is therefore stored six times.
            const uint32_t base = static_cast<uint32_t>(m.vertices.size());
            for (uint32_t c : f) m.vertices.push_back(grid.vertices[c]);
            m.faces.push_back({base, base + 1, base + 2});
        }
        m.UpdateBoundingBox();
        return m;
    }();
    return soup;
}

// Widens the float positions to the doubles Open3D stores. Without attributes the normal and
// colour arrays stay empty, which Open3D treats as a cloud that has none, so its down-sampling
// then averages positions alone. Colours are scaled from 0..255 to 0..1: 128 becomes about 0.502.
std::shared_ptr<open3d::geometry::PointCloud> ToOpen3D(const LMXMeshExt& m, bool attributes) {
    auto pc = std::make_shared<open3d::geometry::PointCloud>();
    for (const Vec3& v : m.vertices) pc->points_.emplace_back(v.x, v.y, v.z);
    if (attributes) {
        for (const Vec3& n : m.normals) pc->normals_.emplace_back(n.x, n.y, n.z);
        for (const Color4& c : m.colours) pc->colors_.emplace_back(c[1] / 255.0, c[2] / 255.0, c[3] / 255.0);
    }
    return pc;
}

// Returns another handle to the one static cloud, not a copy of it, so callers must leave the
// points unchanged.
std::shared_ptr<open3d::geometry::PointCloud> Open3DCloud() {
    static const auto cloud = ToOpen3D(ScanCloud(), false);
    return cloud;
}

std::shared_ptr<open3d::geometry::PointCloud> Open3DCloudAttributes() {
    static const auto cloud = ToOpen3D(ScanCloud(), true);
    return cloud;
}

std::shared_ptr<open3d::geometry::PointCloud> Open3DCloud10M() {
    static const auto cloud = ToOpen3D(ScanCloud10M(), false);
    return cloud;
}

std::shared_ptr<open3d::geometry::TriangleMesh> Open3DSoup() {
    static const auto soup = [] {
        auto tm = std::make_shared<open3d::geometry::TriangleMesh>();
        for (const Vec3& v : SoupMesh().vertices) tm->vertices_.emplace_back(v.x, v.y, v.z);
        // Open3D keeps triangle indices as int; the largest here is 5,999,999, which fits.
        for (const Face& f : SoupMesh().faces)
            tm->triangles_.emplace_back(static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]));
        return tm;
    }();
    return soup;
}

// Both libraries use this cell size. At 0.1 spacing a cell spans about 3.5 points each way, or
// about 12 points where the surface is flat.
constexpr float kVoxel = 0.35f;

void BM_KdTreeBuild(benchmark::State& state) {
    const LMXMeshExt& cloud = ScanCloud();
    for (auto _ : state) {
        // The tree is destroyed at the end of each iteration, so freeing it is part of the
        // measured time.
        PointKdTree tree(cloud);
        benchmark::DoNotOptimize(tree.Size());
    }
    state.SetItemsProcessed(state.iterations() * cloud.vertices.size());
    ReportOurThreads(state);
}

void BM_Open3D_KdTreeBuild(benchmark::State& state) {
    const auto cloud = Open3DCloud();
    for (auto _ : state) {
        open3d::geometry::KDTreeFlann tree(*cloud);
        // Passing the address makes the tree count as used, so its construction cannot be
        // optimised away.
        benchmark::DoNotOptimize(&tree);
    }
    state.SetItemsProcessed(state.iterations() * cloud->points_.size());
    ReportOpen3DThreads(state);
}

constexpr size_t kQueries = 1000000;
constexpr int kQueryK = 10;

// Build over 5 million points, then 1 million 10-nearest queries (every fifth
// point) on all threads.
void BM_KdTreeBuildAndMillionQueries(benchmark::State& state) {
    const LMXMeshExt& cloud = ScanCloud();
    // Integer division: 4,999,696 / 1,000,000 gives 4, so the queries use points 0, 4, 8 up to
    // 3,999,996 and stay inside the cloud.
    const size_t stride = cloud.vertices.size() / kQueries;
    double sum = 0;
    for (auto _ : state) {
        const PointKdTree tree(cloud);
        // The reduction adds the threads' partial sums to the value already in sum, so without
        // this reset the result would grow with the iteration count.
        sum = 0;
#pragma omp parallel for schedule(dynamic, 4096) reduction(+ : sum) num_threads(::LMX::detail::ThreadCount())
        for (size_t q = 0; q < kQueries; ++q) {
            // Declared inside the loop body, so each query has its own buffers and threads share
            // none.
            uint32_t idx[kQueryK];
            float d2[kQueryK];
            const size_t k = tree.Knn(cloud.vertices[q * stride], kQueryK, idx, d2);
            // k is the number of neighbours found; the test keeps k = 0 from reading before the
            // start of d2.
            sum += k ? d2[k - 1] : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    ReportOurThreads(state);
}

void BM_Open3D_KdTreeBuildAndMillionQueries(benchmark::State& state) {
    const auto cloud = Open3DCloud();
    const size_t stride = cloud->points_.size() / kQueries;
    double sum = 0;
    for (auto _ : state) {
        const open3d::geometry::KDTreeFlann tree(*cloud);
        sum = 0;
#pragma omp parallel reduction(+ : sum)
        {
            // Declared inside the parallel region but outside the loop: each thread owns a pair
            // and reuses its memory from query to query.
            std::vector<int> idx;
            std::vector<double> d2;
#pragma omp for schedule(dynamic, 4096)
            for (size_t q = 0; q < kQueries; ++q) {
                const int k = tree.SearchKNN(cloud->points_[q * stride], kQueryK, idx, d2);
                sum += k ? d2[k - 1] : 0;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    ReportOpen3DThreads(state);
}

// The spacing estimate's own work, on a tree built beforehand (BM_KdTreeBuild
// times the build).
void BM_AveragePointSpacing400QueriesOnly(benchmark::State& state) {
    const LMXMeshExt& cloud = ScanCloud();
    const PointKdTree tree(cloud);
    // KnnMeanDistance takes a stride and not a query count, so 400 is converted: 4,999,696 / 400
    // gives 12,499.
    const uint64_t stride = cloud.vertices.size() / 400;
    for (auto _ : state) benchmark::DoNotOptimize(KnnMeanDistance(tree, cloud.vertices, 10, stride));
    ReportOurThreads(state);
}

// What a user's call costs: the build and the 400 queries.
void BM_AveragePointSpacing400WithBuild(benchmark::State& state) {
    const LMXMeshExt& cloud = ScanCloud();
    // Nothing is prepared outside the loop, so the difference from the queries-only case shows
    // what the rest of the call costs.
    for (auto _ : state) benchmark::DoNotOptimize(cloud.GetAveragePointDistance(400));
    ReportOurThreads(state);
}

void BM_KnnMeanDistanceEverySecondPoint(benchmark::State& state) {
    const LMXMeshExt& cloud = ScanCloud();
    const PointKdTree tree(cloud);
    float d = 0;
    // The result is kept in d so that the last value can be reported as the spacing counter.
    for (auto _ : state) benchmark::DoNotOptimize(d = KnnMeanDistance(tree, cloud.vertices, 10, 1));
    state.counters["spacing"] = d;
    state.SetItemsProcessed(state.iterations() * cloud.vertices.size() / 2);
    ReportOurThreads(state);
}

void BM_RadiusNeighboursAllPoints(benchmark::State& state) {
    const LMXMeshExt& cloud = ScanCloud();
    const PointKdTree tree(cloud);
    const size_t n = cloud.vertices.size();
    size_t total = 0;
    for (auto _ : state) {
        // Restarts the count in each iteration, so the average reported below covers one pass over
        // the cloud and not all of them.
        total = 0;
#pragma omp parallel reduction(+ : total)
        {
            std::vector<uint32_t> found;
#pragma omp for schedule(dynamic, 4096)
            for (size_t i = 0; i < n; ++i) {
                // Empties the list but keeps its memory, so a thread stops allocating once the
                // buffer has reached the largest result it meets.
                found.clear();
                // The radius is three point spacings, so on flat ground it covers about pi * 9, or
                // 28 points.
                total += FindRadiusNeighbours(tree, cloud.vertices[i], 0.3f, found);
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["neighbours/point"] = static_cast<double>(total) / n;
    state.SetItemsProcessed(state.iterations() * n);
    ReportOurThreads(state);
}

void BM_MarkPointsWithinRadius(benchmark::State& state) {
    const LMXMeshExt& cloud = ScanCloud();
    const PointKdTree tree(cloud);
    BitMask mask;
    for (auto _ : state) MarkPointsWithinRadius(tree, 0.15f, mask);
    // The mask lives outside the loop, so it can be counted once here, without adding to the
    // measured time.
    state.counters["marked"] = static_cast<double>(mask.Count());
    ReportOurThreads(state);
}

void BM_VoxelDownsample(benchmark::State& state) {
    const bool attributes = state.range(0) != 0;
    size_t kept = 0;
    for (auto _ : state) {
        // VoxelDownsample changes the mesh in place, so each iteration needs an untouched copy;
        // pausing keeps copying 5 million points out of the result.
        state.PauseTiming();
        LMXMeshExt copy;
        // Only the positions are copied, and the other arrays stay empty unless attributes are
        // asked for, so the /0 case measures positions alone.
        copy.vertices = ScanCloud().vertices;
        if (attributes) {
            copy.normals = ScanCloud().normals;
            copy.colours = ScanCloud().colours;
        }
        state.ResumeTiming();
        copy.VoxelDownsample(kVoxel, 0);
        kept = copy.vertices.size();
    }
    state.counters["cells"] = static_cast<double>(kept);
    ReportOurThreads(state);
}

// Open3D on the same points; with /1 it averages normals and colours as ours
// does.
void BM_Open3D_VoxelDownSample(benchmark::State& state) {
    const auto cloud = state.range(0) != 0 ? Open3DCloudAttributes() : Open3DCloud();
    size_t kept = 0;
    // VoxelDownSample returns a new cloud and leaves its input alone, so no paused copy is needed;
    // creating and freeing the result is timed.
    for (auto _ : state) kept = cloud->VoxelDownSample(kVoxel)->points_.size();
    state.counters["cells"] = static_cast<double>(kept);
    ReportOpen3DThreads(state);
}

void BM_VoxelDownsample10M(benchmark::State& state) {
    size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LMXMeshExt copy;
        // Copies just the positions, the only per-point data the 10 million point cloud has.
        copy.vertices = ScanCloud10M().vertices;
        state.ResumeTiming();
        copy.VoxelDownsample(kVoxel, 0);
        kept = copy.vertices.size();
    }
    state.counters["cells"] = static_cast<double>(kept);
    ReportOurThreads(state);
}

void BM_Open3D_VoxelDownSample10M(benchmark::State& state) {
    const auto cloud = Open3DCloud10M();
    size_t kept = 0;
    for (auto _ : state) kept = cloud->VoxelDownSample(kVoxel)->points_.size();
    state.counters["cells"] = static_cast<double>(kept);
    ReportOpen3DThreads(state);
}

void BM_MergeCloseVerticesSoup(benchmark::State& state) {
    size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LMXMeshExt copy = SoupMesh();
        state.ResumeTiming();
        // The tolerance is far below the 0.1 grid spacing, so only copies of the same corner lie
        // within it. The grid has 1001 * 1001 = 1,002,001 distinct vertices to compare the
        // vertices counter with.
        copy.MergeCloseVertices(1e-5f, copy.boxMin, copy.boxMax);
        left = copy.vertices.size();
    }
    state.counters["vertices"] = static_cast<double>(left);
    ReportOurThreads(state);
}

void BM_MergeCloseVerticesScan(benchmark::State& state) {
    size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LMXMeshExt copy;
        copy.vertices = ScanCloud().vertices;
        state.ResumeTiming();
        // Jitter moves a point by at most 0.02 per axis, so grid neighbours stay about 0.06 or
        // more apart and no pair is within 0.05. The box is passed as zeros, since the copy holds
        // positions only and its bounds were not computed.
        copy.MergeCloseVertices(0.05f, {0, 0, 0}, {0, 0, 0});
        left = copy.vertices.size();
    }
    state.counters["vertices"] = static_cast<double>(left);
    ReportOurThreads(state);
}

void BM_Open3D_RemoveDuplicatedVertices(benchmark::State& state) {
    size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Copies the whole mesh by value, because the removal edits it in place and the static
        // soup must stay intact for the next iteration.
        open3d::geometry::TriangleMesh copy = *Open3DSoup();
        state.ResumeTiming();
        // Open3D merges only vertices with exactly equal coordinates; that suffices here, as the
        // soup's corners are unchanged copies of grid vertices.
        copy.RemoveDuplicatedVertices();
        left = copy.vertices_.size();
    }
    state.counters["vertices"] = static_cast<double>(left);
    ReportOpen3DThreads(state);
}

void BM_MeshComponents(benchmark::State& state) {
    const LMXMeshExt& mesh = GridMesh();
    ComponentList c;
    std::vector<float> measures;
    for (auto _ : state) FindMeshComponents(c, measures, mesh.vertices, mesh.faces);
    // The grid is a single connected sheet, so one component is the expected count.
    state.counters["components"] = static_cast<double>(c.size());
    ReportOurThreads(state);
}

void BM_PointComponents(benchmark::State& state) {
    const LMXMeshExt& cloud = ScanCloud();
    ComponentList c;
    std::vector<float> measures;
    // Even with jitter and slope, neighbours along a row or column are less than about 0.23 apart,
    // so a radius of 0.3 links the whole cloud.
    for (auto _ : state) FindPointComponents(c, measures, cloud.vertices, 0.3f);
    state.counters["components"] = static_cast<double>(c.size());
    ReportOurThreads(state);
}

void BM_ComputeVertexNormals(benchmark::State& state) {
    const LMXMeshExt& mesh = GridMesh();
    std::vector<Vec3> normals;
    for (auto _ : state) ComputeVertexNormals(normals, mesh.vertices, mesh.faces);
    // The rate counts faces, two million per iteration, and not the one million vertices that
    // receive normals.
    state.SetItemsProcessed(state.iterations() * mesh.faces.size());
    ReportOurThreads(state);
}

}  // namespace

// UseRealTime bases the results on wall time; the default, CPU time of the main thread, would miss
// work done on other threads.
BENCHMARK(BM_KdTreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3D_KdTreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KdTreeBuildAndMillionQueries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3D_KdTreeBuildAndMillionQueries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AveragePointSpacing400QueriesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AveragePointSpacing400WithBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KnnMeanDistanceEverySecondPoint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RadiusNeighboursAllPoints)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarkPointsWithinRadius)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arg(0) runs on positions alone and Arg(1) adds normals and colours; the Open3D case below takes
// the same two values, so the pairs compare directly.
BENCHMARK(BM_VoxelDownsample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3D_VoxelDownSample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoxelDownsample10M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3D_VoxelDownSample10M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeCloseVerticesSoup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3D_RemoveDuplicatedVertices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeCloseVerticesScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshComponents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointComponents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeVertexNormals)->Unit(benchmark::kMillisecond)->UseRealTime();
