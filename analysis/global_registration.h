// Global registration: a rough rigid pose of one point set on another without any initial guess,
// for when ICP cannot place a mesh. Both sets are down-sampled on a voxel grid, described by FPFH
// features and matched by RANSAC; every RANSAC pose is scored with the deviation measures
// (analysis/mesh_distances.h) on the down-sampled sets and the best one wins. Success is judged on
// the whole moving set against the fixed surface (analysis/surface_fit.h): a pose that lays only a
// small part of the moving set on the fixed one is refused, however close that part lies. Open3D
// does the sampling, features and matching; only global_registration.cpp sees it, and none of its
// exceptions leave this file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/mesh_distances.h"
#include "analysis/surface_fit.h"
#include "framework/math.h"

namespace LMX {

// The fixed options of every call.
struct GlobalRegistrationOptions {
    // A successful best ends the attempts only once the 0-based attempt index exceeds this.
    uint64_t minAttempts = 0;
    uint64_t maxAttempts = 3;
    // A candidate succeeds when its RMS distance <= successRmsFactor x voxel size, both on the
    // down-sampled sets and over every point of the whole moving set in the judge's fit (however
    // far a point lies: points off the fixed surface count).
    float successRmsFactor = 2.0f;
    // Distances along the target's normals (else signed distances to the nearest target point).
    bool useNormalDistances = true;
    // Distances beyond distanceLimitFactor x voxel size are not used.
    float distanceLimitFactor = 3.0f;
    // Below this share of source points within the limit, the limit is widened five times; a
    // candidate replaces the best only with at least this share.
    float minFraction = 0.25f;
    // A candidate succeeds only when at least this share of the whole moving set lies within the
    // judge's limit of the fixed surface: a right pose lays nearly all of a scan of the part on it,
    // while a turned pose of a part with large flat faces can still lay most of it there, so the
    // share asked for lies well above most and below nearly all.
    float successOverlap = 0.85f;
    // The limit of the built-in judge: judgeLimitFactor x voxel size.
    float judgeLimitFactor = 1.5f;
};

// Measures a candidate pose (moving -> fixed coordinates) on the whole moving cloud against the
// fixed surface; the caller chooses the limit and the points. A fit without every point's distance
// (SurfaceFit::whole) never succeeds.
using RegistrationJudge = std::function<SurfaceFit(const Mat4& movingToFixed)>;

// One scored pose of the source on the target.
struct RegistrationCandidate {
    bool success = false;
    Mat4 transform;          // column-major, maps source (moving) points onto the target (fixed)
    DeviationStats stats;    // distances of the transformed source: meanAbs, rms, fraction are read
    float voxelSize = 0.0f;  // the voxel size the call used (set by GlobalRegistration)
    uint64_t attempts = 0;   // RANSAC attempts made (set by GlobalRegistration)
    SurfaceFit fit;          // the judge's fit of the whole moving set in this pose
};

// Target point count of the voxel-size search.
inline constexpr size_t kVoxelSearchTarget = 700;
// A NaN voxel size is the moving points' box diagonal divided by this (at least their spacing):
// turned parts were found most reliably from about 20 to 50, and larger sizes are faster.
inline constexpr float kVoxelDiagonalDivisor = 40.0f;

// Registers the moving points (with one normal each) onto the fixed points, both in their own
// local coordinates. voxelSize: NaN chooses the size (kVoxelDiagonalDivisor); 0 keeps every point
// and scores with the moving points' average spacing; a negative size is searched so that the
// smaller set keeps about 700 points; otherwise both sets are down-sampled with it.
// judge: measures a pose on the whole moving set; without one, every moving point is measured
// against the nearest fixed point with a limit of judgeLimitFactor x voxel size. Answers the best
// candidate's success; the best candidate is written to out. Empty or mismatched point and normal
// arrays, or a failure inside Open3D (logged once), give false with out's transform the identity.
// The matching is seeded from the data: the same input gives the same answer in every run, at any
// thread count.
// ranked (may be null): every pose the matching proposed (the identity it starts from left out),
// best first by the judge's fit: the larger share of points within its limit, then the smaller
// RMS of those; empty when nothing was matched.
bool GlobalRegistration(RegistrationCandidate& out, const std::vector<Vec3>& movingPoints,
                        const std::vector<Vec3>& movingNormals, const std::vector<Vec3>& fixedPoints,
                        const std::vector<Vec3>& fixedNormals, float voxelSize,
                        const RegistrationJudge& judge = {}, std::vector<RegistrationCandidate>* ranked = nullptr);

// True when the candidate should replace the best: the best's RMS is NaN and the candidate's is
// not; or the candidate has both a lower RMS and a lower mean absolute distance and at least
// minFraction of the source within the limit.
bool IsWorseThan(const RegistrationCandidate& best, const RegistrationCandidate& candidate,
                 const GlobalRegistrationOptions& options = {});

}  // namespace LMX
