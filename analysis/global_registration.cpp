#include "analysis/global_registration.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <exception>
#include <memory>
#include <string>

// Open3D defines LogError as a macro: our log is included first and called by its full name here.
#include "framework/log.h"

#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/CorrespondenceChecker.h>
#include <open3d/pipelines/registration/Feature.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>
#include <open3d/utility/Random.h>
#include <omp.h>

#include "framework/mesh_parallel.h"
#include "framework/spatial.h"

namespace LMX {

namespace {

namespace o3g = open3d::geometry;
namespace o3r = open3d::pipelines::registration;
using Cloud = std::shared_ptr<o3g::PointCloud>;

// Average spacing over this many samples, as a starting voxel size.
constexpr uint64_t kSpacingSamples = 400;
// Voxel-size search: accepted relative error of the point count, smallest change of the factor,
// iterations at most, and the exponent of the first upper bound.
constexpr double kSearchTolerance = 0.2;
constexpr int kSearchIterations = 20;
constexpr double kSearchExponent = 0.5555556;
// Neighbourhoods: normals 2 v with 30 points, features 5 v with 100 points.
constexpr double kNormalRadius = 2.0, kFeatureRadius = 5.0;
constexpr int kNormalNeighbours = 30, kFeatureNeighbours = 100;
// Matching: every feature match (no mutual filter), correspondences within 1.5 v, three per
// sample, checkers on distance (1.5 v), edge lengths (0.9) and normals (30 degrees); at most
// 100000 iterations at confidence 0.999. Stricter checkers and fewer iterations missed the pose
// of turned parts far more often than they saved time.
constexpr double kMatchDistance = 1.5;
constexpr int kRansacPoints = 3;
constexpr double kCheckDistance = 1.5;
constexpr double kEdgeSimilarity = 0.9;
constexpr double kNormalAngle = 0.5235987755982988;
constexpr int kRansacIterations = 100000;
constexpr double kRansacConfidence = 0.999;
// A perfect match ends the attempts: fitness, inlier RMSE (2^-23) and correspondence share.
constexpr double kPerfectFitness = 0.999;
constexpr double kPerfectRmse = 1.1920928955078125e-7;
constexpr double kPerfectShare = 0.99;
// A candidate whose share of points within the limit is too small is measured again with a limit
// this many times wider.
constexpr float kWidenLimit = 5.0f;

Eigen::Matrix4d Mat4FloatToDouble(const Mat4& m) {
    Eigen::Matrix4d d;
    for (int i = 0; i < 16; ++i) d(i % 4, i / 4) = m[i];
    return d;
}

Mat4 Mat4dToFloat(const Eigen::Matrix4d& d) {
    Mat4 m;
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(d(i % 4, i / 4));
    return m;
}

void ToEigenPoints(const std::vector<Vec3>& in, std::vector<Eigen::Vector3d>& out) {
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = {in[i].x, in[i].y, in[i].z};
}

void FromEigenPoints(const std::vector<Eigen::Vector3d>& in, std::vector<Vec3>& out) {
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = {static_cast<float>(in[i].x()), static_cast<float>(in[i].y()), static_cast<float>(in[i].z())};
}

// A cloud of the points and normals; empty unless both are given one for one.
// Points that are not finite are left out with their normals.
Cloud MeshToCloud(const std::vector<Vec3>& points, const std::vector<Vec3>& normals) {
    auto cloud = std::make_shared<o3g::PointCloud>();
    if (points.empty() || points.size() != normals.size()) return cloud;
    ToEigenPoints(points, cloud->points_);
    ToEigenPoints(normals, cloud->normals_);
    size_t kept = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!cloud->points_[i].allFinite()) continue;
        cloud->points_[kept] = cloud->points_[i];
        cloud->normals_[kept++] = cloud->normals_[i];
    }
    cloud->points_.resize(kept);
    cloud->normals_.resize(kept);
    return cloud;
}

float CloudSpacing(const o3g::PointCloud& cloud) {
    LMXMesh mesh;
    FromEigenPoints(cloud.points_, mesh.vertices);
    return ComputeAveragePointSpacing(mesh, {0, 0, 0}, {0, 0, 0}, kSpacingSamples);
}

Cloud DownsampleCloud(const o3g::PointCloud& cloud, double v) {
    Cloud down = cloud.VoxelDownSample(v);
    if (!down->HasNormals()) down->EstimateNormals(o3g::KDTreeSearchParamHybrid(kNormalRadius * v, kNormalNeighbours), true);
    return down;
}

// A voxel size that leaves about `target` points: bisection on the factor of the base spacing.
Cloud SearchVoxelSize(const Cloud& cloud, double base, size_t target, double& voxel) {
    const size_t n = cloud->points_.size();
    voxel = base;
    if (target >= n || !(base > 0) || !std::isfinite(base)) return cloud;
    double lower = 1.0;
    double upper = std::pow(static_cast<double>(n) / static_cast<double>(target), kSearchExponent);
    if (upper < 1.0) upper = 2.0;
    double previous = 1.0, bestError = FLT_MAX;
    Cloud best = cloud;
    for (int i = 0; i < kSearchIterations; ++i) {
        const double t = (lower + upper) / 2;
        if (i > 0 && std::abs(t - previous) < kSearchTolerance) break;
        Cloud down = DownsampleCloud(*cloud, t * base);
        const size_t count = down->points_.size();
        const double error = std::abs(static_cast<double>(count) - static_cast<double>(target)) / target;
        if (error < bestError) {
            bestError = error;
            best = down;
            voxel = t * base;
        }
        if (count > target) lower = t;
        else upper = t;
        if (error <= kSearchTolerance) break;
        previous = t;
    }
    return best;
}

// The voxel size chosen for the moving cloud: a share of its box diagonal, at least its spacing.
double ChosenVoxelSize(const o3g::PointCloud& moving) {
    const double diagonal = (moving.GetMaxBound() - moving.GetMinBound()).norm();
    return std::max(diagonal / kVoxelDiagonalDivisor, static_cast<double>(CloudSpacing(moving)));
}

// Both clouds ready for matching; answers the voxel size used.
double BuildRegistrationClouds(Cloud& moving, Cloud& fixed, const std::vector<Vec3>& movingPoints,
                               const std::vector<Vec3>& movingNormals, const std::vector<Vec3>& fixedPoints,
                               const std::vector<Vec3>& fixedNormals, float v) {
    moving = MeshToCloud(movingPoints, movingNormals);
    fixed = MeshToCloud(fixedPoints, fixedNormals);
    if (v == 0) {
        LMXMesh mesh;
        mesh.vertices = movingPoints;
        return ComputeAveragePointSpacing(mesh, {0, 0, 0}, {0, 0, 0}, kSpacingSamples);
    }
    const bool movingFirst = moving->points_.size() <= fixed->points_.size();
    Cloud& first = movingFirst ? moving : fixed;
    Cloud& second = movingFirst ? fixed : moving;
    double used = v;
    if (first->points_.empty()) return used;
    if (std::isnan(v) && !moving->points_.empty()) used = ChosenVoxelSize(*moving);
    if (v < 0) first = SearchVoxelSize(first, CloudSpacing(*first), kVoxelSearchTarget, used);
    else first = DownsampleCloud(*first, used);
    if (!second->points_.empty() && used > 0) second = DownsampleCloud(*second, used);
    return used;
}

std::shared_ptr<o3r::Feature> ComputeFpfh(const o3g::PointCloud& cloud, double v) {
    return o3r::ComputeFPFHFeature(cloud, o3g::KDTreeSearchParamHybrid(kFeatureRadius * v, kFeatureNeighbours));
}

// The seed of the matching: a hash of the two clouds (their sizes and up to kSeedPoints points of
// each, evenly spread), so that the same data is matched the same way in every run.
constexpr size_t kSeedPoints = 1024;

uint64_t DataSeed(const o3g::PointCloud& source, const o3g::PointCloud& target) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    for (const o3g::PointCloud* cloud : {&source, &target}) {
        const size_t n = cloud->points_.size();
        mix(n);
        const size_t stride = std::max<size_t>(1, n / kSeedPoints);
        for (size_t i = 0; i < n; i += stride)
            for (int k = 0; k < 3; ++k) mix(std::bit_cast<uint64_t>(cloud->points_[i][k]));
    }
    return h;
}

// Open3D's matching draws from one generator shared by its threads, so the draws depend on how
// the threads interleave: it runs on the calling thread alone, which makes a seeded run repeat.
class OneThreadScope {
public:
    OneThreadScope() : mThreads(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneThreadScope() { omp_set_num_threads(mThreads); }
    OneThreadScope(const OneThreadScope&) = delete;
    OneThreadScope& operator=(const OneThreadScope&) = delete;

private:
    int mThreads;
};

// Each moving point's nearest reference point in feature space: the matches every attempt draws
// from, the same whatever the seed.
o3r::CorrespondenceSet FeatureMatches(const o3r::Feature& sourceFeatures, const o3r::Feature& targetFeatures) {
    const o3g::KDTreeFlann tree(targetFeatures);
    const int n = static_cast<int>(sourceFeatures.Num());
    o3r::CorrespondenceSet matches(static_cast<size_t>(n));
#pragma omp parallel for schedule(static) num_threads(detail::ThreadCount())
    for (int i = 0; i < n; ++i) {
        std::vector<int> nearest(1);
        std::vector<double> squared(1);
        tree.SearchKNN(Eigen::VectorXd(sourceFeatures.data_.col(i)), 1, nearest, squared);
        matches[static_cast<size_t>(i)] = Eigen::Vector2i(i, nearest[0]);
    }
    return matches;
}

o3r::RegistrationResult RansacOnMatches(const o3g::PointCloud& source, const o3g::PointCloud& target,
                                        const o3r::CorrespondenceSet& matches, double v, uint64_t seed) {
    open3d::utility::random::Seed(static_cast<int>(seed & 0x7FFFFFFF));
    const OneThreadScope oneThread;
    const o3r::CorrespondenceCheckerBasedOnNormal normal(kNormalAngle);
    const o3r::CorrespondenceCheckerBasedOnDistance distance(kCheckDistance * v);
    const o3r::CorrespondenceCheckerBasedOnEdgeLength edge(kEdgeSimilarity);
    return o3r::RegistrationRANSACBasedOnCorrespondence(
        source, target, matches, kMatchDistance * v, o3r::TransformationEstimationPointToPoint(false), kRansacPoints,
        {distance, edge, normal}, o3r::RANSACConvergenceCriteria(kRansacIterations, kRansacConfidence));
}

// Distances of the source moved by t to the target, and their statistics within the limit.
void CandidateDistances(DeviationStats& stats, const o3g::PointCloud& source, const LMXMesh& target,
                        const Eigen::Matrix4d& t, float limit, const GlobalRegistrationOptions& options) {
    o3g::PointCloud moved(source);
    moved.Transform(t);
    LMXMesh measured;
    FromEigenPoints(moved.points_, measured.vertices);
    FromEigenPoints(moved.normals_, measured.normals);
    std::vector<float> distances;
    if (options.useNormalDistances)
        ComputeNormalDistances(distances, target, target.normals, measured, limit, {0, 0, 0}, {0, 0, 0});
    else
        ComputeSignedNearestDistances(distances, target.vertices, target.normals, measured, {0, 0, 0}, {0, 0, 0});
    stats = DeviationStats{};
    ComputeDeviationStats(distances, stats, limit);
    // The share is counted against every source point, whether or not any value was used.
    const size_t n = source.points_.size();
    stats.fraction = n > 0 ? static_cast<float>(stats.count) / static_cast<float>(n) : std::nanf("");
}

// Scores t on the down-sampled clouds, then has the judge measure it on the whole moving set:
// success needs a small RMS on both and a large share of the moving set on the fixed surface.
RegistrationCandidate EvaluateCandidate(const o3g::PointCloud& source, const LMXMesh& target, const Mat4& t, double v,
                                        const RegistrationJudge& judge, const GlobalRegistrationOptions& options) {
    RegistrationCandidate c;
    float limit = options.distanceLimitFactor * static_cast<float>(v);
    const Eigen::Matrix4d td = Mat4FloatToDouble(t);
    CandidateDistances(c.stats, source, target, td, limit, options);
    if (c.stats.fraction < options.minFraction) {
        limit *= kWidenLimit;
        CandidateDistances(c.stats, source, target, td, limit, options);
    }
    c.transform = t;
    c.fit = judge(t);
    const float rmsLimit = options.successRmsFactor * static_cast<float>(v);
    c.success = rmsLimit >= c.stats.rms && c.fit.whole && rmsLimit >= c.fit.rmsAll &&
                c.fit.overlap >= options.successOverlap;
    return c;
}

// The order of the proposed poses: the larger share within the judge's limit, then the smaller
// RMS of those points (a fit without any comes last).
bool RanksBefore(const RegistrationCandidate& a, const RegistrationCandidate& b) {
    if (a.fit.overlap != b.fit.overlap) return a.fit.overlap > b.fit.overlap;
    const bool aMeasured = a.fit.rms >= 0, bMeasured = b.fit.rms >= 0;
    if (aMeasured != bMeasured) return aMeasured;
    return aMeasured && a.fit.rms < b.fit.rms;
}

// A judged success is never given up for a failure; otherwise the scores decide.
bool Replaces(const RegistrationCandidate& best, const RegistrationCandidate& candidate,
              const GlobalRegistrationOptions& options) {
    if (best.success != candidate.success) return candidate.success;
    return IsWorseThan(best, candidate, options);
}

uint64_t RegisterAttempts(RegistrationCandidate& best, std::vector<RegistrationCandidate>& proposed,
                          const o3g::PointCloud& source, const o3g::PointCloud& target, double v,
                          const RegistrationJudge& judge, const GlobalRegistrationOptions& options) {
    const auto sourceFeatures = ComputeFpfh(source, v);
    const auto targetFeatures = ComputeFpfh(target, v);
    const o3r::CorrespondenceSet matches = FeatureMatches(*sourceFeatures, *targetFeatures);
    LMXMesh targetMesh;
    FromEigenPoints(target.points_, targetMesh.vertices);
    FromEigenPoints(target.normals_, targetMesh.normals);
    best = EvaluateCandidate(source, targetMesh, Mat4Identity(), v, judge, options);
    uint64_t attempts = 0;
    const uint64_t seed = DataSeed(source, target);
    for (uint64_t i = 0; i < options.maxAttempts; ++i) {
        ++attempts;
        const o3r::RegistrationResult r =
            RansacOnMatches(source, target, matches, v, seed + i);
        if (r.correspondence_set_.empty()) continue;
        const RegistrationCandidate candidate =
            EvaluateCandidate(source, targetMesh, Mat4dToFloat(r.transformation_), v, judge, options);
        proposed.push_back(candidate);
        if (Replaces(best, candidate, options)) best = candidate;
        if (r.fitness_ >= kPerfectFitness && r.inlier_rmse_ <= kPerfectRmse &&
            static_cast<double>(r.correspondence_set_.size()) >= kPerfectShare * source.points_.size())
            break;
        if (best.success && i > options.minAttempts) break;
    }
    return attempts;
}

}  // namespace

bool IsWorseThan(const RegistrationCandidate& best, const RegistrationCandidate& candidate,
                 const GlobalRegistrationOptions& options) {
    if (std::isnan(best.stats.rms) && !std::isnan(candidate.stats.rms)) return true;
    return best.stats.rms > candidate.stats.rms && best.stats.meanAbs > candidate.stats.meanAbs &&
           candidate.stats.fraction >= options.minFraction;
}

bool GlobalRegistration(RegistrationCandidate& out, const std::vector<Vec3>& movingPoints,
                        const std::vector<Vec3>& movingNormals, const std::vector<Vec3>& fixedPoints,
                        const std::vector<Vec3>& fixedNormals, float voxelSize, const RegistrationJudge& judge,
                        std::vector<RegistrationCandidate>* ranked) {
    out = RegistrationCandidate{};
    if (ranked) ranked->clear();
    try {
        Cloud moving, fixed;
        const double v = BuildRegistrationClouds(moving, fixed, movingPoints, movingNormals, fixedPoints,
                                                 fixedNormals, voxelSize);
        out.voxelSize = static_cast<float>(v);
        // Nothing to match: the identity is scored on empty data and never succeeds.
        if (moving->points_.empty() || fixed->points_.empty() || !(v > 0)) return false;
        const GlobalRegistrationOptions options;
        // The built-in judge: every moving point against the nearest of all fixed points.
        std::unique_ptr<SurfaceFitMeter> meter;
        RegistrationJudge ownJudge = judge;
        if (!ownJudge) {
            LMXMeshExt fixedCloud;
            fixedCloud.vertices = fixedPoints;
            meter = std::make_unique<SurfaceFitMeter>(std::vector<const LMXMeshExt*>{&fixedCloud});
            const float limit = options.judgeLimitFactor * static_cast<float>(v);
            ownJudge = [&meter, &movingPoints, limit](const Mat4& t) {
                return meter->Measure(movingPoints, t, limit, 0, true);
            };
        }
        std::vector<RegistrationCandidate> proposed;
        out.attempts = RegisterAttempts(out, proposed, *moving, *fixed, v, ownJudge, options);
        out.voxelSize = static_cast<float>(v);
        if (ranked) {
            std::stable_sort(proposed.begin(), proposed.end(), RanksBefore);
            *ranked = std::move(proposed);
        }
        return out.success;
    } catch (const std::exception& e) {
        LogFile::Instance().Log(std::string("GlobalRegistration: ") + e.what(), 3);
    } catch (...) {
        LogFile::Instance().Log("GlobalRegistration: unknown failure", 3);
    }
    const float voxel = out.voxelSize;
    out = RegistrationCandidate{};
    out.voxelSize = voxel;
    return false;
}

}  // namespace LMX
