#include "analysis/auto_align.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "analysis/global_registration.h"
#include "framework/hooks.h"
#include "framework/log.h"

namespace LMX {

namespace {

// The run's parameters from the first moving mesh's diagonal D and spacing S.
constexpr float kVoxelPerDiagonal = 0.003f;
constexpr uint64_t kSpacingSamples = 400;
constexpr float kResidualPerDiagonal = 2.5f, kResidualBase = 0.1f, kResidualScale = 0.001f;
constexpr float kGatherPerDiagonal = 1.2f;
// ICP distance factors of the coarse and the fine pass.
constexpr float kCoarseFactor = 10.0f, kFineFactor = 1.0f;
// A normal sum of zero (or NaN) averages to this.
constexpr Vec3 kDefaultNormal{0, 0, -1};

// Surface samples of a mesh with faces: a reference built from vertices alone would see a large
// flat face of a CAD body only at its corners. Triangles with an edge longer than `spacing` get a
// lattice of that spacing (corners left out: they are vertices already), normals interpolated from
// the corners' normals. The spacing grows when the samples would exceed kMaxSurfaceSamples.
constexpr double kMaxSurfaceSamples = 2.0e7;

void SampleTriangleSurfaces(const LMXMesh& mesh, float spacing, std::vector<Vec3>& points,
                            std::vector<Vec3>& normals) {
    if (!(spacing > 0) || mesh.faces.empty() || mesh.normals.size() != mesh.vertices.size()) return;
    const size_t n = mesh.vertices.size();
    auto steps = [&](const Face& f, float h) -> uint64_t {
        if (f[0] >= n || f[1] >= n || f[2] >= n) return 0;
        const Vec3 a = mesh.vertices[f[0]], b = mesh.vertices[f[1]], c = mesh.vertices[f[2]];
        const float longest = std::max({Length(b - a), Length(c - b), Length(a - c)});
        if (!(longest > h) || !std::isfinite(longest)) return 0;
        return static_cast<uint64_t>(std::ceil(longest / h));
    };
    double total = 0;
    for (const Face& f : mesh.faces) {
        const double k = static_cast<double>(steps(f, spacing));
        total += k > 0 ? (k + 1) * (k + 2) / 2 - 3 : 0;
    }
    if (total > kMaxSurfaceSamples) spacing *= static_cast<float>(std::sqrt(total / kMaxSurfaceSamples));
    for (const Face& f : mesh.faces) {
        const uint64_t k = steps(f, spacing);
        if (k == 0) continue;
        const Vec3 a = mesh.vertices[f[0]], b = mesh.vertices[f[1]], c = mesh.vertices[f[2]];
        const Vec3 na = mesh.normals[f[0]], nb = mesh.normals[f[1]], nc = mesh.normals[f[2]];
        const Vec3 faceNormal = Normalize(Cross(b - a, c - a));
        for (uint64_t i = 0; i <= k; ++i)
            for (uint64_t j = 0; i + j <= k; ++j) {
                if ((i == 0 && j == 0) || i == k || j == k) continue;  // the corners
                const float u = static_cast<float>(i) / k, v = static_cast<float>(j) / k, w = 1 - u - v;
                points.push_back(a * w + b * u + c * v);
                Vec3 normal = Normalize(na * w + nb * u + nc * v);
                normals.push_back(Dot(normal, normal) > 0 ? normal : faceNormal);
            }
    }
}

float TranslationLength(const Mat4& m) { return Length({m[12], m[13], m[14]}); }

// a x b^-1.
Mat4 Relative(const Mat4& a, const Mat4& b) {
    Mat4 inverse, out;
    Mat4Inverse(b, inverse);
    Mat4Multiply(a, out, inverse);
    return out;
}

bool IsOrigin(Vec3 v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// A mesh can be aligned, and can set the run's sizes, when the points it is aligned by (its
// selection, when it has one) are usable and its diagonal d and average spacing s are finite and
// positive.
bool UsablePoints(const LMXMeshExt& mesh, float& d, float& s) {
    if (mesh.selection.empty()) {
        if (!HasUsablePoints(mesh)) return false;
    } else {
        LMXMeshExt picked;
        picked.ExtractPoints(mesh, mesh.selection);
        if (!HasUsablePoints(picked)) return false;
    }
    d = mesh.GetDiagonal();
    s = mesh.GetAveragePointDistance(kSpacingSamples);
    return std::isfinite(d) && d > 0 && std::isfinite(s) && s > 0;
}

}  // namespace

// ---- AlignEngine ----

AlignEngine::AlignEngine(std::unique_ptr<AlignABI> backend) : mBackend(std::move(backend)) {
    if (!mBackend) return;
    mFixed = mBackend->NewMesh();
    mLastAccepted = mBackend->NewMesh();
    mMoving = mBackend->NewMesh();
}

AlignEngine::~AlignEngine() {
    if (!mBackend) return;
    for (AlignMeshABI* m : {mFixed, mLastAccepted, mMoving}) {
        if (m) m->Release();
        mBackend->DeleteMesh(m);
    }
}

void AlignEngine::AddToGrid(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, const Mat4& m) {
    if (!mGrid || mGrid->CellCount() == 0) {
        cellSize = params.icpDistanceFactor * params.voxelSize;
        mGrid.emplace(cellSize);
    }
    if (IsIdentity(m)) mGrid->AddPoints(points, normals);
    else mGrid->AddTransformedPoints(m, points, normals);
}

bool AlignEngine::BuildReferenceGrid(const std::vector<LMXMeshExt*>& fixed) {
    // The first reference also fixes what poses are judged against (later ones add accepted meshes).
    const bool choose = !mFitSurfacesChosen;
    if (choose) {
        mFitSurfacesChosen = true;
        mFitToAccepted = true;
    }
    for (const LMXMeshExt* mesh : fixed) {
        if (!mesh || mesh->vertices.empty() || mesh->normals.size() != mesh->vertices.size()) return false;
        if (choose) {
            mFitSurfaces.push_back(mesh);
            mFitToAccepted = false;
            mMeter.reset();
        }
        if (mesh->selection.empty()) {
            AddToGrid(mesh->vertices, mesh->normals, mesh->GetModelMatrix());
            std::vector<Vec3> points, normals;
            SampleTriangleSurfaces(*mesh, cellSize / 2, points, normals);
            if (!points.empty()) AddToGrid(points, normals, mesh->GetModelMatrix());
        } else {
            LMXMeshExt picked;
            picked.ExtractPoints(*mesh, mesh->selection);
            AddToGrid(picked.vertices, picked.normals, mesh->GetModelMatrix());
        }
    }
    return true;
}

void AlignEngine::ResetMeshes() {
    mGrid.reset();
    if (!mBackend) return;
    for (AlignMeshABI** m : {&mFixed, &mLastAccepted, &mMoving}) {
        mBackend->DeleteMesh(*m);
        *m = mBackend->NewMesh();
    }
}

void AlignEngine::PrepareStep(const LMXMeshExt& mesh) {
    if (!mBackend) return;
    mSource = &mesh;
    mSelectedPoints.clear();
    if (!mesh.selection.empty()) {
        LMXMeshExt picked;
        picked.ExtractPoints(mesh, mesh.selection);
        mSelectedPoints = std::move(picked.vertices);
    }
    const float s = params.icpDistanceFactor * params.voxelSize;
    mBackend->BuildMesh(mesh, *mMoving, s);
    const Vec3 centre = IsIdentity(mMoving->GetMatrix()) ? mLastAccepted->Center() : mMoving->Center();
    if (GridCellCount() == 0) return;
    LMXMeshExt target;
    if (params.gatherRadius > 0 && !IsOrigin(centre)) {
        std::vector<Vec3> points, normals;
        mGrid->ExtractAverages(points, normals, 0);
        const float r2 = params.gatherRadius * params.gatherRadius;
        for (size_t i = 0; i < points.size(); ++i) {
            const Vec3 d = points[i] - centre;
            if (Dot(d, d) > r2) continue;
            target.vertices.push_back(points[i]);
            target.normals.push_back(normals[i]);
        }
    } else {
        if (GridCellCount() == mFixed->VertexCount()) return;
        mGrid->ExtractAverages(target.vertices, target.normals, 0);
    }
    // ExtractAverages already gives unit normals; a cancelled sum gives the default direction.
    for (Vec3& n : target.normals)
        if (!(Dot(n, n) > 0)) n = kDefaultNormal;
    target.UpdateBoundingBox();
    if (target.vertices.empty()) mFixed->Release();
    else mBackend->BuildMesh(target, *mFixed, s);
}

const SurfaceFitMeter* AlignEngine::Meter() {
    if (!mMeter && !mFitSurfaces.empty()) {
        mMeter = std::make_unique<SurfaceFitMeter>(mFitSurfaces);
        // Points of a surface without faces lie up to about their spacing from where the surface
        // passes between them: that much more is allowed.
        mFitAllowance = 0.0f;
        for (const LMXMeshExt* mesh : mFitSurfaces)
            if (!mesh->HasFaces()) {
                const float spacing = mesh->GetAveragePointDistance(kSpacingSamples);
                if (std::isfinite(spacing)) mFitAllowance = std::max(mFitAllowance, spacing);
            }
    }
    return mMeter && !mMeter->Empty() ? mMeter.get() : nullptr;
}

float AlignEngine::FitBand() const { return kFitBand * params.maxResidual + mFitAllowance; }

SurfaceFit AlignEngine::MeasureFit(const Mat4& placement, float band) {
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource) return {};
    const std::vector<Vec3>& points = mSource->selection.empty() ? mSource->vertices : mSelectedPoints;
    return meter->Measure(points, placement, band, kFitSamples);
}

bool AlignEngine::FitAccepted(const SurfaceFit& f) const {
    return f.measured > 0 && f.overlap >= kMinOverlap && f.rms >= 0 && f.rms < params.maxResidual + mFitAllowance;
}

void AlignEngine::JoinReference(const Mat4& placement) {
    AddToGrid(mMoving->Vertices(), mMoving->Normals(), placement);
    if (mFitToAccepted && mSource) {
        mFitSurfaces.push_back(mSource);
        mMeter.reset();
    }
}

bool AlignEngine::TryICP(Mat4& matrix, float& residual) {
    if (!mBackend || mMoving->IsEmpty()) return false;
    fit = SurfaceFit{};
    if (GridCellCount() == 0) {
        // Nothing to align to yet: the mesh is accepted where it is and becomes the reference; but
        // where there are surfaces to judge it against, only if it already lies on them.
        matrix = mMoving->GetMatrix();
        residual = 0.0f;
        if (Meter()) {
            fit = MeasureFit(matrix, FitBand());
            residual = fit.rms;
            if (!FitAccepted(fit)) return false;
        }
        JoinReference(matrix);
        return true;
    }
    const Mat4 before = mMoving->GetMatrix();
    float r = -1.0f;
    if (!mBackend->RunICP(r, *mMoving, *mFixed, params.icpDistanceFactor * params.voxelSize)) return false;
    residual = r;
    if (!(r >= 0)) return false;  // the registration could not run
    const Mat4 after = mMoving->GetMatrix();
    // Besides ICP's residual, the mesh's own points must lie on the fixed surfaces: ICP's residual
    // is taken on averaged points and only over the pairs it kept, so a wrong pose can show a
    // small one. The step's residual is then the fit's.
    const bool measured = Meter() != nullptr;
    if (measured) {
        fit = MeasureFit(after, FitBand());
        residual = fit.rms;
    }
    if (params.rotationLimit > 0 || params.translationLimit > 0) {
        const Mat4 correction = Relative(after, before);
        if (params.rotationLimit > 0) {
            Quat q;
            Mat4ToQuat(q, correction);
            if (!(QuatAngle(q) <= params.rotationLimit)) return false;
        }
        if (params.translationLimit > 0 && !(TranslationLength(correction) <= params.translationLimit)) return false;
    }
    if (!(r < params.maxResidual) || (measured && !FitAccepted(fit))) return false;
    matrix = after;
    JoinReference(after);
    return true;
}

bool AlignEngine::TryGlobalRegistration(Mat4& matrix, float& residual) {
    if (!mBackend || mFixed->IsEmpty() || mMoving->IsEmpty()) return false;
    RegistrationCandidate candidate;
    // The registration chooses its own voxel size and judges its candidates as a step is judged:
    // the mesh's own points, placed in world space, against the fixed surfaces. Its poses are
    // rough and ICP refines them, so the band is that of the coarse ICP's reach where that is
    // wider; the refined pose is then judged as every step is.
    const Mat4 fixedPlacement = mFixed->GetMatrix();
    RegistrationJudge judge;
    if (Meter()) {
        const float band = std::max(FitBand(), kCoarseFactor * params.voxelSize);
        judge = [this, fixedPlacement, band](const Mat4& movingToFixed) {
            Mat4 placed;
            Mat4Multiply(fixedPlacement, placed, movingToFixed);
            return MeasureFit(placed, band);
        };
    }
    if (!GlobalRegistration(candidate, mMoving->Vertices(), mMoving->Normals(), mFixed->Vertices(), mFixed->Normals(),
                            std::numeric_limits<float>::quiet_NaN(), judge))
        return false;
    Mat4 placed;
    Mat4Multiply(mFixed->GetMatrix(), placed, candidate.transform);
    mMoving->SetMatrix(placed);
    const AlignEngineParams saved = params;
    params.rotationLimit = params.translationLimit = 0.0f;
    params.gatherRadius *= params.globalRadiusFactor;
    const bool ok = TryICP(matrix, residual);
    params = saved;
    return ok;
}

bool AlignEngine::MoveToLastAcceptedPose() {
    if (!mBackend || mLastAccepted->IsEmpty()) return false;
    mMoving->SetMatrix(mLastAccepted->GetMatrix());
    return true;
}

void AlignEngine::AcceptMoving() {
    if (!mBackend) return;
    mMoving->MoveTo(*mLastAccepted);
    mMoving->Release();
}

// ---- LMXAutoAlign ----

LMXAutoAlign::LMXAutoAlign(std::unique_ptr<AlignABI> backend, bool firstPass)
    : firstPass(firstPass), engine(backend ? std::make_unique<AlignEngine>(std::move(backend)) : nullptr) {}

LMXAutoAlign::~LMXAutoAlign() = default;

void LMXAutoAlign::Reset() {
    pending.clear();
    finished = true;
}

bool LMXAutoAlign::AddScans(const std::vector<LMXMeshExt*>& moving, const std::vector<LMXMeshExt*>& fixed) {
    if (moving.empty() || fixed.empty() || !engine) return false;
    finished = false;
    pending.clear();
    // The run's sizes come from the first mesh that has usable points and a finite, positive
    // diagonal and spacing; meshes without such points cannot be aligned and are left out.
    float d = 0.0f, s = 0.0f;
    for (LMXMeshExt* mesh : moving) {
        if (!mesh) continue;
        float meshD = 0.0f, meshS = 0.0f;
        if (!UsablePoints(*mesh, meshD, meshS)) {
            LogInfo("Auto-align: '" + mesh->name + "' has no usable points (none, all coincident or not finite); " +
                    "it is not aligned.");
            continue;
        }
        if (pending.empty()) d = meshD, s = meshS;
        pending.push_back(mesh);
    }
    if (pending.empty()) return false;
    AlignEngineParams& p = engine->params;
    p.maxResidual = (kResidualPerDiagonal * d + kResidualBase) * kResidualScale;
    p.gatherRadius = kGatherPerDiagonal * d;
    p.voxelSize = std::max(kVoxelPerDiagonal * d, s);
    const bool built = engine->BuildReferenceGrid(fixed);
    if (!built && pending.size() < 2) {
        pending.clear();
        return false;
    }
    ProgressDone.exchange(0.0f);
    ProgressTotal.exchange(1.0f);
    return true;
}

bool LMXAutoAlign::Step() {
    if (pending.empty() || !engine) return false;
    steps.emplace_back();
    AlignStep& step = steps.back();
    step.stepNumber = static_cast<int32_t>(steps.size());
    step.mesh = pending.front();
    pending.pop_front();
    step.initialMatrix = step.mesh->GetModelMatrix();
    engine->PrepareStep(*step.mesh);
    bool ok = engine->TryICP(step.resultMatrix, step.residual);
    if (!ok && retryFromLastAccepted && engine->MoveToLastAcceptedPose())
        ok = engine->TryICP(step.resultMatrix, step.residual);
    if (!ok && useGlobalRegistration) ok = engine->TryGlobalRegistration(step.resultMatrix, step.residual);
    step.accepted = ok;
    step.fit = engine->fit;
    step.correctionLength = TranslationLength(Relative(step.resultMatrix, step.initialMatrix));
    if (ok) {
        engine->AcceptMoving();
        step.mesh->SetModelMatrix(step.resultMatrix);
    }
    return true;
}

// ---- LMXAlignAlgorithm ----

LMXAlignAlgorithm::LMXAlignAlgorithm(BackendFactory factory, bool firstPass)
    : mFactory(factory), mFirstPass(firstPass), mBackend(factory ? factory() : nullptr) {}

LMXAlignAlgorithm::~LMXAlignAlgorithm() = default;

void LMXAlignAlgorithm::CreateAutoAlign(std::optional<LMXAutoAlign>& storage) const {
    storage.emplace(mFactory ? mFactory() : nullptr, mFirstPass);
}

bool LMXAlignAlgorithm::Run(std::vector<AlignStep>& results, const std::vector<LMXMeshExt*>& moving,
                            const std::vector<LMXMeshExt*>& fixed,
                            const std::function<void(AlignStep*)>& onStep) const {
    std::optional<LMXAutoAlign> storage;
    CreateAutoAlign(storage);
    LMXAutoAlign& align = *storage;
    ResetProgress();
    align.Reset();
    if (moving.empty() || !align.engine) return false;
    // Poses before the run, put back when the run is cancelled.
    std::unordered_map<LMXMeshExt*, std::pair<Vec3, Quat>> before;
    for (LMXMeshExt* m : moving)
        if (m) before.emplace(m, std::pair{m->translation, m->rotation});
    AlignEngineParams& params = align.engine->params;
    params.icpDistanceFactor = align.firstPass ? kCoarseFactor : kFineFactor;
    if (!align.AddScans(moving, fixed)) return false;
    // The first cycle is as long as what was queued.
    align.currentCycleCount = static_cast<int64_t>(align.pending.size());

    std::vector<AlignStep> done;
    bool cancelled = false;
    for (;;) {
        if (ProgressCancelRequested.exchange(false)) {
            cancelled = true;
            break;
        }
        if (!align.pending.empty()) {
            ProgressTotal.exchange(static_cast<float>(align.steps.size() + align.pending.size()));
            ProgressDone.exchange(static_cast<float>(align.steps.size()));
            align.Step();
            if (onStep) onStep(&align.steps.back());
            continue;
        }
        // A cycle has ended.
        std::vector<AlignStep> accepted;
        std::vector<LMXMeshExt*> others;
        for (const AlignStep& s : align.steps) {
            if (s.accepted) accepted.push_back(s);
            else others.push_back(s.mesh);
        }
        if (align.previousCycleCount == align.currentCycleCount) {
            // The cycle before the one just ended accepted nothing.
            if (!align.firstPass) {
                done = align.steps;
                align.Reset();
                break;
            }
            // The fine pass: the meshes not yet placed, against the reference and the placed ones.
            align.engine->ResetMeshes();
            align.firstPass = false;
            params.icpDistanceFactor = kFineFactor;
            align.steps = accepted;
            std::vector<LMXMeshExt*> extended = fixed;
            std::unordered_set<const LMXMeshExt*> inFixed(fixed.begin(), fixed.end());
            for (const AlignStep& s : accepted) {
                extended.push_back(s.mesh);
                inFixed.insert(s.mesh);
            }
            std::vector<LMXMeshExt*> retry;
            for (LMXMeshExt* m : others)
                if (!inFixed.count(m)) retry.push_back(m);
            align.previousCycleCount = align.currentCycleCount;
            if (!align.AddScans(retry, extended)) {
                done = align.steps;
                align.Reset();
                break;
            }
            align.currentCycleCount = static_cast<int64_t>(align.pending.size());
        } else {
            // Progress was made: the accepted records stay, the others are queued again.
            align.steps = accepted;
            for (LMXMeshExt* m : others) align.pending.push_back(m);
            align.previousCycleCount = align.currentCycleCount;
            align.currentCycleCount = static_cast<int64_t>(align.pending.size());
        }
    }

    if (cancelled) {
        for (auto& [mesh, pose] : before) {
            mesh->translation = pose.first;
            mesh->rotation = pose.second;
        }
        results.clear();
        return false;
    }
    // Results in the order of the moving list: each mesh's first record.
    for (LMXMeshExt* m : moving)
        for (const AlignStep& s : done)
            if (s.mesh == m) {
                results.push_back(s);
                break;
            }
    ProgressDone.exchange(ProgressTotal.load());
    return true;
}

const LMXAlignAlgorithm& LMXAlignTM() {
    static const LMXAlignAlgorithm algorithm(&MakeAlignInterfaceTM, true);
    return algorithm;
}

const LMXAlignAlgorithm& LMXAlignML() {
    static const LMXAlignAlgorithm algorithm(&MakeAlignInterfaceML, false);
    return algorithm;
}

}  // namespace LMX
