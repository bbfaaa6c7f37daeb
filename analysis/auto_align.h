// Automatic alignment: moves scan meshes ("moving") onto reference meshes ("fixed") by changing
// each moving mesh's model matrix, one mesh at a time.
//
// Every fixed mesh, and every moving mesh once accepted, is accumulated into a voxel grid of
// averaged points with normals (the reference). Each moving mesh is registered by ICP against the
// reference cells around it, then judged on its own points: a pose is accepted only when ICP's
// residual is within the limit, the correction within its limits, and the mesh's points lie on
// the fixed meshes (their triangles, or their points where they have no faces) closely enough and
// over a share that a wrong pose does not reach. A rejected mesh is retried from the last
// accepted pose and then from a global registration (which chooses its own voxel size). Meshes
// that fail are retried in later cycles while other meshes are being accepted; a coarse pass is
// followed by a fine pass for the meshes still not placed (with the accepted ones added to the
// reference).
//
// The run's sizes come from the first moving mesh with usable points (analysis/surface_fit.h);
// moving meshes without usable points are left out of the run, with a log line.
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
#include <vector>

#include "analysis/align_backend.h"
#include "analysis/surface_fit.h"
#include "framework/downsample.h"
#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// One attempted mesh.
struct AlignStep {
    int32_t stepNumber = 0;          // 1-based position in the step list when made
    // The RMS distance of the mesh's points (those within the fit band) to the fixed surfaces in
    // the last pose the step judged; the ICP residual where there was nothing to measure against
    // (0 for a mesh accepted as the first reference); FLT_MAX when no pose was judged.
    float residual = FLT_MAX;
    float correctionLength = 0.0f;   // length of the translation of result x initial^-1
    bool accepted = false;
    LMXMeshExt* mesh = nullptr;      // not owned
    Mat4 resultMatrix;               // the accepted pose (identity when not accepted)
    Mat4 initialMatrix;              // the mesh's model matrix before the step
    SurfaceFit fit;                  // the measure behind residual (nothing measured: none was taken)
};

// Acceptance of a pose on the mesh's own points: at most kFitSamples points (an even sample) are
// measured against the fixed surfaces; a point within kFitBand x maxResidual of a surface is an
// inlier; a pose is accepted with an inlier RMS below maxResidual and at least kMinOverlap of the
// points inliers (a wrong pose of a part leaves too many points off its surfaces). Surfaces given
// as points only widen the band and the limit by their spacing.
inline constexpr size_t kFitSamples = 20000;
inline constexpr float kFitBand = 2.0f;
inline constexpr float kMinOverlap = 0.7f;

struct AlignEngineParams {
    float voxelSize = 0.1f;            // sampling of the alignment meshes and of the reference grid
    float icpDistanceFactor = 10.0f;   // multiplies voxelSize for grid cells, sampling and ICP threshold
    float maxResidual = 2.0f;          // accepted only with 0 <= residual < maxResidual
    float gatherRadius = 0.0f;         // reference cells within this of the mesh form its target (0: all)
    float rotationLimit = 0.0f;        // largest accepted rotation of a correction, radians (0: none)
    float translationLimit = 0.0f;     // largest accepted translation of a correction (0: none)
    float globalRadiusFactor = 3.0f;   // widens gatherRadius while a global registration is tried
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
    // Empties the reference grid and replaces the three alignment meshes with new empty ones.
    void ResetMeshes();
    // Builds the moving alignment mesh from the mesh and the fixed one from the reference around it.
    void PrepareStep(const LMXMeshExt& mesh);
    // ICP of the moving alignment mesh onto the fixed one, judged by the limits and by the fit of
    // the mesh's own points; on acceptance the moving points join the reference. The residual (and
    // `fit`) are written whenever ICP ran.
    bool TryICP(Mat4& matrix, float& residual);
    // ICP from the pose a global registration proposes, without correction limits.
    bool TryGlobalRegistration(Mat4& matrix, float& residual);
    // Starts the retry from the last accepted mesh's pose; false when none was accepted yet.
    bool MoveToLastAcceptedPose();
    // The moving alignment mesh becomes the last accepted one.
    void AcceptMoving();
    size_t GridCellCount() const { return mGrid ? mGrid->CellCount() : 0; }
    // The fit of the prepared mesh's points in a placement (world), inliers within band; nothing
    // measured when there is nothing to measure against.
    SurfaceFit MeasureFit(const Mat4& placement, float band);
    // The band of the acceptance test: kFitBand x maxResidual, widened for surfaces given as points.
    float FitBand() const;
    // Whether a measured fit is good enough to accept.
    bool FitAccepted(const SurfaceFit& fit) const;

    AlignEngineParams params;
    float cellSize = 1.0f;  // of the reference grid; set whenever points go into an empty grid
    SurfaceFit fit;         // the measure of the last pose TryICP judged

private:
    void AddToGrid(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, const Mat4& m);
    // The accepted moving alignment mesh's points join the reference grid (and, where poses are
    // judged against accepted meshes, the mesh joins those).
    void JoinReference(const Mat4& placement);
    const SurfaceFitMeter* Meter();

    // What poses are judged against: the fixed meshes that formed the first reference; when there
    // were none, the meshes accepted in the run (the first of them became the reference).
    std::vector<const LMXMeshExt*> mFitSurfaces;
    bool mFitSurfacesChosen = false;
    bool mFitToAccepted = false;
    std::unique_ptr<SurfaceFitMeter> mMeter;  // over mFitSurfaces; null until needed or after a change
    // Added to the fit band and the residual limit where poses are judged against surfaces given
    // as points only: their largest average spacing (0 when every surface has faces). Set with
    // mMeter.
    float mFitAllowance = 0.0f;
    // The prepared mesh and the points of it that are aligned (its selection, when it has one).
    const LMXMeshExt* mSource = nullptr;
    std::vector<Vec3> mSelectedPoints;

    std::optional<VoxelGridNormals> mGrid;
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
    // Queues the moving meshes with usable points (the others are logged and left out) and builds
    // the reference from the fixed ones; sets the run's parameters from the first queued mesh.
    // False when a list is empty, when no moving mesh has usable points, or when the reference
    // could not be built and fewer than two meshes move.
    bool AddScans(const std::vector<LMXMeshExt*>& moving, const std::vector<LMXMeshExt*>& fixed);
    // Attempts the front pending mesh; false when nothing is pending.
    bool Step();

    std::list<LMXMeshExt*> pending;
    std::vector<AlignStep> steps;
    bool firstPass = true;
    bool useGlobalRegistration = true;
    bool retryFromLastAccepted = true;
    bool finished = false;
    int64_t previousCycleCount = 0;  // meshes pending at the start of the cycle before the current one
    int64_t currentCycleCount = 0;   // meshes pending at the start of the current cycle
    std::unique_ptr<AlignEngine> engine;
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
    // carries its result matrix. false: nothing to do (no moving mesh, no usable reference), or the
    // run was cancelled through the progress values; then results is empty and every moving mesh
    // is back at its model matrix from before the run. onStep (may be empty) sees every step.
    bool Run(std::vector<AlignStep>& results, const std::vector<LMXMeshExt*>& moving,
             const std::vector<LMXMeshExt*>& fixed, const std::function<void(AlignStep*)>& onStep) const;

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
