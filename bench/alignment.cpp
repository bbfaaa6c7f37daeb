// Alignment on part-sized data, ours beside Open3D on the same points.
//
// ICP: a 100 mm L-shaped bracket, scanned with 0.05 mm noise and placed 8 degrees and 3 mm off the
// body. Our ICP (through the points back-end, as the alignment run calls it) and Open3D's
// point-to-plane ICP run from the same start with the same largest pair distance; both report their
// time and iterations, and both final poses are measured the same way: the worst corner error
// against the true pose (micrometres) and Open3D's inlier RMSE within 1 mm. The whole alignment run
// is timed on the same data.
//
// Global registration: a block and a bracket, scanned with noise on a shifted grid, are turned by
// 20 seeded random rigid motions of 90 to 180 degrees; a third set scans 70 % of the bracket with
// twice the noise. Ours (voxel size chosen by the call) and Open3D's documented pipeline (voxel
// down-sampling at diagonal / 50, normals, FPFH, RANSAC on feature matches) register each turned
// scan on the body; a pose is found when ICP from it reaches the truth (the block's turns onto
// itself count as found). Counters: found, wrong poses reported as successes (ours only: Open3D's
// pipeline has no success flag) and time per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/align_backend.h"
#include "analysis/auto_align.h"
#include "analysis/global_registration.h"
#include "framework/mesh_parallel.h"
#include "analysis/align_test_data.h"

// Open3D defines LogError as a macro: our log (through the headers above) comes first.
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/CorrespondenceChecker.h>
#include <open3d/pipelines/registration/Feature.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#include <open3d/utility/Random.h>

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
        state.counters["iterations"] = abi->lastIterations;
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
    const auto run = [&](int iterations) {
        return reg::RegistrationICP(source, target, kMaxPairDistance, ToEigen(data.start),
                                    reg::TransformationEstimationPointToPlane(),
                                    reg::ICPConvergenceCriteria(1e-6, 1e-6, iterations));
    };
    constexpr int kMaxIterations = 100;
    Eigen::Matrix4d final;
    for (auto _ : state) final = run(kMaxIterations).transformation_;
    // Open3D does not report its iterations: the fewest that give the same pose (a run stops at
    // convergence, so a longer limit changes nothing).
    int lo = 1, hi = kMaxIterations;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if ((run(mid).transformation_ - final).cwiseAbs().maxCoeff() < 1e-12) hi = mid;
        else lo = mid + 1;
    }
    state.counters["iterations"] = lo;
    Report(state, data, FromEigen(final));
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

// ---- The whole command on a 1 M-point scan ----
//
// What Align to Solids runs: a body as a CAD tessellation gives it (a box of 200 x 140 x 80 mm with
// a 20 mm cube boss off the centre of its top, two triangles per face) and a scan of its outside
// with 1 M points and 0.05 mm noise, either 8 degrees and 3 mm off (ICP's reach) or turned 135
// degrees in the scanner's frame. Counters: accepted, the worst corner error against the truth
// (micrometres), the reported RMS (micrometres) and the time. Open3D's documented pipeline on the
// same points beside it: voxel down-sampling at diagonal / 50, normals, FPFH and RANSAC on feature
// matches for the rough pose, then point-to-plane ICP of the whole scan on the body's points
// sampled as densely.
//
// Measured on 8 cores of a busy machine (load about 12), two runs each:
//   before (ICP from the scan's pose, accepted at once when it fit; no fine pass for it):
//     near 197 ms, corner 0.85 um; turned 130 ms, accepted 215 mm off (the boss elsewhere),
//     reported RMS 78 um;
//   after (ICP from every start, the global registration's and the turned poses judged on the
//   scan's points, the fine pass): near 0.98 to 1.2 s, corner 0.57 um; turned 0.67 to 0.82 s,
//   corner 0.78 um, reported RMS 49.8 um (the noise is 50 um);
//   Open3D's pipeline: near 4610 ms, corner 0.62 um; turned 4534 ms, corner 0.61 um.
//   with the matching seeded from the data on one thread, every ICP pose judged on the scan's
//   points, turned starts moved onto the region they face and the limits from the measured noise
//   (one run of two iterations, a busy machine): near 1.88 s, corner 0.52 um, RMS 49.8 um; turned
//   1.50 s, corner 0.41 um, RMS 49.8 um; Open3D's pipeline in the same run: near 2.93 s (its
//   RANSAC unseeded across threads: 215 mm off), turned 1.77 s, corner 0.61 um.
//   with every pose judged within the scan's own noise (coarse cells for matching only), noise
//   measured per scan, ICP's pairs cut by the median of pairs facing the same way (one run of two
//   iterations, load about 8): near 3.09 s, corner 0.52 um, RMS 49.8 um; turned 2.43 s, corner
//   0.41 um, RMS 49.8 um; Open3D's pipeline in the same run: near 3.70 s, corner 0.67 um; turned
//   4.34 s, corner 0.61 um.
//   with every pose of the fine pass converged on the body's faces (point-to-plane on the closest
//   points of its triangles), the pose answered converged on every point of the scan, the user's
//   placement so converged a candidate, and the noise read on each neighbourhood's own surface
//   and poses converged within the band they are judged by, to a hundredth of the residual limit
//   (one run of two iterations, load about 2, the machine slower than in the runs above): near
//   2.41 s, corner 0.37 um, RMS 49.8 um; turned 1.92 s, corner 0.37 um, RMS 49.8 um; Open3D's
//   pipeline in the same run: near 3.01 s, corner 0.67 um; turned 2.65 s, corner 0.61 um.
//   with whether a pose leaves points off judged by the scan's noise and count, the poses the
//   body's near-symmetries make of the best converged and compared, and the convergence taking
//   the rest of a run of shrinking steps at once (one run of two iterations, a quiet machine):
//   near 1.36 s, corner 0.37 um, RMS 49.8 um; turned 1.14 s, corner 0.37 um, RMS 49.8 um;
//   Open3D's pipeline in the same run: near 1.90 s, corner 0.62 um; turned 1.77 s, corner 0.61 um.
//   with one comparison of poses (strays decide nothing), the round axes searched all the way
//   round from the best pose and from the flip of their ends, each scan matched on its own cells,
//   and a refused scan (the near one shrunk to 0.12) beside the accepted ones (one run of two
//   iterations, load 5 to 11 on 8 cores, so 2 threads each: KELVANE_BENCH_THREADS=2
//   OMP_NUM_THREADS=2): near 2.46 s, corner 0.37 um, RMS 49.8 um; turned 2.06 s, corner 0.37 um,
//   RMS 49.8 um; refused 13.7 s (the global registration of a scan eight times smaller than the
//   reference matches its features against 70 times as many cells, three times, and the fine
//   pass searches again); Open3D's pipeline in the same run: near 5.44 s, corner 0.62 um; turned
//   5.33 s, corner 0.61 um. On all 8 threads of that busy machine: ours near 3.60 s, turned 3.49
//   s, refused 13.3 s (the code before these changes: 3.66, 4.07 and 12.2 s); Open3D's near 2.35
//   s, turned 2.11 s.
//   with the feature matches found once for the three RANSAC attempts (on the run's threads)
//   instead of once per attempt, the same poses to the bit (2 threads each, load 27 to 30 on 8
//   cores): near 1.99 s, turned 1.87 s, refused 11.3 s (before, in the same session: 2.08, 2.03
//   and 12.4 s); Open3D's pipeline near 3.96 s, turned 4.80 s. Where the refusal's time goes
//   (timed per phase, same load): the global registration 5.4 to 6.5 s once per run (its poses
//   serve the later cycles and the fine pass), of which the FPFH features of the 107k reference
//   cells at the small scan's voxel size 3.3 to 4.4 s (two radius searches per cell), the
//   feature tree and matches 0.9 s, each attempt 0.2 s; the fine pass 4 to 5 s, of which six ICP
//   runs from the turned and principal starts 3.5 s (0.35 to 0.7 s each on the 1 M points); the
//   coarse pass's second, identical cycle 0.4 to 0.6 s. The accepted scans spend 0.2 s at most
//   in the global registration (at a whole scan's voxel size the reference has about 70 times
//   fewer cells) and run neither the turned starts' ICP nor a second cycle.
//   with a scan the fine pass refused not searched again on the same reference from the same pose
//   (the shrunk copy of "near and refused" was queued again in each of the fine pass's three
//   cycles after the near scan joined the reference, each search on its own fine cells 3.5 to 7 s:
//   on 8 threads at load 3 to 6 the two scans took 21.2 s, against near 1.99 s and refused 6.08 s
//   alone), each pass's reference built on the cells of the scan it begins with, and the moving
//   mesh's box taken once per search of turned poses (it was taken at every comparison of two
//   starts: 2.3 s on the 1 M points of the copy's fine pass); the same poses, records and
//   figures. Before and after in one session, 2 threads each (KELVANE_BENCH_THREADS=2
//   OMP_NUM_THREADS=2), load 5 to 10 on 8 cores: near 2.20 and 3.36 s, turned 1.82 and 2.22 s,
//   refused 11.9 and 13.2 s, near and refused 16.6 and 8.0 s; a second pair, interleaved, load 11
//   to 27: near 2.68 and 2.94 s, refused 13.0 and 12.8 s. On 8 threads at load 37 to 52 after:
//   near 4.80 s, turned 5.39 s, refused 15.8 s, near and refused 13.3 s (before, right after it:
//   32.1 s). The two scans now take
//   less than the two alone: the copy's global registration runs on the reference around the
//   accepted scan, not on the whole of it. Where a refusal alone goes (timed per phase on 8
//   threads, load 25 to 45): the global registration on the whole reference at the small scan's
//   cells 3.4 s; the coarse pass's second cycle, the same search again, 0.6 to 0.8 s; the fine
//   pass 4.5 to 5 s: its reference 0.3 s, the alignment meshes 1 s (the scan's 1 M points at its
//   own spacing), six ICP runs from the turned and principal starts 2.4 s, the answer's
//   convergence and comparisons 0.4 s.
//   with the coarse pass's second cycle told the first's record as well (the same reference, the
//   same pose: the 0.6 to 0.8 s of that search again are gone from every refusal).
//   with a near-symmetric turn that neither the answer nor the turn lays half the points on
//   compared as it stands (converged on every point only should it win), on 8 threads of a quiet
//   machine (load 1 to 2): near 1.85 s, turned 1.26 s, refused 5.56 s (5.98 s before, in the same
//   session), near and refused 4.71 s; the same poses and figures.
//   with a scan the coarse pass finds nowhere near the part refused there, told where it stood
//   (AlignEngine::FoundNowhere), on 8 threads at load 5 to 7, one run of two iterations: near 2.34
//   s, turned 3.95 s, refused 5.86 s, near and refused 10.1 s (before, just ahead: 2.81, 3.82, 12.1
//   and 9.95 s); the same poses, the refusal's RMS now where the scan stood (36.3 mm, not 6.31 mm).
constexpr float kCommandSize = 0.2f;
constexpr size_t kCommandPoints = 1000000;

struct CommandData {
    std::vector<test::Block> blocks;
    LMXMeshExt body, bodyPoints, scan;  // the scan in its true place
};

const CommandData& Command() {
    static std::unique_ptr<CommandData> data;
    if (!data) {
        data = std::make_unique<CommandData>();
        data->blocks = test::BossBlocks(kCommandSize);
        data->body = test::BlocksBody(data->blocks);
        // About 2.8 size^2 of surface.
        const float step = kCommandSize * std::sqrt(2.8f / static_cast<float>(kCommandPoints));
        data->scan = test::BlocksScan(data->blocks, kCommandSize, step, kNoise, 0.5f, 3, true);
        data->bodyPoints = test::BlocksScan(data->blocks, kCommandSize, step, 0.0f, 0.0f, 4, true);
    }
    return *data;
}

// 0: near (8 degrees, 3 mm); 1: turned 135 degrees in the scanner's frame; 2: the near scan
// shrunk to 0.12 (read with the wrong File Units, yet within the sizes the run takes), which fits
// nowhere and is refused; 3: both in one run (the near scan, then the shrunk copy), as one command
// with two scans selected.
Mat4 CommandStart(int which) {
    return which == 1 ? test::RigidMotion(135, {1, -2, 0.5f}, {0.05f, 0.1f, -0.03f})
                      : test::RigidMotion(8, {1, 2, 3}, {0.003f, -0.002f, 0.001f});
}
constexpr float kRefusedScale = 0.12f;
const char* CommandLabel(int which) {
    return which == 0 ? "near" : which == 1 ? "turned" : which == 2 ? "refused" : "near and refused";
}

void BM_AlignCommand(benchmark::State& state) {
    const CommandData& data = Command();
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(CommandLabel(which));
    LMXMeshExt body = data.body;
    Mat4 placed;
    bool accepted = false;
    float residual = -1;
    for (auto _ : state) {
        state.PauseTiming();
        LMXMeshExt scan = data.scan, shrunk = data.scan;
        // The scanner's frame: the points moved, the model matrix the identity.
        for (Vec3& v : shrunk.vertices) v = v * kRefusedScale;
        if (which == 2) std::swap(scan, shrunk);
        for (LMXMeshExt* m : {&scan, &shrunk}) {
            TransformPointsAndNormals(m->vertices, m->normals, CommandStart(which == 3 ? 0 : which));
            m->UpdateBoundingBox();
        }
        std::vector<LMXMeshExt*> moving{&scan};
        if (which == 3) moving.push_back(&shrunk);
        state.ResumeTiming();
        std::vector<AlignStep> results;
        LMXAlignTM().Run(results, moving, {&body}, nullptr);
        Mat4Multiply(scan.GetModelMatrix(), placed, CommandStart(which == 3 ? 0 : which));
        accepted = !results.empty() && results[0].accepted;
        residual = results.empty() ? -1.0f : results[0].residual;
    }
    state.counters["accepted"] = accepted;
    state.counters["corner_um"] = 1e6 * test::CornerError(placed, Mat4Identity(), kCommandSize);
    state.counters["residual_um"] = 1e6 * residual;
    state.counters["scan_points"] = static_cast<double>(data.scan.vertices.size());
}
BENCHMARK(BM_AlignCommand)->DenseRange(0, 3)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A round part beside a keyed one ----
//
// What Align to Solids runs on a part round about an axis, whose turns about that axis are searched
// all the way round, beside one whose keys tell its turn: a cone 60 mm across and 40 mm high, a
// plain cylinder 60 mm across and 20 mm high, and a hub of that size with three 3 x 3 x 4 mm keys on its top (at 0, 100 and 230
// degrees), each scanned whole with about 40,000 points and 0.1 mm noise, started far off (turned
// 135 degrees about a tilted axis and moved 20 mm), against bodies tessellated as the host gives
// them and judged within the chord tolerance the command sets (0.5 % of the scan's diagonal).
// Counters: accepted, the farthest a point ends from its place (micrometres), the reported RMS
// (micrometres) and the time.
//
// Measured on 8 cores of a shared machine, one iteration each:
//   with every start of the turns about a round axis converged on all the points and refined by
//   ICP (load about 5): cylinder 1.53 s, keyed hub 1.09 s, cone 18.1 s (the cone's flip, end for
//   end, laid a point or two on the part at every turn: 27 starts, each 0.6 s, 64 % of the run in
//   ICP's nearest-point searches);
//   with each start first converged on a few hundred points and judged on a sample beside the best
//   pose (load about 5): cylinder 1.71 s, keyed hub 1.04 s, cone 2.20 s; the same answers (load
//   about 20: 3.71, 2.21 and 3.95 s).
constexpr size_t kRoundPoints = 40000;

struct RoundData {
    LMXMeshExt body, scan;
    float tolerance = 0;
};

const RoundData& Round(int which) {
    static std::unique_ptr<RoundData> data[3];
    auto& slot = data[which];
    if (!slot) {
        slot = std::make_unique<RoundData>();
        const float mm = 0.001f;
        if (which == 2) {
            const test::Cone cone{{0, 0, -20 * mm}, 30 * mm, 40 * mm};
            // Its side pi r s and its base pi r^2.
            const float area = static_cast<float>(M_PI) * 30 * (30 + std::hypot(30.0f, 40.0f)) * mm * mm;
            slot->scan = test::ConeScan(cone, std::sqrt(area / static_cast<float>(kRoundPoints)), 0.1f * mm, 5);
            const float diagonal = slot->scan.GetDiagonal();
            slot->body = test::ConeBody(cone, 0.0005f * diagonal);
            slot->tolerance = 0.005f * diagonal;
            return *slot;
        }
        const std::vector<test::Round> rounds = test::KeyedHubRounds(mm);
        const std::vector<test::Block> keys = which ? test::HubKeys(mm, {0, 100, 230}) : std::vector<test::Block>{};
        // The cylinder's surface is 2 pi r (r + h): points step^2 apart cover it.
        const float area = 2 * static_cast<float>(M_PI) * 30 * (30 + 20) * mm * mm;
        const float step = std::sqrt(area / static_cast<float>(kRoundPoints));
        slot->scan = test::RoundsAndBlocksScan(rounds, keys, step, 0.1f * mm, 5);
        const float diagonal = slot->scan.GetDiagonal();
        std::vector<LMXMeshExt> parts{test::RoundsBody(rounds, 0.0005f * diagonal)};
        if (!keys.empty()) parts.push_back(test::BlocksBody(keys));
        slot->body = test::JoinedBodies(parts);
        slot->tolerance = 0.005f * diagonal;
    }
    return *slot;
}

void BM_AlignRoundPart(benchmark::State& state) {
    const RoundData& data = Round(static_cast<int>(state.range(0)));
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(which == 1 ? "keyed hub" : which == 2 ? "cone" : "plain cylinder");
    const Mat4 away = test::RigidMotion(135, {1, -2, 0.5f}, {0.02f, -0.01f, 0.015f});
    LMXMeshExt body = data.body;
    Mat4 placed;
    bool accepted = false;
    float residual = -1;
    for (auto _ : state) {
        state.PauseTiming();
        LMXMeshExt scan = data.scan;
        scan.SetModelMatrix(away);
        state.ResumeTiming();
        std::vector<AlignStep> results;
        LMXAlignTM().Run(results, {&scan}, {&body}, nullptr, data.tolerance);
        placed = scan.GetModelMatrix();
        accepted = !results.empty() && results[0].accepted;
        residual = results.empty() ? -1.0f : results[0].residual;
    }
    float farthest = 0;
    if (which == 1) {
        farthest = test::PointsError(data.scan.vertices, placed, Mat4Identity());
    } else {
        // The cylinder lies on itself turned about its axis or upside down, the cone turned about
        // its axis: how far each point ends from the axis and along it from where it belongs.
        for (const Vec3& v : data.scan.vertices) {
            const Vec3 p = Mat4TransformPoint(placed, v);
            const float radial = std::fabs(std::hypot(p.x, p.y) - std::hypot(v.x, v.y));
            const float along = which == 0 ? std::fabs(std::fabs(p.z) - std::fabs(v.z)) : std::fabs(p.z - v.z);
            farthest = std::max(farthest, std::max(radial, along));
        }
    }
    state.counters["accepted"] = accepted;
    state.counters["farthest_um"] = 1e6 * farthest;
    state.counters["residual_um"] = 1e6 * residual;
    state.counters["scan_points"] = static_cast<double>(data.scan.vertices.size());
}
BENCHMARK(BM_AlignRoundPart)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open3D's documented preparation: voxel = diagonal / 50; normals 2 v (30), FPFH 5 v (100).
constexpr double kOpen3dDiagonalDivisor = 50.0;

std::shared_ptr<open3d::geometry::PointCloud> Open3dPrepare(const open3d::geometry::PointCloud& cloud, double voxel,
                                                           std::shared_ptr<reg::Feature>& features) {
    auto down = cloud.VoxelDownSample(voxel);
    down->EstimateNormals(open3d::geometry::KDTreeSearchParamHybrid(2 * voxel, 30));
    features = reg::ComputeFPFHFeature(*down, open3d::geometry::KDTreeSearchParamHybrid(5 * voxel, 100));
    return down;
}

void BM_AlignCommandOpen3d(benchmark::State& state) {
    const CommandData& data = Command();
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(which == 0 ? "near" : "turned");
    const auto source = ToCloud(data.scan, CommandStart(which));
    const auto target = ToCloud(data.bodyPoints, Mat4Identity());
    Mat4 placed;
    for (auto _ : state) {
        open3d::utility::random::Seed(1);
        const double voxel = data.scan.GetDiagonal() / kOpen3dDiagonalDivisor;
        std::shared_ptr<reg::Feature> sourceFeatures, targetFeatures;
        const auto sourceDown = Open3dPrepare(source, voxel, sourceFeatures);
        const auto targetDown = Open3dPrepare(target, voxel, targetFeatures);
        const reg::CorrespondenceCheckerBasedOnEdgeLength edge(0.9);
        const reg::CorrespondenceCheckerBasedOnDistance distance(1.5 * voxel);
        const auto rough = reg::RegistrationRANSACBasedOnFeatureMatching(
            *sourceDown, *targetDown, *sourceFeatures, *targetFeatures, false, 1.5 * voxel,
            reg::TransformationEstimationPointToPoint(false), 3, {edge, distance},
            reg::RANSACConvergenceCriteria(100000, 0.999));
        const auto fine = reg::RegistrationICP(source, target, 0.4 * voxel, rough.transformation_,
                                               reg::TransformationEstimationPointToPlane(),
                                               reg::ICPConvergenceCriteria(1e-6, 1e-6, 60));
        Mat4Multiply(FromEigen(fine.transformation_), placed, CommandStart(which));
    }
    state.counters["corner_um"] = 1e6 * test::CornerError(placed, Mat4Identity(), kCommandSize);
}
BENCHMARK(BM_AlignCommandOpen3d)->DenseRange(0, 1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Global registration: success rates on turned scans ----

constexpr int kTurns = 20;
constexpr float kShapeSize = 0.2f;
constexpr float kBodyStep = 0.004f, kScanStep = 0.0035f, kScanNoise = 0.0003f;
// Open3D's documented pipeline (Open3dPrepare), then RANSAC on feature matches without the mutual
// filter, pairs within 1.5 v, edge length (0.9) and distance (1.5 v) checkers, at most 100000
// iterations at confidence 0.999.

struct Turned {
    LMXMeshExt scan;  // the scan moved by `away`
    Mat4 away;
};

struct Shape {
    const char* name;
    LMXMeshExt body;
    std::vector<Turned> turns;
    std::vector<Mat4> symmetries;  // rotations that map the body onto itself
};

void KeepBelowX(LMXMeshExt& scan, float x) {
    size_t kept = 0;
    for (size_t i = 0; i < scan.vertices.size(); ++i)
        if (scan.vertices[i].x < x) {
            scan.vertices[kept] = scan.vertices[i];
            scan.normals[kept++] = scan.normals[i];
        }
    scan.vertices.resize(kept);
    scan.normals.resize(kept);
}

Mat4 Rotation180(Vec3 axis) { return test::RigidMotion(180, axis, {0, 0, 0}); }

// 0: a block; 1: a bracket; 2: a bracket scanned in part (70 %) with twice the noise.
const Shape& Shapes(int which) {
    static std::unique_ptr<Shape> shapes[3];
    auto& slot = shapes[which];
    if (!slot) {
        slot = std::make_unique<Shape>();
        const bool block = which == 0, partial = which == 2;
        slot->name = block ? "block" : partial ? "partial bracket" : "bracket";
        slot->body = block ? test::BoxScan(kShapeSize, kBodyStep) : test::BracketScan(kShapeSize, kBodyStep);
        slot->symmetries = {Mat4Identity()};
        if (block)
            for (Vec3 axis : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) slot->symmetries.push_back(Rotation180(axis));
        std::mt19937 gen(11 + which);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), angle(90.0f, 180.0f);
        for (int t = 0; t < kTurns; ++t) {
            Turned turned;
            Vec3 axis{unit(gen), unit(gen), unit(gen)};
            if (Length(axis) < 1e-3f) axis = {0, 0, 1};
            const float degrees = angle(gen);
            const Vec3 offset{kShapeSize * unit(gen), kShapeSize * unit(gen), kShapeSize * unit(gen)};
            turned.away = test::RigidMotion(degrees, axis, offset);
            const float noise = partial ? 2 * kScanNoise : kScanNoise;
            turned.scan = block ? test::BoxScan(kShapeSize, kScanStep, noise, 0.5f, 100 + t)
                                : test::BracketScan(kShapeSize, kScanStep, noise, 0.5f, 100 + t);
            if (partial) KeepBelowX(turned.scan, 0.2f * kShapeSize);
            TransformPointsAndNormals(turned.scan.vertices, turned.scan.normals, turned.away);
            turned.scan.UpdateBoundingBox();
            slot->turns.push_back(std::move(turned));
        }
    }
    return *slot;
}

// Whether a pose (scan -> body) is found: Open3D's point-to-plane ICP, pairing up to 10 % of the
// size, takes it to within 1 % of the size of the truth at every corner (up to the body's own
// symmetries). A rough pose within ICP's reach counts; one beyond it does not.
constexpr double kRefineDistance = 0.1 * kShapeSize;
constexpr float kRefinedShare = 0.01f;

bool Found(const Shape& shape, const Turned& turned, const Mat4& transform) {
    const auto source = ToCloud(turned.scan, Mat4Identity());
    const auto target = ToCloud(shape.body, Mat4Identity());
    const auto refined = reg::RegistrationICP(source, target, kRefineDistance, ToEigen(transform),
                                              reg::TransformationEstimationPointToPlane(),
                                              reg::ICPConvergenceCriteria(1e-6, 1e-6, 60));
    Mat4 placed;
    Mat4Multiply(FromEigen(refined.transformation_), placed, turned.away);
    float error = std::numeric_limits<float>::infinity();
    for (const Mat4& s : shape.symmetries) error = std::min(error, test::CornerError(placed, s, kShapeSize));
    return error < kRefinedShare * kShapeSize;
}

double Milliseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_GlobalRegistrationOurs(benchmark::State& state) {
    const Shape& shape = Shapes(static_cast<int>(state.range(0)));
    state.SetLabel(shape.name);
    int found = 0, successes = 0, wrong = 0;  // found and reported; reported; reported but wrong
    double ms = 0;
    for (auto _ : state) {
        found = successes = wrong = 0;
        ms = 0;
        for (const Turned& turned : shape.turns) {
            RegistrationCandidate best;
            const auto start = std::chrono::steady_clock::now();
            const bool success = GlobalRegistration(best, turned.scan.vertices, turned.scan.normals,
                                                    shape.body.vertices, shape.body.normals,
                                                    std::numeric_limits<float>::quiet_NaN());
            ms += Milliseconds(start);
            const bool right = Found(shape, turned, best.transform);
            found += success && right;  // a right pose reported as a failure is not used
            successes += success;
            wrong += success && !right;
        }
    }
    state.counters["found"] = found;
    state.counters["successes"] = successes;
    state.counters["wrong_successes"] = wrong;
    state.counters["ms_per_call"] = ms / kTurns;
    state.counters["scan_points"] = static_cast<double>(shape.turns[0].scan.vertices.size());
}
BENCHMARK(BM_GlobalRegistrationOurs)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlobalRegistrationOpen3d(benchmark::State& state) {
    const Shape& shape = Shapes(static_cast<int>(state.range(0)));
    state.SetLabel(shape.name);
    int found = 0;
    double ms = 0;
    for (auto _ : state) {
        found = 0;
        ms = 0;
        open3d::utility::random::Seed(1);
        for (const Turned& turned : shape.turns) {
            const auto start = std::chrono::steady_clock::now();
            const double voxel = turned.scan.GetDiagonal() / kOpen3dDiagonalDivisor;
            std::shared_ptr<reg::Feature> sourceFeatures, targetFeatures;
            const auto source = Open3dPrepare(ToCloud(turned.scan, Mat4Identity()), voxel, sourceFeatures);
            const auto target = Open3dPrepare(ToCloud(shape.body, Mat4Identity()), voxel, targetFeatures);
            const reg::CorrespondenceCheckerBasedOnEdgeLength edge(0.9);
            const reg::CorrespondenceCheckerBasedOnDistance distance(1.5 * voxel);
            const auto result = reg::RegistrationRANSACBasedOnFeatureMatching(
                *source, *target, *sourceFeatures, *targetFeatures, false, 1.5 * voxel,
                reg::TransformationEstimationPointToPoint(false), 3, {edge, distance},
                reg::RANSACConvergenceCriteria(100000, 0.999));
            ms += Milliseconds(start);
            found += Found(shape, turned, FromEigen(result.transformation_));
        }
    }
    state.counters["found"] = found;
    state.counters["ms_per_call"] = ms / kTurns;
}
BENCHMARK(BM_GlobalRegistrationOpen3d)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- What a refusal costs beside an accept ----
//
// Align to Solids on a flange (a disk 80 mm across with a hub and a 1.5 x 1.5 x 2 mm key) scanned
// whole, 0.6 mm apart with 0.02 mm noise (about 38,000 points), started 5 degrees and 2 mm off:
// accepted; the same scan shrunk to a tenth (read with the wrong File Units, yet within the sizes
// the run takes) fits nowhere and is refused. Each is run as the command runs it alone: the body
// tessellated, and judged, within 0.5 % of that scan's diagonal. A refusal is to take no more than
// 1.5 times an accept. Counters: accept_ms and refusal_ms (the least of the iterations: the run
// least disturbed by the machine's load), their ratio, whether each ended as it should, the
// farthest a point of the accepted scan ends from its place (micrometres), and what the refusal
// tells: the RMS of its points (micrometres) and their share within the band.
//
// Where the time goes now (8 cores of a shared machine, three iterations each, before and after
// interleaved in one session). The refused scan's coarse pass (the global registration on the
// whole part at the small scan's cells, ICP from the scan's pose and two global poses) ends every
// ICP run about 31 times above its limit and leaves where the scan stands no point within the
// band: it is found nowhere near the part and refused there (AlignEngine::FoundNowhere), told
// where it stood (RMS 2.90 mm, none within the band); the fine pass (its reference at the small
// scan's 1.37 M cells, nine ICP runs, three rounds of the answer against its near-symmetric turns:
// 7.7 to 9.2 s of a refusal under load last round, telling a pose at RMS 1.12 mm with 8 % of the
// points within the band) no longer runs for it. On 8 threads at load 3 to 6: accept 2.98 and
// 3.03 s, refusal 1.55 and 1.60 s (ratio 0.51 and 0.54; before, in turn: accept 2.94 and 2.98 s,
// refusal 9.31 and 9.39 s, 3.2 times). On one thread (KELVANE_BENCH_THREADS=1 OMP_NUM_THREADS=1,
// load 6): accept 2.56 s, refusal 2.11 s (0.82 times; before 2.32 and 11.3 s, 4.9 times). The
// accept is unchanged.
constexpr float kRefusalScale = 0.1f;

struct RefusalData {
    LMXMeshExt scan, shrunk, body, shrunkBody;
    Mat4 truth;  // where the scan belongs
    float tolerance = 0, shrunkTolerance = 0;
};

const RefusalData& RefusalCase() {
    static std::unique_ptr<RefusalData> data;
    if (!data) {
        data = std::make_unique<RefusalData>();
        const float mm = 0.001f;
        test::PartScan flange = test::NearSymmetricScan(test::NearSymmetric::Flange, mm, 0.6f * mm, 0.02f * mm);
        const Mat4 away = test::RigidMotion(5, {1, 0.5f, 0.2f}, Vec3{2, -1, 1} * mm);
        Mat4Inverse(away, data->truth);
        data->scan = data->shrunk = flange.scan;
        for (Vec3& v : data->shrunk.vertices) v = v * kRefusalScale;
        for (LMXMeshExt* m : {&data->scan, &data->shrunk}) {
            TransformPointsAndNormals(m->vertices, m->normals, away);
            m->UpdateBoundingBox();
        }
        // The command's chord tolerance: 0.5 % of the scan's diagonal.
        const auto body = [&](const LMXMeshExt& scan, float& tolerance) {
            tolerance = 0.005f * scan.GetDiagonal();
            return test::JoinedBodies({test::RoundsBody(flange.rounds, tolerance), test::BlocksBody(flange.blocks)});
        };
        data->body = body(data->scan, data->tolerance);
        data->shrunkBody = body(data->shrunk, data->shrunkTolerance);
    }
    return *data;
}

void BM_AlignRefusalCost(benchmark::State& state) {
    const RefusalData& data = RefusalCase();
    double acceptMs = std::numeric_limits<double>::infinity(), refusalMs = acceptMs;
    bool accepted = false, refused = false;
    float farthest = 0;
    SurfaceFit told;  // what the refusal tells
    for (auto _ : state) {
        for (bool shrunk : {false, true}) {
            LMXMeshExt scan = shrunk ? data.shrunk : data.scan, body = shrunk ? data.shrunkBody : data.body;
            std::vector<AlignStep> results;
            const auto start = std::chrono::steady_clock::now();
            LMXAlignTM().Run(results, {&scan}, {&body}, nullptr, shrunk ? data.shrunkTolerance : data.tolerance);
            const double ms = Milliseconds(start);
            const bool ok = !results.empty() && results[0].accepted;
            if (shrunk) {
                refusalMs = std::min(refusalMs, ms), refused = !results.empty() && !ok;
                if (!results.empty()) told = results[0].fit;
            } else {
                acceptMs = std::min(acceptMs, ms), accepted = ok;
            }
            if (!shrunk) farthest = test::PointsError(data.scan.vertices, scan.GetModelMatrix(), data.truth);
        }
    }
    state.counters["accept_ms"] = acceptMs;
    state.counters["refusal_ms"] = refusalMs;
    state.counters["ratio"] = refusalMs / acceptMs;
    state.counters["accepted"] = accepted;
    state.counters["farthest_um"] = 1e6 * farthest;
    state.counters["refused"] = refused;
    state.counters["told_rms_um"] = 1e6 * told.rmsAll;
    state.counters["told_within"] = told.overlap;
    state.counters["scan_points"] = static_cast<double>(data.scan.vertices.size());
}
BENCHMARK(BM_AlignRefusalCost)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Another part's scan ----
//
// Align to Solids on the hub (a round part with keys) and on the flange (a disk with a hub and a
// key), each with its own dense scan (0.8 mm apart, 0.02 mm noise: about 12,000 and 21,000
// points) started 5 degrees and 2 mm off, and with the other part's scan, which no pose lays on it
// and is refused. Bodies tessellated within 0.5 % of the scan's diagonal, as the command does. A
// refusal is to take no more than twice the part's own accept. Counters (per part: hub_, flange_):
// own_ms and other_ms (the least of the iterations), their ratio, and whether each ended as it
// should.
//
// On 8 threads of an idle machine: hub 0.71 s own, 2.81 s the flange's scan (5.44 s before the
// runs of turns about a round axis converged were capped and a changed answer no pose can tell
// was no longer compared again); flange 1.83 s own, 1.76 s the hub's scan. Of the hub's refusal,
// the fine pass's turned poses take 0.8 s (ICP from each runs to its limit on a scan that fits
// nowhere) and one round of the answer against its turns 1.1 s.
void BM_AlignAnotherPartsScan(benchmark::State& state) {
    const float mm = 0.001f;
    static const std::vector<test::PartScan> parts = [&] {
        std::vector<test::PartScan> made;
        const Mat4 away = test::RigidMotion(5, {1, 0.5f, 0.2f}, Vec3{2, -1, 1} * mm);
        for (test::NearSymmetric part : {test::NearSymmetric::Hub, test::NearSymmetric::Flange}) {
            made.push_back(test::NearSymmetricScan(part, mm, 0.8f * mm, 0.02f * mm));
            TransformPointsAndNormals(made.back().scan.vertices, made.back().scan.normals, away);
            made.back().scan.UpdateBoundingBox();
        }
        return made;
    }();
    const char* names[] = {"hub_", "flange_"};
    double own[2] = {INFINITY, INFINITY}, other[2] = {INFINITY, INFINITY};
    bool ownPlaced[2] = {false, false}, otherRefused[2] = {false, false};
    for (auto _ : state)
        for (size_t part = 0; part < 2; ++part)
            for (size_t scanOf : {part, 1 - part}) {
                LMXMeshExt scan = parts[scanOf].scan;
                const float tolerance = 0.005f * scan.GetDiagonal();
                LMXMeshExt body = test::JoinedBodies(
                    {test::RoundsBody(parts[part].rounds, tolerance), test::BlocksBody(parts[part].blocks)});
                std::vector<AlignStep> results;
                const auto start = std::chrono::steady_clock::now();
                LMXAlignTM().Run(results, {&scan}, {&body}, nullptr, tolerance);
                const double ms = Milliseconds(start);
                const bool accepted = !results.empty() && results[0].accepted;
                if (scanOf == part) own[part] = std::min(own[part], ms), ownPlaced[part] = accepted;
                else other[part] = std::min(other[part], ms), otherRefused[part] = !results.empty() && !accepted;
            }
    for (size_t part = 0; part < 2; ++part) {
        const std::string name = names[part];
        state.counters[name + "own_ms"] = own[part];
        state.counters[name + "other_ms"] = other[part];
        state.counters[name + "ratio"] = other[part] / own[part];
        state.counters[name + "own_placed"] = ownPlaced[part];
        state.counters[name + "other_refused"] = otherRefused[part];
    }
}
BENCHMARK(BM_AlignAnotherPartsScan)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
