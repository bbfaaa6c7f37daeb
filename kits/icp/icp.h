// Rigid registration of two point sets with normals by iterative closest points (ICP).
//
// The variant: symmetric point-to-plane ICP. Each iteration pairs points both ways (samples of the
// moving set with their nearest fixed point, samples of the fixed set with their nearest moving
// point), drops pairs whose normals disagree by more than 60 degrees or that lie farther apart than
// the caller's maximum or three times the median pair distance, and solves the linearised
// symmetric objective: the distance of the two points measured along the sum of their normals,
// with half of the rotation applied to each side. The samples grow as the pose settles, and the
// last iterations use every point up to kMaxSamples per side, weighting each pair by
// 1 / (1 + (d / s)^2), d its point-to-plane distance and s two robust deviations of d over the
// kept pairs: points that lie off the common surface (stray points, or points averaged across an
// edge) then pull less on the final pose.
//
// The residual: the root mean square, in the sets' length unit, of the point-to-plane distances
// (p - q) . n of the pairs kept in the final pose, n being the unit sum of the two normals. It
// measures how closely the overlapping parts of the two surfaces lie on each other; points of
// either set that have no partner (outside the overlap, beyond the maximum distance or beyond
// three median distances) do not count; the weights of the solve do not enter it, so a pose that
// fits only part of the overlap is not made to look better. A residual of 0 means the overlap fits
// exactly; for two samplings of one surface with independent noise it is about the noise seen
// along the normals.
//
// Results never depend on the number of threads: samples are fixed by their index, and sums run in
// fixed blocks added in order. Nothing here throws, logs or keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace icpkit {

// Nearest-point search over one point set, supplied by the caller (usually a KD-tree over the same
// array as the PointSet's points). Called from several threads at once.
class NearestSearch {
public:
    virtual ~NearestSearch() = default;
    // The point nearest to q among those whose squared distance to q is below maxSquared: its
    // index and squared distance. False when there is none.
    virtual bool Nearest(const float q[3], float maxSquared, uint32_t& index, float& squared) const = 0;
};

// A point set in its own local coordinates: 3 floats per point and 3 per normal (unit length, one
// per point), with the search over exactly these points. The arrays are only read.
struct PointSet {
    const float* points = nullptr;
    const float* normals = nullptr;
    size_t count = 0;
    const NearestSearch* search = nullptr;
};

struct Options {
    // Pairs farther apart than this are never formed (same unit as the points); must be > 0.
    float maxDistance = 0.0f;
    // Iterations at most, all sample sizes together.
    int maxIterations = 100;
    // Threads of the pairing and summing loops (1 or less: the calling thread only).
    int threads = 1;
};

struct Result {
    float residual = -1.0f;  // as described above; -1 when the registration failed
    int iterations = 0;      // iterations run
    size_t pairs = 0;        // pairs that the residual was measured on
};

// Fewest points a set may hold; fewest pairs an iteration or the residual may rest on.
constexpr size_t kMinPoints = 3;
constexpr size_t kMinPairs = 10;
// Samples per side in the final iterations and in the residual; larger sets are sampled evenly.
constexpr size_t kMaxSamples = size_t{1} << 16;

// Registers `moving` onto `fixed`. fixedXf and movingXf are 4x4 column-major rigid transforms that
// place each set in world space; only movingXf changes, and only on success. False, with a message
// and movingXf untouched, when a set has fewer than kMinPoints points or lacks its normals or
// search, when the maximum distance is not a positive number, when a transform is not finite, or
// when an iteration or the final pose finds fewer than kMinPairs pairs.
bool RegisterRigid(const PointSet& fixed, const double fixedXf[16], const PointSet& moving, double movingXf[16],
                   const Options& options, Result& result, std::string& error);

}  // namespace icpkit
