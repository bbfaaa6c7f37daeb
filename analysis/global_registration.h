// Global registration: a rough rigid pose of one point set on another without any initial guess,
// for when ICP cannot place a mesh. Both sets are down-sampled on a voxel grid, described by FPFH
// features and matched by RANSAC; every RANSAC pose is scored with the deviation measures
// (analysis/mesh_distances.h) and the best one wins. Open3D does the sampling, features and
// matching; only global_registration.cpp sees it, and none of its exceptions leave this file.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/mesh_distances.h"
#include "framework/math.h"

namespace LMX {

// The fixed options of every call.
struct GlobalRegistrationOptions {
    // A successful best ends the attempts only once the 0-based attempt index exceeds this.
    uint64_t minAttempts = 0;
    uint64_t maxAttempts = 3;
    // A candidate succeeds when its RMS distance <= successRmsFactor x voxel size.
    float successRmsFactor = 2.0f;
    // Distances along the target's normals (else signed distances to the nearest target point).
    bool useNormalDistances = true;
    // Distances beyond distanceLimitFactor x voxel size are not used.
    float distanceLimitFactor = 3.0f;
    // Below this share of source points within the limit, the limit is widened five times; a
    // candidate replaces the best only with at least this share.
    float minFraction = 0.25f;
};

// One scored pose of the source on the target.
struct RegistrationCandidate {
    bool success = false;
    Mat4 transform;          // column-major, maps source (moving) points onto the target (fixed)
    DeviationStats stats;    // distances of the transformed source: meanAbs, rms, fraction are read
    float voxelSize = 0.0f;  // the voxel size the call used (set by GlobalRegistration)
    uint64_t attempts = 0;   // RANSAC attempts made (set by GlobalRegistration)
};

// Target point count of the voxel-size search.
inline constexpr size_t kVoxelSearchTarget = 700;

// Registers the moving points (with one normal each) onto the fixed points, both in their own
// local coordinates. voxelSize: 0 keeps every point and scores with the moving points' average
// spacing; a NaN or negative size is searched so that the smaller set keeps about 700 points;
// otherwise both sets are down-sampled with it. Answers the best candidate's success; the best
// candidate is written to out. Empty or mismatched point and normal arrays, or a failure inside
// Open3D (logged once), give false with out's transform the identity.
bool GlobalRegistration(RegistrationCandidate& out, const std::vector<Vec3>& movingPoints,
                        const std::vector<Vec3>& movingNormals, const std::vector<Vec3>& fixedPoints,
                        const std::vector<Vec3>& fixedNormals, float voxelSize);

// True when the candidate should replace the best: the best's RMS is NaN and the candidate's is
// not; or the candidate has both a lower RMS and a lower mean absolute distance and at least
// minFraction of the source within the limit.
bool IsWorseThan(const RegistrationCandidate& best, const RegistrationCandidate& candidate,
                 const GlobalRegistrationOptions& options = {});

// Seeds the random generator of the feature matching (runs repeat exactly only on one thread).
void SeedGlobalRegistration(int seed);

}  // namespace LMX
