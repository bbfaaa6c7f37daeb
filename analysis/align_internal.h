// What the alignment's sources share (auto_align.h: the run; align_sampling.cpp: scans, the
// reference and its grid; align_measures.cpp: fits and the one comparison of poses;
// align_candidates.cpp: the poses tried; auto_align.cpp: the choice, the passes and the run).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {
struct ScanMeasure;
}

namespace LMX::align_detail {

// The run's parameters from the first moving mesh's diagonal D and spacing S (the voxel size and
// the residual limit: auto_align.h).
inline constexpr uint64_t kSpacingSamples = 400;
inline constexpr float kGatherPerDiagonal = 1.2f;
// Fits alike within this many standard errors are equivalent.
inline constexpr double kTieErrors = 3.0;
// Points measured to rank the turned poses before ICP, to tell the reference's symmetries, and to
// move a turned pose onto the reference (with the iterations of that move).
inline constexpr size_t kTurnSamples = 4000;
inline constexpr size_t kPlacementSamples = 500;
// Runs of turns about a round axis that AlignEngine::RefineRoundTurns converges on every point at
// most (those the best pose does not clearly beat, the ones that lay the most points first).
inline constexpr size_t kRoundTurnStarts = 4;
// Reference points those are moved onto, at most.
inline constexpr size_t kPlacementReference = 20000;
inline constexpr int kPlacementIterations = 3;
// A reference whose spread about one principal axis is round (its two other moments within this
// ratio of each other) lies on itself turned by any angle about that axis, but for its small
// features: the fine pass turns a pose that leaves points off about it in steps small enough that
// in one of them every point off lies within half the band of where it belongs (the band over the
// farthest such point's distance from the axis), at most kMostRoundTurns of them.
inline constexpr double kRoundMoments = 0.8;
inline constexpr int kMostRoundTurns = 1440;
// Times the answer is compared with the poses taken from it at most (each time, one that beats
// it takes its place; it settles at once but where the last answer's own turns found a better).
inline constexpr int kAnswerRounds = 3;
// A scan the coarse pass refused where every ICP run ended at least this many times above the
// residual it is held to, where the pose it was told by lays fewer than half its points on the
// part, and where no start of those runs converges onto the part by the scan's points alone, came
// nowhere near the part: the fine pass does not search it again (AlignEngine::FoundNowhere).
inline constexpr float kNowhereExcess = 5.0f;
// Even turns about a round axis that AlikePoseTurn compares an answer with (30 degrees apart).
inline constexpr int kAlikeTurns = 12;
// A tie turned less than this from the answer (radians, about 0.006 degrees) lies beside it: it is
// told by its move.
inline constexpr float kLeastTieTurn = 1e-4f;
// How far a motion moves the points (in limits) that a pose's points must tell from their noise
// for the pose to be fixed along it (AlignEngine::FindFreeMotion).
inline constexpr double kFreeReach = 5.0;
// Points off measured per turn, at most.
inline constexpr size_t kRoundTurnSamples = 500;
// The noise is measured over balls of at most this many voxel sizes.
inline constexpr float kNoiseRadiusVoxels = 10.0f;
// A point whose normal is turned farther than this from the face it lies nearest (radians) lies on
// another surface: 60 degrees, beyond the 45 that a scanner's software leaves each side of a square
// edge where it blends the faces' normals; a table beside a side face is turned 90, one under an
// underside 180.
inline constexpr float kOtherSurfaceAngle = 1.0471976f;
// Fewest points a principal frame is taken of.
inline constexpr size_t kFewestFramePoints = 4;
// ICP distance factors of the coarse and the fine pass.
inline constexpr float kCoarseFactor = 10.0f, kFineFactor = 1.0f;
// A normal sum of zero (or NaN) averages to this.
inline constexpr Vec3 kDefaultNormal{0, 0, -1};

// Surface samples of a mesh with faces: a reference built from vertices alone would see a large
// flat face of a CAD body only at its corners. Triangles with an edge longer than `spacing` get a
// lattice of that spacing (corners left out: they are vertices already), normals interpolated from
// the corners' normals. The spacing grows when the samples would exceed kMaxSurfaceSamples.
inline constexpr double kMaxSurfaceSamples = 4.0e6;

// The voxel size a scan so measured is matched at: kVoxelPerDiagonal of its diagonal, at least its
// spacing.
float MatchVoxel(const ScanMeasure& measure);
// Samples on the faces of a mesh, `spacing` apart (see kMaxSurfaceSamples).
void SampleTriangleSurfaces(const LMXMesh& mesh, float spacing, std::vector<Vec3>& points, std::vector<Vec3>& normals);
float TranslationLength(const Mat4& m);
// a x b^-1.
Mat4 Relative(const Mat4& a, const Mat4& b);
bool IsOrigin(Vec3 v);
// The points a mesh is aligned by: its selection, when it has one (extracted into picked), else
// all of them.
const std::vector<Vec3>& AlignedPoints(const LMXMeshExt& mesh, LMXMeshExt& picked);
// The centroid of points placed by placement.
Vec3 Centroid(const std::vector<Vec3>& points, const Mat4& placement);
// The unit eigenvectors of the scatter of vectors turned by r about `centre` (the points' spread
// about their centroid, or the normals' directions about 0), in ascending order of the
// eigenvalues, as the columns of a rotation (det +1); moments (may be null): the eigenvalues.
void ScatterFrame(const std::vector<Vec3>& vectors, const Mat3& r, Vec3 centre, Vec3 e[3], double moments[3] = nullptr);
// The motions of a pose that the points placed at `at`, on faces with those unit normals, hold
// the least: the slide whose moving them off their faces sums the least squares per unit length
// (slideHold), and the motion of the six (a turn with the move that goes with it, its turn scaled
// by the points' RMS radius about their centre) that does, as a turn about turnAxis through
// turnPoint (zero axis: that motion is a slide), its hold per unit the farthest point moves
// (turnHold). valid: false for fewer than two points.
struct WeakMotions {
    bool valid = false;
    float radius = 0.0f;
    Vec3 slide{0, 0, 0};
    double slideHold = 0;
    Vec3 turnAxis{0, 0, 0}, turnPoint{0, 0, 0};
    double turnHold = 0;
};
WeakMotions WeakestMotions(const std::vector<Vec3>& at, const std::vector<Vec3>& normals);
// The share of a scan's points on the part its spread leaves out, the farthest (edges, glints),
// and the RMS of the nearest rest of a unit normal spread (|x| below its 90 % point).
inline constexpr double kStrayShare = 0.1;
inline constexpr double kTrimmedRms = 0.78929;
// The RMS of the nearest (1 - kStrayShare) of the distances over kTrimmedRms: what the RMS of all
// of them would read were they all as noisy as those; 0 for none.
float TrimmedSpread(std::vector<float> beyonds);
// How far from a point a pose leaves off the part its neighbours lie that tie it to its faces, in
// widths of the fit band (AlignEngine::PartsPlacedApart).
inline constexpr float kApartReach = 2.0f;
// Two poses that each lay on the part a like share of a scan that the other leaves off: the
// larger count at most this many times the smaller (AlignEngine::PartsPlacedApart).
inline constexpr uint64_t kApartRatio = 4;
// Points inside the part that tell points laid through its faces from noisy ones just beyond the
// band, which lie either side: deeper than this many bands, and this many at least
// (AlignEngine::PointsInside).
inline constexpr float kInsideDepth = 2.0f;
inline constexpr uint64_t kFewestInside = 10;
// ... and more than this share of the points beyond the band (a right pose of a scan with a table
// and a clamp beside the part leaves under 1 % of those inside; another part's coarse scan, 9 % and
// more).
inline constexpr double kInsideShare = 0.05;
// The rotation whose columns are the axes.
Mat3 FrameRotation(const Vec3 e[3]);
// A scan's principal diagonal over the diagonal of the fixed meshes' world box (NaN where either
// is not a positive number).
float RatioToFixed(float scan, const std::vector<LMXMeshExt*>& fixed);

}  // namespace LMX::align_detail
