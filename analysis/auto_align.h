// Automatic alignment: moves scan meshes ("moving") onto reference meshes ("fixed") by changing
// each moving mesh's model matrix, one mesh at a time.
//
// Every fixed mesh, and every moving mesh once accepted, is accumulated into a voxel grid of
// averaged points with normals (the reference). Each moving mesh is registered by ICP against the
// reference cells around it from several starts: its own pose, the last accepted mesh's pose, the
// best few poses of a global registration (run once per mesh and run, whatever the number of
// cycles and passes), and the best pose so far and the pose of matching principal axes, each
// turned by the rotations that map a box along the reference's principal axes onto itself (the
// few that fit best). Every pose ICP reaches is judged on the mesh's own points against the fixed
// meshes (their triangles, or their points where they have no faces): the share of points within
// a band of the surfaces, then the RMS distance of those. The best pose is kept, poses that score
// the same within the sampling's noise counting as equivalent (the earlier start wins: a symmetric
// body keeps the pose nearest the scan's own); it is accepted when ICP's residual is within the
// limit, the correction within its limits, and its fit reaches the floor (kMinOverlap, kFitBand);
// in the fine pass, only where the points it puts on the part lie on it within their noise beyond
// what the faces may bow (PartFit), and no other pose of the part fits them as well
// (AlignEngine::AlikePoseTurn).
// Meshes that fail are retried in later cycles while other meshes are being accepted. A coarse
// pass is followed by a fine pass in which every mesh accepted so far is refined from its pose and
// from where the user placed it, and the others are tried once more, but for those the coarse
// pass found nowhere near the part (AlignEngine::FoundNowhere): their coarse records stand.
// Every pose the fine pass compares is first converged onto the fixed meshes' faces themselves
// (SurfaceFitMeter::Converge), so that its precision follows the scan's noise, not the cells' size;
// the answer itself, and the half turn that swaps the ends of each round axis of the reference, are
// turned about that axis where that lays the points they leave off onto the part, and the poses
// that the reference's near-symmetries make of the answer are converged and compared; one of them
// that wins becomes the answer and is compared in turn, so that aligning again from the answer
// gives the answer. A refused mesh is told by the best pose tried, where it stood included. One
// comparison (AlignEngine::Better) decides between any two poses: only the points that one puts on
// the part and the other does not count, so points off the part in both (strays) decide nothing. A
// mesh the fine pass refuses goes back where it was.
//
// The matching (the cells of the reference and of the alignment meshes, ICP's reach and the
// residual it may end with) follows each scan's own sampling: its voxel size comes from its
// measure, and the reference grid is built again on cells of that size where it changes. The judgement of a
// pose follows what a right pose leaves of a scan: its points lie on the surfaces within the
// scan's own noise and the fixed surfaces' tolerance (maxResidual, set for each scan from its own
// measure), however far apart the points are; coarse cells never widen it. So a scan is judged the
// same in every length unit, however it is turned, however densely it was sampled and whichever
// scan came first. What the run needs of a scan's points (ScanMeasure) is taken once per scan and
// run. Moving meshes without usable points, or of a size far from the fixed meshes'
// (SizesComparable), are left out of the run, with a log line. The reference's sampling follows
// the fixed meshes' size as well, so that every buffer of a run is bounded by the data.
//
// A run works on the calling thread. It publishes its progress in the shared progress values
// (framework/hooks.h) and ends early, changing nothing, when their cancel request is set.
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/align_backend.h"
#include "analysis/surface_fit.h"
#include "analysis/surface_noise.h"
#include "framework/downsample.h"
#include "framework/kdtree.h"
#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// How the points a pose puts on the part lie on it (AlignEngine::JudgeOnPart): what decides a fit
// once the pose is chosen, for a few probed points as for a whole scan. A point is on the part
// within TellBand of a face; what it lies off beyond the bow of the face it lies nearest (FaceBow,
// at most the faces' chord tolerance: a flat face allows none) is held to the noise.
struct PartFit {
    uint64_t points = 0;  // of the even sample judged, those on the part (0: not judged)
    uint64_t measured = 0;  // points of that sample
    // Points of that sample within the band whose normal faces another way than the face they lie
    // nearest (kOtherSurfaceAngle): on another surface beside the part (a table, a fixture), not
    // the part's.
    uint64_t other = 0;
    float rms = 0.0f;     // their RMS distance beyond the faces' bow
    // The noise they are judged by: a scan's own (ScanMeasure), whatever the pose; a probed set's
    // read about its faces' planes where enough of its points share faces (AlignEngine::JudgeOnPart).
    float noise = 0.0f;
    float limit = 0.0f;  // rms stays below this: kResidualNoise x noise, at least kResidualFloor x the diagonal
    // The turn (radians) from the pose to another that its points fit as well, where the part does
    // not lie on itself (AlignEngine::AlikePoseTurn): the points cannot fix the pose. 0: none.
    float alikeTurn = 0.0f;
    // Else the move to such a pose, not turned (beside it, or a repeated feature's pitch away:
    // AlignEngine::AlikePoseTurn), and its direction (unit, world). 0: none.
    float alikeMove = 0.0f;
    Vec3 alikeAlong{0, 0, 0};
    // Points of a sparse set the pose leaves off the part that another pose puts on, keeping the
    // rest (AlignEngine::OffPointsPlacedElsewhere), with that pose's move and turn (radians) from
    // it. 0: none.
    uint64_t placedElsewhere = 0;
    float elsewhereMove = 0.0f, elsewhereTurn = 0.0f;
    // Of a scan's points the answer lays on, how many that other pose leaves off, where it lays on
    // most of those the answer leaves off (AlignEngine::PartsPlacedApart): parts of the scan lie on
    // the part in different poses. 0: none.
    uint64_t elsewhereLeaves = 0;
    // Of the points beyond the band, those that lie inside the part, behind the face they lie
    // nearest and deeper than a few bands, where they outnumber what the noise and a share of those
    // beyond explain (AlignEngine::PointsInside): a scan's points lie on surfaces, never within the
    // solid. 0: none.
    uint64_t inside = 0;
    // A motion of the pose that the points on the part leave free (AlignEngine::JudgeOnPart): moved
    // by `limit` along it, they leave their faces by less than their noise, all of them together.
    // freeSlide: a slide's direction (unit, world; zero: none); else freeTurn: the axis of a turn
    // (unit, world; zero: none) through freeTurnPoint, which does not lay the part onto itself.
    Vec3 freeSlide{0, 0, 0}, freeTurn{0, 0, 0}, freeTurnPoint{0, 0, 0};
    // A quarter or more of the points that hold the pose (those over a face's inside) lie on rounds:
    // where a turn is free, a flat, key or hole beside them stops it; else faces that face across it.
    bool heldOnRounds = false;
    bool LeavesFree() const { return Dot(freeSlide, freeSlide) > 0 || Dot(freeTurn, freeTurn) > 0; }
    // Not judged counts as lying on the part (the other tests decide).
    // More of them on other surfaces than on the part: the pose lays the part's points on faces
    // that face another way (turned over), not a table's few beside it.
    bool Turned() const { return other > points; }
    bool Holds() const { return points == 0 || (rms < limit && !Turned()); }
};

// One attempted mesh.
struct AlignStep {
    int32_t stepNumber = 0;          // 1-based position in the step list when made
    float noise = 0.0f;              // the mesh's measured noise (ScanMeasure)
    // The RMS distance of the mesh's points (all of them, however far: fit.rmsAll) to the fixed
    // surfaces in the best pose the step found (where ICP reached none, where the mesh stood); the
    // ICP residual where there was nothing to measure against (0 for a mesh accepted as the first
    // reference); FLT_MAX when nothing was measured.
    float residual = FLT_MAX;
    float correctionLength = 0.0f;   // length of the translation of result x initial^-1
    bool accepted = false;
    LMXMeshExt* mesh = nullptr;      // not owned
    Mat4 resultMatrix;               // the accepted pose (identity when not accepted)
    Mat4 initialMatrix;              // the mesh's model matrix before the step
    SurfaceFit fit;                  // the measure behind residual (nothing measured: none was taken)
    PartFit partFit;                 // how the points of that pose on the part lie on it
    // The step of the reference's coordinates when the run was refused for it (ReferenceTooCoarse);
    // 0 otherwise.
    float referenceStep = 0.0f;
};

// Judging a pose on the mesh's own points: at most kFitSamples points (an even sample, the same for
// every pose) are measured against the fixed surfaces; a point within kFitBand x maxResidual of a
// surface is an inlier. Poses are compared by the points that change sides between them, then by
// the spread of every point, one off counting as one at the band's edge (AlignEngine::Better,
// through FitsBetter); the best is accepted with an inlier RMS below maxResidual and at least kMinOverlap
// of the points inliers: a floor that a right pose of a part reaches even when 40 % of the scan's
// points lie on something else (a table, a fixture). Surfaces given as points only widen the band
// and the limit by their spacing.
inline constexpr size_t kFitSamples = 20000;
inline constexpr float kFitBand = 2.0f;
inline constexpr float kMinOverlap = 0.5f;
// The last refinement on the surfaces: points it takes at most (those the fit is judged on), and
// the step (per unit of maxResidual) below which it has converged.
inline constexpr size_t kConvergeSamples = kFitSamples;
// Points a sparse search's wide reaches converge on at most (AlignEngine::LaddersOntoSurfaces).
inline constexpr size_t kLadderPoints = 100;
inline constexpr float kConvergePrecision = 0.01f;
// Poses of a global registration refined by ICP, at most.
inline constexpr size_t kGlobalPoses = 3;
// A set of no more points than the turned poses are moved with (kPlacementSamples: probed points,
// a few a face) is too sparse for the cells ICP matches on: it is searched on the faces themselves
// with every point (AlignEngine::SearchSparse).
inline constexpr size_t kSparsePoints = 500;

// Points of a sample in the band of one pose and not of the other (flags as Measure gives them,
// for the same sample): inA counts those only a has, inB the reverse.
void ChangedSides(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint64_t& inA, uint64_t& inB);

// Whether fit a is clearly better than fit b, both measured on the same points: more inliers by
// more than three standard errors of the points that changed sides (onlyA: inliers of a that b
// lacks, onlyB the reverse; a paired count), or, with as many within that, a smaller spread of
// every measured point (its squared distance, one beyond the fits' limit counting as the limit's)
// by more than three standard errors of an RMS of that many points: with as many inliers in both,
// the inliers' RMS compared. A measured fit is better than one with nothing measured. Fits equal within that noise are equivalent. Poses are compared through
// AlignEngine::Better, which decides by this where the scan's noise does not.
bool FitsBetter(const SurfaceFit& a, const SurfaceFit& b, uint64_t onlyA, uint64_t onlyB);

struct AlignEngineParams {
    float voxelSize = 0.1f;            // sampling of the alignment meshes and of the reference grid
    float icpDistanceFactor = 10.0f;   // multiplies voxelSize for grid cells, sampling and ICP threshold
    // The inliers' RMS must stay below this (the fit band is kFitBand times this); set for each
    // mesh to kResidualNoise x its measured noise plus surfaceTolerance, at least kResidualFloor x
    // its principal diagonal (ResidualLimit). ICP's residual on the pass's cells is held to the
    // larger of this and kResidualVoxels x voxelSize, times icpDistanceFactor (MatchLimit).
    float maxResidual = 2.0f;
    // How far the fixed meshes' faces may lie from the surfaces they stand for (a tessellation's
    // chord tolerance).
    float surfaceTolerance = 0.0f;
    // The scan's measured noise (ScanMeasure; set for each mesh with maxResidual): how many of a
    // right pose's points its spread leaves beyond the band (LeavesPointsOff).
    float noise = 0.0f;
    // Where that noise was read over balls as wide as the scan (ScanMeasure::noiseSpansPoints): a
    // probed set's points are then never held to it.
    bool noiseSpansPoints = false;
    // Whether the scan's normals tell which surface a point lies on (ScanMeasure): where they do
    // not, none of its points is on another surface by its normal.
    bool normalsFollowSurfaces = true;
    // kResidualFloor x the scan's principal diagonal (set with maxResidual): the least a fit's
    // noise limit is (PartFit).
    float residualFloor = 0.0f;
    // The coarse pass: its poses are only as precise as its cells, so they are compared and
    // accepted within MatchBand and MatchLimit; the fine pass judges them within the scan's noise.
    bool judgeOnMatching = false;
    // Reference cells within this of the mesh form its target (0, or none within it: all of them).
    float gatherRadius = 0.0f;
    float rotationLimit = 0.0f;        // largest accepted rotation of a correction, radians (0: none)
    float translationLimit = 0.0f;     // largest accepted translation of a correction (0: none)
};

// A scan's voxel size per unit of its diagonal (at least its average point spacing); ICP's residual limit in voxel sizes; maxResidual in units of the mesh's noise (the RMS
// of a right pose's inliers is about the noise) and, at least, per unit of its diagonal (what
// float coordinates and ICP's convergence leave of a scan without noise).
inline constexpr float kVoxelPerDiagonal = 0.003f;
inline constexpr float kResidualVoxels = 1.0f;
inline constexpr float kResidualNoise = 2.0f;
inline constexpr float kResidualFloor = 1e-4f;

// What a run takes of a moving mesh's points (its selection, where it has one), once per run.
struct ScanMeasure {
    bool usable = false;      // HasUsablePoints, with a finite positive diagonal and spacing
    uint64_t finite = 0;      // finite points
    float diagonal = 0.0f;    // PrincipalDiagonal
    float spacing = 0.0f;     // average point spacing
    float noise = 0.0f;       // ReadSurfaceNoise
    // The scan's normals tell which surface a point lies on (SurfaceNoise::normalsFollowSurfaces).
    bool normalsFollowSurfaces = false;
    // NoiseBallsSpanThePoints: the noise read tells how so few points spread over the part, not
    // their noise.
    bool noiseSpansPoints = false;
};
ScanMeasure MeasureScan(const LMXMeshExt& mesh);
// maxResidual for a scan so measured, against surfaces within that tolerance.
float ResidualLimit(const ScanMeasure& measure, float surfaceTolerance);

// The diagonal of the points' box along their principal axes (the same however the points are
// turned); non-finite points are left out; 0 for fewer than two points.
float PrincipalDiagonal(const std::vector<Vec3>& points);

// A moving mesh is aligned only when its size is comparable with the fixed meshes': its principal
// diagonal over the diagonal of their world box is neither above kLargestSizeRatio (the part
// would lie inside a small piece of the scan) nor below 1 / kSmallestSizeRatio (the scan would
// cover a speck of the part, which its shape cannot place reliably, while matching it over the
// whole part would cost time and memory growing with the square of the ratio). Sizes that far
// apart come from a wrong unit, not from the part.
inline constexpr float kLargestSizeRatio = 10.0f;
inline constexpr float kSmallestSizeRatio = 10.0f;
// The ratio (NaN when either size is not a positive number).
float SizeRatio(const LMXMeshExt& moving, const std::vector<LMXMeshExt*>& fixed);
// Whether a ratio lies within the limits (a NaN ratio does: nothing to compare).
bool SizesComparable(float ratio);
// "1000 times smaller than" or "20 times larger than" (two significant digits), to name a ratio.
std::string SizeRatioText(float ratio);

// Single-precision coordinates lie on steps that grow with their distance from the origin (7.8 mm
// at 100 km): the host gives its bodies' faces in them, and the reference is built from the fixed
// meshes' world coordinates. A moving mesh keeps its own frame (its points in its coordinates, its
// poses mapping them into the world), so where it lies does not matter; where the reference itself
// lies, it does. A run judges fits to its residual limit, kResidualNoise times the noise it allows
// a scan: a reference whose coordinates are rounded (by up to half a step) by more than that noise
// cannot be measured to the scan's precision, and the run is refused (ReferenceTooCoarse).
//
// The step between adjacent single-precision numbers at the meshes' farthest world coordinate (the
// largest magnitude of a component of a placed vertex, in double precision); 0 without finite
// vertices.
float CoordinateStep(const std::vector<LMXMeshExt*>& meshes);
// Whether coordinates on that step are too coarse for a run with that residual limit.
bool ReferenceTooCoarse(float step, float maxResidual);

// How a prepared mesh is placed.
struct PlaceOptions {
    bool fromLastAccepted = true;  // ICP from the last accepted mesh's pose as well
    bool global = true;            // ICP from the global registration's best poses as well
    // The mesh's pose was accepted before (the fine pass): only ICP from that pose, which is kept
    // unless ICP's pose fits better.
    bool refineOnly = false;
    // Where the user placed the mesh before the run (refined too, where it is not the pose the
    // mesh has now).
    std::optional<Mat4> userStart;
};

class AlignEngine {
public:
    explicit AlignEngine(std::unique_ptr<AlignABI> backend);
    ~AlignEngine();
    AlignEngine(const AlignEngine&) = delete;
    AlignEngine& operator=(const AlignEngine&) = delete;

    // The reference: every fixed mesh's points (selected points only where it has a selection), in
    // world space; a mesh with faces adds points sampled on its triangles at half the cell size, so
    // that large flat faces count by their area. False at the first mesh without vertices or
    // without one normal per vertex; the meshes before it stay in the grid.
    bool BuildReferenceGrid(const std::vector<LMXMeshExt*>& fixed);
    // Empties the reference grid, replaces the three alignment meshes with new empty ones and
    // forgets what poses were judged against (the next reference chooses again). The poses of the
    // global registrations made so far are kept.
    void ResetMeshes();
    // Matching on a scan's own sampling: the voxel size and the gather radius for the next steps;
    // where the voxel size changes, the reference grid is built again on cells of that size (the
    // fixed meshes, and the meshes accepted so far where they were placed).
    void MatchAt(float voxelSize, float gatherRadius);
    // Counts the changes to what a step is judged against: a new reference, a mesh joining it,
    // ResetMeshes (MatchAt lays the same reference on other cells, which is no change). A mesh
    // tried again on the same revision, from the same pose, gets the same result.
    uint64_t ReferenceRevision() const { return mRevision; }
    // Builds the moving alignment mesh from the mesh and the fixed one from the reference around it
    // (the whole reference where the mesh's placement puts it away from all of it); finite: the
    // mesh's finite points (ScanMeasure; 0: counted where needed).
    void PrepareStep(const LMXMeshExt& mesh, uint64_t finite = 0);
    // Places the prepared mesh: ICP from each start the options allow, every pose judged on the
    // mesh's own points, the best kept (see the top of this file). Without a reference the mesh is
    // accepted where it is (where there are surfaces to judge it against, only if it lies on them)
    // and becomes the reference. On acceptance: matrix := the pose, the moving alignment mesh is
    // left in it and its points join the reference. residual and `fit` describe the pose accepted
    // (residual: the RMS of all the mesh's points); refused, the best pose tried, where the mesh
    // stood and where the user placed it (options.userStart) included; unchanged when there is
    // nothing to measure against.
    bool Place(const PlaceOptions& options, Mat4& matrix, float& residual);
    // The moving alignment mesh becomes the last accepted one.
    void AcceptMoving();
    size_t GridCellCount() const { return mGrid ? mGrid->CellCount() : 0; }
    // The fit of the prepared mesh's points in a placement (world), inliers within band (whole:
    // every point's distance as well; within: flags within flagBand, where positive, else band);
    // nothing measured when there is nothing to measure against.
    SurfaceFit MeasureFit(const Mat4& placement, float band, bool whole = false, size_t samples = kFitSamples,
                          std::vector<uint8_t>* within = nullptr, float flagBand = 0.0f);
    // The band of the acceptance test: kFitBand x maxResidual, widened for surfaces given as points.
    float FitBand() const;
    // The residual ICP may end with on the current pass's cells (see AlignEngineParams).
    float MatchLimit() const;
    // The band of the matching (ranking starts for ICP, telling the reference's symmetries):
    // kFitBand x MatchLimit, widened as FitBand is.
    float MatchBand() const;
    // The band poses are compared and accepted by: MatchBand while judgeOnMatching, else FitBand.
    float JudgeBand() const;
    // Whether a measured fit is good enough to accept.
    bool FitAccepted(const SurfaceFit& fit) const;
    // The band that tells which points a pose leaves off the part: the acceptance band less one
    // chord tolerance (a right pose's points lie within the tolerance plus their noise); MatchBand
    // while judgeOnMatching.
    float TellBand() const;

    // How the prepared mesh's points that the pose puts on the part lie on it (PartFit): judged
    // where poses converge onto faces and every fixed surface has faces; else not judged. noise:
    // the noise they are held to where it is known already (another pose of the same points), else
    // read. asPart (may be null): a flag per point of the sample judged, 1 for a point that counts
    // as the part's wherever it lies within the band, whichever way it faces (another pose's
    // points on the part: they are held to the noise in this one too); flags (may be null): the
    // points this pose counts as the part's.
    PartFit JudgeOnPart(const Mat4& pose, float noise = 0.0f, const std::vector<uint8_t>* asPart = nullptr,
                        std::vector<uint8_t>* flags = nullptr);
    // The motion of a pose that the points on the part leave free, into part (PartFit::freeSlide,
    // freeTurn): the points placed over a face's inside (at) with that face's normal. Turns only
    // where `turns`.
    void FindFreeMotion(const std::vector<Vec3>& at, const std::vector<Vec3>& normals, bool turns, PartFit& part);
    // The part's corners: an even sample of each fixed mesh's vertices (world).
    std::vector<Vec3> PartCorners() const;
    // Whether a turn (world) lays the part's corners onto the part within band: a symmetry of the
    // part, under which either pose is right.
    bool LaysPartOnItself(const std::vector<Vec3>& corners, const Mat4& turn, float band);

    AlignEngineParams params;
    float cellSize = 1.0f;  // of the reference grid; set whenever points go into an empty grid
    SurfaceFit fit;         // the whole measure of the best pose the last Place found
    PartFit partFit;        // and how its points on the part lie on it
    // The least residual an ICP run of the last Place ended with, over the residual ICP is held to
    // (RefineFrom); FLT_MAX where none ran.
    float leastIcpExcess = FLT_MAX;
    // Whether the last Place, refused, came nowhere near the part: the mesh is searched on the
    // cells (more than kSparsePoints points), every ICP run ended kNowhereExcess times its limit
    // or more, the pose told lays fewer than kMinOverlap of its points within the band, and none of
    // the starts those runs took, converged onto the faces by the mesh's points alone, lays it on
    // the part as the fine pass would accept it (a scan much smaller than the reference it was
    // matched against, which ICP's pairs from the reference draw off).
    bool FoundNowhere();
    // Whether the prepared mesh's poses are judged against the fixed faces (ConvergesOnFaces).
    bool JudgesOnFaces() { return ConvergesOnFaces(); }
    // The global registration's poses kept for the mesh, taken out (none where none are kept), and
    // kept for it again (none: none are).
    std::optional<std::vector<Mat4>> TakeGlobalPoses(const LMXMeshExt* mesh);
    void KeepGlobalPoses(const LMXMeshExt* mesh, std::optional<std::vector<Mat4>> poses);

private:
    // A pose of the prepared mesh and how it fits.
    struct Candidate {
        Mat4 pose;
        SurfaceFit fit;
        float icpResidual = 0.0f;  // of the ICP that reached it (0: the pose as it stood)
        std::vector<uint8_t> within;  // per measured point: within flagBand
        float flagBand = 0.0f;        // the band of the flags (Judge: TellBand)
    };
    // The fit of a candidate's pose within JudgeBand, its flags within TellBand, on an even sample
    // of at most `samples` points.
    void Judge(Candidate& c, size_t samples = kFitSamples);
    // How many of `measured` points of a right pose the scan's noise may leave beyond a band (less
    // the surfaces' tolerance): a normal spread of that noise leaves a known share of them beyond
    // it; three standard errors of such a count and one point more are allowed.
    double OffByNoise(uint64_t measured, float band) const;
    static uint64_t OffCount(const Candidate& c);
    // Whether a candidate leaves more of its points off the part (its flags) than the noise
    // explains: points of a feature the pose does not put on its place (a key turned away, a boss
    // upside down), or strays off the part in every pose.
    bool LeavesPointsOff(const Candidate& c) const;
    // A round axis of the reference (its spread about it is round: kRoundMoments) through its
    // centroid, with the number of even turns a full turn about it is searched in.
    struct RoundAxis {
        Vec3 centre, axis;
        int steps = 1;
        Mat4 Turn(int j) const;  // j of the steps (world transform)
    };
    // ICP of the moving alignment mesh from start; false when ICP cannot run, its residual is not
    // below maxResidual or (limited) the correction exceeds its limits.
    bool RefineFrom(const Mat4& start, bool limited, Candidate& out);
    // The best poses of a global registration of the prepared mesh on the reference around it
    // (world placements), computed once per mesh and kept for later steps of the run.
    const std::vector<Mat4>& GlobalPoses();
    // The 23 turns that map a box along the fixed alignment mesh's principal axes, about its
    // centroid, onto a box of the same extents (world transforms); none for fewer than 4 points.
    std::vector<Mat4> ReferenceTurns() const;
    // Each principal axis of the fixed alignment mesh about which its spread is round
    // (kRoundMoments), with turns in even steps that move none of the placed points (world) farther
    // than the band (one step without points); none for fewer than 4 points.
    std::vector<RoundAxis> RoundAxes(const std::vector<Vec3>& placed, float band) const;
    // Placements that put the moving alignment mesh's centroid on the fixed one's and its principal
    // axes on the fixed one's: the axes of the points' spread, and those of the normals' directions
    // (the faces of a partial scan of a box turn it as the box's faces do). None for fewer than 4
    // points in either.
    std::vector<Mat4> PrincipalPoses() const;
    // The pose converged onto the fixed faces themselves (the fine pass's last refinement), on an
    // even sample of the mesh's points (0: all of them), its pairs within `band` (0: JudgeBand).
    // facing: where the set is probed with normals (ProbedNormals), each point pairs only with
    // the faces that face its way (kOtherSurfaceAngle). Converged to kConvergePrecision times
    // `limit` (0: maxResidual).
    // rounds: onto the rounds the faces stand for (SurfaceFitMeter::Converge), as an answer is
    // converged once the search has found it.
    Mat4 OntoSurfaces(const Mat4& pose, size_t samples = kConvergeSamples, float band = 0.0f, bool facing = false,
                      float limit = 0.0f, bool rounds = false);
    // The pose converged within four, then two times the judging band, then within it: from a start
    // a few millimetres off (a few degrees, or a turn about axes a part's features tilt), where
    // within the band alone a coarse scan's far-apart points fall onto the ledges beside their own.
    Mat4 ReachedOntoSurfaces(const Mat4& pose, size_t samples = kConvergeSamples);
    // The pose converged within `reach`, halving down to the judging band, then within it; the
    // reaches wider than twice the band on an even sample of kLadderPoints of the points and each
    // to a share of itself (they only bring the set within the next), the last ones on all of
    // them. facing: as OntoSurfaces. A rung that lays the points worse within the next reach is
    // held back; where one was, the ladder that takes every rung gives a second pose.
    std::vector<Mat4> LaddersOntoSurfaces(const Mat4& pose, float reach, bool facing = false);
    // A pose the sparse search converged: judged, kept among those it saw (mSparseSeen) and
    // considered against the best.
    void ConsiderSparse(const Mat4& pose, std::optional<Candidate>& best);
    // A sparse set (at most kSparsePoints, no selection) with a usable normal (UsableNormal) at
    // every point.
    bool ProbedNormals() const;
    // Whether, in the pose, more of the points over a face's inside follow that face's line with
    // their own normals (within kOtherSurfaceAngle, either sign) than cross it: the file's normals
    // are the surfaces' (not 0 0 1 for every point).
    bool NormalsFollowFaces(const Mat4& pose);
    // Whether poses converge onto faces here: the fine pass, against fixed meshes with faces.
    bool ConvergesOnFaces();
    // In the fine pass, against faces: the start converged onto them as it stands, kept when it
    // fits better than best. False (nothing considered) in the coarse pass or without faces.
    bool ConsiderConverged(const Mat4& start, std::optional<Candidate>& best);
    // The one comparison of two poses (measured on the same sample), wherever they come from: only
    // the points that one puts within the flags' band and the other does not decide (strays off in both
    // tell nothing). Judged within the scan's noise, a pose that leaves off more of the other's
    // points than the noise explains, while the other leaves off no more of its points than that,
    // is worse; otherwise FitsBetter.
    bool Better(const Candidate& a, const Candidate& b) const;
    // Keeps c when it fits better than best (or there is no best yet).
    void Consider(const Candidate& c, std::optional<Candidate>& best) const;
    // The verdict on a sparse set (at most kSparsePoints, in the fine pass, against faces, after the
    // search): the list of poses (where it stood, where the user placed it, the search's answer and
    // every pose it converged, and the poses the part's near-symmetries and repeated features make
    // of the best) each converged onto the true surfaces and measured by the one distance
    // (SurfaceFitMeter's rounds); the best of them by one score (the points within kOnBand times
    // their noise, then the spread of every point) is told, or refused where its points stray from
    // the part beyond their own noise, leave a motion free, or lie on the part as well in another
    // pose of the list. The noise is that the answer's points on the part leave over the pose's
    // freedoms: points off the part (a table's) fix nothing.
    bool DecideProbed(const Mat4& start, const std::optional<Mat4>& userStart, const std::optional<Candidate>& found,
                      Mat4& matrix, float& residual);
    // A sparse set refused where it stands (no noise could be read in any pose).
    bool RefuseProbed(const Mat4& start, float& residual);
    // An even sample of the fixed alignment mesh's points in world space, with a tree over them.
    struct ReferencePoints {
        explicit ReferencePoints(const AlignMeshABI& fixed);
        std::vector<Vec3> points;
        std::unique_ptr<PointKdTree> tree;
    };
    // Refines, from the turned poses of the best pose and of the principal poses, the few that fit
    // best before ICP; best becomes any pose that fits better.
    void RefineTurnedPoses(std::optional<Candidate>& best);
    // A sparse set (at most kSparsePoints, in the fine pass, against faces): from each of the given
    // poses, the best and the poses of the principal axes, turned by every turn of the part's
    // principal frame and about its round axes, converged onto the faces with every point from the
    // set's own size down to the band; best becomes any that fits better.
    void SearchSparse(const std::vector<Mat4>& given, std::optional<Candidate>& best);
    // Each of the sparse search's starts kept turned as it is and moved where most of the set's
    // points meet faces of the part that face their way (counted on an even sample of the
    // reference's points); the moves most points agree on converged and compared.
    void MoveSparseOntoFaces(const std::vector<Mat4>& starts, std::optional<Candidate>& best);
    // The turns (world poses, no move) that carry a pair of the directions the set's own normals
    // gather in (the faces it was probed on) onto a pair of the part's face directions at the same
    // angle: a set's principal frame, which a few points beside the part (a table's) tilt, need
    // not lie near its turn. Empty without the set's normals.
    std::vector<Mat4> FacePairTurns();
    // A sparse set whose best pose leaves points off the part: each such point laid onto the
    // part's faces that face its way (an even sample of the reference's points) by moving the
    // whole set, the moves that keep every other point on converged and compared (a shift by the
    // pitch of a repeated feature: one point on the feature that is not repeated tells it); best
    // becomes any that fits better.
    void LayOffPointsOn(std::optional<Candidate>& best);
    // Of the points the answer leaves off the part, how many another pose of the sparse search
    // puts on while it leaves off no more of the answer's points than the noise explains, and lays
    // every point it puts on the part within their noise (part: how the answer's lie): no strays,
    // they decide against the answer (0: none; the other pose's move and turn from it). A pose
    // that lays points off the part (a table's) onto it only within the search's wide band tells
    // nothing.
    uint64_t OffPointsPlacedElsewhere(const Candidate& answer, const PartFit& part, float& move, float& turn);
    // A scan's answer may lay one part of it on the part and leave off another that a second pose
    // lays on (a scan joined from set-ups registered apart): the points near those it leaves off,
    // converged alone from it, give that pose. Where that pose lays nearly as many points, among
    // them most of those the answer leaves off, and leaves off more of the answer's than the noise
    // explains, neither pose is the scan's: how many the answer leaves off that it lays on (0:
    // none), how many of the answer's it leaves off, and its move and turn (radians) from it.
    uint64_t PartsPlacedApart(const Candidate& answer, uint64_t& leaves, float& move, float& turn);
    // How many of the points the pose puts beyond TellBand of the part lie inside it, behind the
    // face they lie nearest (on a round, the round) and deeper than kInsideDepth bands, where more
    // than the noise explains, more than a share (kInsideShare) of those beyond and
    // kFewestInside at least do: points of another part, or of parts of a scan that do not agree,
    // laid through the part's faces. A table's or a fixture's points lie outside it. 0: no more
    // than that.
    uint64_t PointsInside(const Mat4& pose);
    // Converges and refines the pose `from` turned about each round axis of the reference
    // (RoundAxes) where that lays the points it leaves off onto the part (the turns that bring on
    // as many as the most, within their count's noise: two keys that trade places tie; one start
    // per run of neighbouring turns, all the way round, at the middle of the run's longest stretch
    // of turns that bring on its most; every run tried; a point that lies on the part in most
    // turns about an axis tells no turn and is not counted); best becomes any pose that fits
    // better.
    void RefineRoundTurns(const Candidate& from, std::optional<Candidate>& best);
    // Converges and refines the pose `from` turned about each round axis by the turn that lays an
    // even sample of its points closest to the part, and by the one that lays the sample's
    // features' points closest (points on the part in most turns left out; each point's squared
    // distance, one beyond the band counting as the band's), where that turn, converged on a few
    // points, fits better than `from` itself: a pose turned a little about the axis leaves a
    // feature's points beside the feature yet within the band, where no point lies off for
    // RefineRoundTurns to start from.
    void RefineClosestRoundTurn(const Candidate& from, std::optional<Candidate>& best);
    // The poses that the reference's near-symmetries (the turns of its principal frame under which
    // the best pose, converged on the faces, fits the mesh's points about as well: not clearly
    // worse; and one turn that swaps the ends of each round axis, whatever its fit, with its turns
    // about that axis) make of the best pose, each converged on the faces and compared; best
    // becomes any that fits better. The matching cannot tell them apart (a channel with one leg a little
    // longer, flipped): only the faces can. In the fine pass, against faces.
    void CompareSymmetricPoses(std::optional<Candidate>& best);
    // The round-turned and near-symmetric poses of the best pose (RefineRoundTurns and
    // RefineClosestRoundTurn, then CompareSymmetricPoses), taken from the answer itself before it
    // is given (and again from a pose of them that beats it).
    void CompareNearSymmetries(std::optional<Candidate>& best);
    // Whether the points tell the answer (its points on the part: part) from the poses that the
    // reference's near-symmetries make of it: the turns the last CompareSymmetricPoses did not find
    // clearly worse, and kAlikeTurns even turns about each round axis, each converged on the faces.
    // One that the answer does not clearly beat, that puts as many points on the part and lies
    // within their noise (PartFit), where the turn between the two does not lay the part's corners
    // onto the part (a symmetry of the part: either pose is right), is a second answer the points
    // cannot tell from the first. Its turn from the answer (radians); 0 where there is none, or
    // where it lies beside the answer without turning (under kLeastTieTurn): then its move, else 0.
    // The answer moved without turning where the part's own faces lie on themselves near its points
    // (RepeatMoves: a repeated feature's pitch) is compared the same way, and told by its move.
    // Turns about a round axis that tie at several of those even turns leave that turn free: then
    // none is told, and freeTurn and freeTurnPoint name the axis. along: the move's direction.
    float AlikePoseTurn(const Candidate& answer, const PartFit& part, float& move, Vec3& along, Vec3& freeTurn,
                        Vec3& freeTurnPoint);
    // The answer moved, not turned, so that its points that lie on the part meet faces of the part
    // that face as their own faces do (the faces they lie on in the answer): moves that most of
    // them agree on, counted in cells of the reference's spacing on an even sample of its points,
    // each converged onto the faces. The move that keeps the answer where it is is left out. A
    // repeated feature (ribs at a pitch) gives one such move per pitch within the part.
    std::vector<Mat4> RepeatMoves(const Candidate& answer);
    // The pose moved (not turned) so that the moving mesh's points lie on the reference region
    // they face.
    Mat4 OntoReference(const Mat4& pose, const ReferencePoints& reference) const;
    // The identity and those of the turns under which the pose fits the prepared mesh as well (the
    // reference's symmetries as far as the mesh's points can tell).
    std::vector<Mat4> SymmetriesOf(const Mat4& pose, const std::vector<Mat4>& turns);
    // Whether pose a is pose b after one of the symmetries (within ICP's coarse reach), judged at
    // the corners of the moving alignment mesh's box (lo, hi).
    bool SamePoseUpTo(const Mat4& a, const Mat4& b, const std::vector<Mat4>& symmetries, Vec3 lo, Vec3 hi) const;
    void AddToGrid(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, const Mat4& m);
    // The accepted moving alignment mesh's points join the reference grid (and, where poses are
    // judged against accepted meshes, the mesh joins those).
    void JoinReference(const Mat4& placement);
    const SurfaceFitMeter* Meter();
    // The prepared mesh's points that are aligned: its selection's, when it has one, else all
    // (mSource must be set).
    const std::vector<Vec3>& SourcePoints() const {
        return mSource->selection.empty() ? mSource->vertices : mSelectedPoints;
    }

    // What poses are judged against: the fixed meshes that formed the first reference; when there
    // were none, the meshes accepted in the run (the first of them became the reference).
    std::vector<const LMXMeshExt*> mFitSurfaces;
    bool mFitSurfacesChosen = false;
    bool mFitToAccepted = false;
    std::unique_ptr<SurfaceFitMeter> mMeter;  // over mFitSurfaces; null until needed or after a change
    // Whether poses are measured against, and converged onto, the rounds the fixed faces stand for
    // (SurfaceFitMeter's rounds): once a Place's search has found its answer. The search itself
    // works on the flat faces, whose normals hold a round part's turn against points off the part
    // in its wide reach, and judges the poses it finds as it converges them.
    bool mOnRounds = false;
    // Added to the fit band and the residual limit where poses are judged against surfaces given
    // as points only: their largest average spacing (0 when every surface has faces). Set with
    // mMeter.
    float mFitAllowance = 0.0f;
    // The prepared mesh and the points of it that are aligned (its selection, when it has one).
    const LMXMeshExt* mSource = nullptr;
    std::vector<Vec3> mSelectedPoints;
    uint64_t mSourceFinite = 0;  // its finite points (0: unknown)

    // The global registration's poses of each mesh of the run.
    std::unordered_map<const LMXMeshExt*, std::vector<Mat4>> mGlobalPoses;
    // The turned poses of the last CompareSymmetricPoses that the pose it started from did not
    // clearly beat (converged on a few points), for AlikePoseTurn.
    std::vector<Mat4> mAlikeTurns;
    // The poses the sparse search converged, judged as every pose (Judge), for
    // OffPointsPlacedElsewhere.
    std::vector<Candidate> mSparseSeen;
    // The starts the coarse pass's ICP ran from in the last Place, for FoundNowhere.
    std::vector<Mat4> mMatchStarts;

    std::optional<VoxelGridNormals> mGrid;
    // What the grid holds: the fixed meshes of the last BuildReferenceGrid and the accepted
    // alignment meshes with their placements (MatchAt builds it again from them).
    std::vector<LMXMeshExt*> mReferenceMeshes;
    struct Joined {
        std::vector<Vec3> points, normals;
        Mat4 placement;
    };
    std::vector<Joined> mJoined;
    uint64_t mRevision = 0;  // ReferenceRevision
    std::unique_ptr<AlignABI> mBackend;
    AlignMeshABI* mFixed = nullptr;
    AlignMeshABI* mLastAccepted = nullptr;
    AlignMeshABI* mMoving = nullptr;
};

class LMXAutoAlign {
public:
    LMXAutoAlign(std::unique_ptr<AlignABI> backend, bool firstPass);
    ~LMXAutoAlign();
    LMXAutoAlign(const LMXAutoAlign&) = delete;
    LMXAutoAlign& operator=(const LMXAutoAlign&) = delete;

    // Empties pending and marks the auto-align finished.
    virtual void Reset();
    // Queues the moving meshes with usable points, a size comparable with the fixed meshes' and a
    // limit that the fixed meshes' coordinates can be measured to where they lie (the others are
    // logged and left out; those of the last kind in tooFar, with referenceStep) and builds the
    // reference from the fixed ones on the cells of the first queued mesh (each step then matches
    // at its own scan's: AlignEngine::MatchAt); the first call sets the residual limit from it.
    // False when a list is empty, when no moving mesh can be aligned, or when the reference could
    // not be built and fewer than two meshes move.
    bool AddScans(const std::vector<LMXMeshExt*>& moving, const std::vector<LMXMeshExt*>& fixed);
    // Attempts the front pending mesh (a mesh in `placed` is only refined); false when nothing is
    // pending.
    bool Step();
    // After a cycle: queues the meshes it did not accept again while cycles place meshes; after a
    // cycle that accepted nothing following one that did neither, the coarse pass gives way to the
    // fine pass (a new reference of the fixed meshes; the placed meshes first, refined from their
    // pose, then the others but those found nowhere near the part), and the fine pass ends the
    // run. False when the run is over (steps then holds the fine pass's records).
    bool EndCycle(const std::vector<LMXMeshExt*>& fixed);

    std::list<LMXMeshExt*> pending;
    std::vector<AlignStep> steps;
    bool firstPass = true;
    bool useGlobalRegistration = true;
    bool retryFromLastAccepted = true;
    bool finished = false;
    int64_t previousCycleCount = 0;  // meshes pending at the start of the cycle before the current one
    int64_t currentCycleCount = 0;   // meshes pending at the start of the current cycle
    // Meshes accepted in the coarse pass, and their records: the fine pass refines them from their
    // pose.
    std::unordered_set<const LMXMeshExt*> placed;
    std::vector<AlignStep> coarseAccepted;
    // Meshes the coarse pass found nowhere near the part (AlignEngine::FoundNowhere), and their
    // records: the fine pass does not search them again, and those records are their results.
    std::vector<AlignStep> coarseNowhere;
    std::unique_ptr<AlignEngine> engine;
    // The step of the fixed meshes' coordinates where AddScans found it too coarse for a scan's
    // own limit (ReferenceTooCoarse), and those scans; else 0 and none.
    float referenceStep = 0.0f;
    std::vector<LMXMeshExt*> tooFar;
    // Each moving mesh's measure, taken when it is first queued.
    std::unordered_map<const LMXMeshExt*, ScanMeasure> measures;
    // Each moving mesh's pose when it was first queued (where the user placed it).
    std::unordered_map<const LMXMeshExt*, Mat4> startPoses;

private:
    bool mSized = false;  // the run's parameters are set
    std::optional<float> mCoordinateStep;  // of the fixed meshes (CoordinateStep), once per run
    // Each mesh's last record and the reference revision it was made on: a step on the same
    // revision, from the same pose, repeats it rather than the search (a refused mesh queued again
    // in a cycle that changed nothing; a new pass is a new revision).
    struct Tried {
        uint64_t revision = 0;
        AlignStep record;
        bool nowhere = false;  // the coarse pass found it nowhere near the part
    };
    std::unordered_map<const LMXMeshExt*, Tried> mTried;
};

class LMXAlignAlgorithm {
public:
    using BackendFactory = std::unique_ptr<AlignABI> (*)();
    LMXAlignAlgorithm(BackendFactory factory, bool firstPass);
    virtual ~LMXAlignAlgorithm();

    // Constructs an auto-align with a new back-end instance in the caller's storage.
    virtual void CreateAutoAlign(std::optional<LMXAutoAlign>& storage) const;

    // Aligns the moving meshes onto the fixed ones. true: the run took place; results holds, in
    // the order of moving, the last step record of each attempted mesh, and every accepted mesh
    // carries its result matrix; a mesh refused because the fixed meshes lie too far from the origin
    // for its own limit (ReferenceTooCoarse) has a record that is not accepted, with that step.
    // false: nothing to do (no moving mesh, no usable reference), or the run was cancelled through
    // the progress values; then results is empty and every moving mesh is back at its model matrix
    // from before the run. onStep (may be empty) sees every step. surfaceTolerance: how far the
    // fixed meshes' faces may lie from the surfaces they stand for (the chord tolerance of a
    // tessellation; 0: they are exact).
    bool Run(std::vector<AlignStep>& results, const std::vector<LMXMeshExt*>& moving,
             const std::vector<LMXMeshExt*>& fixed, const std::function<void(AlignStep*)>& onStep,
             float surfaceTolerance = 0.0f) const;

private:
    BackendFactory mFactory;
    bool mFirstPass;
    std::unique_ptr<AlignABI> mBackend;  // made with the object; a run uses its own
};

// The two process-wide algorithms: points ICP with a coarse and a fine pass, and the Faceweld
// library in one fine pass (nothing in the add-in runs the latter).
const LMXAlignAlgorithm& LMXAlignTM();
const LMXAlignAlgorithm& LMXAlignML();

}  // namespace LMX
