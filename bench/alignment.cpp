// Alignment on part-sized data: a 100 mm L-shaped bracket, scanned with 0.05 mm noise and placed
// 8 degrees and 3 mm off the body. Our ICP (points back-end) and Open3D's point-to-plane ICP run on
// the same points from the same start; both final poses are measured the same way: the worst
// corner error against the true pose (micrometres) and Open3D's inlier RMSE within 1 mm. The whole
// alignment run and a global registration at the run's voxel size are timed on the same data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>

#include "analysis/align_backend.h"
#include "analysis/auto_align.h"
#include "analysis/global_registration.h"
#include "framework/mesh_parallel.h"
#include "analysis/align_test_data.h"

using namespace LMX;
namespace reg = open3d::pipelines::registration;

namespace {

constexpr float kSize = 0.1f;
constexpr float kNoise = 0.00005f;
// Points on the bracket per unit of step^-2 (its area / size^2).
constexpr float kAreaFactor = 2.88f;
// ICP's reach: pairs up to 10 mm apart for both (ours takes 100 x its threshold).
constexpr float kMaxPairDistance = 0.01f;
constexpr double kEvaluationDistance = 0.001;

struct Pair {
    LMXMeshExt body, scan;
    Mat4 start;  // where the scan starts; the identity is its true place
};

const Pair& Data(size_t points) {
    static std::map<size_t, std::unique_ptr<Pair>> cache;
    auto& slot = cache[points];
    if (!slot) {
        slot = std::make_unique<Pair>();
        const float step = kSize * std::sqrt(kAreaFactor / static_cast<float>(points));
        slot->body = test::BracketScan(kSize, step);
        slot->scan = test::BracketScan(kSize, step, kNoise, 0.5f, 3);
        slot->start = test::RigidMotion(8, {1, 2, 3}, {0.003f, -0.002f, 0.001f});
    }
    return *slot;
}

open3d::geometry::PointCloud ToCloud(const LMXMeshExt& mesh, const Mat4& m) {
    open3d::geometry::PointCloud cloud;
    const Mat3 r = Mat4UpperLeft(m);
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const Vec3 p = Mat4TransformPoint(m, mesh.vertices[i]), n = Mat3TransformVector(r, mesh.normals[i]);
        cloud.points_.emplace_back(p.x, p.y, p.z);
        cloud.normals_.emplace_back(n.x, n.y, n.z);
    }
    return cloud;
}

Eigen::Matrix4d ToEigen(const Mat4& m) {
    Eigen::Matrix4d d;
    for (int i = 0; i < 16; ++i) d(i % 4, i / 4) = m[i];
    return d;
}

Mat4 FromEigen(const Eigen::Matrix4d& d) {
    Mat4 m;
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(d(i % 4, i / 4));
    return m;
}

// The same two measures for any final placement of the scan.
void Report(benchmark::State& state, const Pair& data, const Mat4& placed) {
    const auto source = ToCloud(data.scan, placed);
    const auto target = ToCloud(data.body, Mat4Identity());
    const auto eval = reg::EvaluateRegistration(source, target, kEvaluationDistance);
    state.counters["corner_um"] = 1e6 * test::CornerError(placed, Mat4Identity(), kSize);
    state.counters["rmse_um"] = 1e6 * eval.inlier_rmse_;
    state.counters["fitness"] = eval.fitness_;
}

// KELVANE_BENCH_THREADS=n runs our parallel loops on n threads (with OMP_NUM_THREADS=n for
// Open3D, a fair comparison on a busy machine).
const bool kThreadsSet = [] {
    if (const char* n = std::getenv("KELVANE_BENCH_THREADS")) detail::SetThreadCountOverride(std::atoi(n));
    return true;
}();

// Ours: sampling into alignment meshes (trees included) and ICP; icp_ms is the ICP alone.
void BM_IcpOurs(benchmark::State& state) {
    const Pair& data = Data(static_cast<size_t>(state.range(0)));
    auto abi = MakeAlignInterfaceTM();
    AlignMeshABI* fixed = abi->NewMesh();
    AlignMeshABI* moving = abi->NewMesh();
    LMXMeshExt scan = data.scan;
    scan.SetModelMatrix(data.start);
    Mat4 placed;
    for (auto _ : state) {
        abi->BuildMesh(data.body, *fixed, 0.0f);
        abi->BuildMesh(scan, *moving, 0.0f);
        float residual = -1;
        const auto start = std::chrono::steady_clock::now();
        abi->RunICP(residual, *moving, *fixed, kMaxPairDistance / 100);
        state.counters["icp_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        placed = moving->GetMatrix();
        state.counters["residual_um"] = 1e6 * residual;
    }
    Report(state, data, placed);
    abi->DeleteMesh(fixed);
    abi->DeleteMesh(moving);
}
BENCHMARK(BM_IcpOurs)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Open3D: point-to-plane ICP of the same points from the same start.
void BM_IcpOpen3d(benchmark::State& state) {
    const Pair& data = Data(static_cast<size_t>(state.range(0)));
    const auto source = ToCloud(data.scan, Mat4Identity());
    const auto target = ToCloud(data.body, Mat4Identity());
    Mat4 placed;
    for (auto _ : state) {
        const auto result = reg::RegistrationICP(source, target, kMaxPairDistance, ToEigen(data.start),
                                                 reg::TransformationEstimationPointToPlane(),
                                                 reg::ICPConvergenceCriteria(1e-6, 1e-6, 100));
        placed = FromEigen(result.transformation_);
    }
    Report(state, data, placed);
}
BENCHMARK(BM_IcpOpen3d)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The whole run (coarse pass, reference grid, sampling, ICP) on the same scan and body.
void BM_AlignRun(benchmark::State& state) {
    const Pair& data = Data(static_cast<size_t>(state.range(0)));
    LMXMeshExt body = data.body;
    Mat4 placed;
    for (auto _ : state) {
        state.PauseTiming();
        LMXMeshExt scan = data.scan;
        scan.SetModelMatrix(data.start);
        state.ResumeTiming();
        std::vector<AlignStep> results;
        LMXAlignTM().Run(results, {&scan}, {&body}, nullptr);
        placed = scan.GetModelMatrix();
        state.counters["residual_um"] = results.empty() ? -1 : 1e6 * results[0].residual;
    }
    Report(state, data, placed);
}
BENCHMARK(BM_AlignRun)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Global registration as the run calls it: both sets sampled on the coarse cell (ten voxel
// sizes), registered at 2.5 cells, the scan turned 130 degrees (far beyond ICP's reach).
void BM_GlobalRegistration(benchmark::State& state) {
    const Pair& data = Data(static_cast<size_t>(state.range(0)));
    const float voxel = std::max(0.003f * data.scan.GetDiagonal(), data.scan.GetAveragePointDistance(400));
    const float cell = 10 * voxel;
    auto abi = MakeAlignInterfaceTM();
    AlignMeshABI* fixed = abi->NewMesh();
    AlignMeshABI* moving = abi->NewMesh();
    LMXMeshExt scan = data.scan;
    const Mat4 away = test::RigidMotion(130, {1, 1, 0}, {0.02f, 0.0f, 0.01f});
    TransformPointsAndNormals(scan.vertices, scan.normals, away);
    scan.UpdateBoundingBox();
    abi->BuildMesh(data.body, *fixed, cell);
    abi->BuildMesh(scan, *moving, cell);
    SeedGlobalRegistration(1);
    RegistrationCandidate best;
    for (auto _ : state) {
        GlobalRegistration(best, moving->Vertices(), moving->Normals(), fixed->Vertices(), fixed->Normals(),
                           cell * 2.5f);
    }
    Mat4 placed;
    Mat4Multiply(best.transform, placed, away);
    state.counters["success"] = best.success;
    state.counters["attempts"] = static_cast<double>(best.attempts);
    state.counters["points"] = static_cast<double>(moving->VertexCount());
    state.counters["corner_mm"] = 1e3 * test::CornerError(placed, Mat4Identity(), kSize);
    abi->DeleteMesh(fixed);
    abi->DeleteMesh(moving);
}
BENCHMARK(BM_GlobalRegistration)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
