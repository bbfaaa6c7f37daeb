#include "analysis/auto_align.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "analysis/global_registration.h"
#include "framework/hooks.h"
#include "framework/log.h"
#include "kits/geomkit/geomkit.h"

namespace LMX {

namespace {

// The run's parameters from the first moving mesh's diagonal D and spacing S (the voxel size and
// the residual limit: auto_align.h).
constexpr uint64_t kSpacingSamples = 400;
constexpr float kGatherPerDiagonal = 1.2f;
// Fits alike within this many standard errors are equivalent.
constexpr double kTieErrors = 3.0;
// Points measured to rank the turned poses before ICP.
constexpr size_t kTurnSamples = 4000;
// Fewest points a principal frame is taken of.
constexpr size_t kFewestFramePoints = 4;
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

// The centroid of points placed by placement.
Vec3 Centroid(const std::vector<Vec3>& points, const Mat4& placement) {
    double sum[3] = {0, 0, 0};
    for (const Vec3& p : points) {
        const Vec3 q = Mat4TransformPoint(placement, p);
        sum[0] += q.x, sum[1] += q.y, sum[2] += q.z;
    }
    const double n = static_cast<double>(std::max<size_t>(1, points.size()));
    return {static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n)};
}

// The unit eigenvectors of the scatter of vectors turned by r about `centre` (the points' spread
// about their centroid, or the normals' directions about 0), in ascending order of the
// eigenvalues, as the columns of a rotation (det +1).
void ScatterFrame(const std::vector<Vec3>& vectors, const Mat3& r, Vec3 centre, Vec3 e[3]) {
    double a[6] = {0, 0, 0, 0, 0, 0};  // xx xy xz yy yz zz
    for (const Vec3& v : vectors) {
        const Vec3 d = Mat3TransformVector(r, v) - centre;
        a[0] += d.x * d.x, a[1] += d.x * d.y, a[2] += d.x * d.z, a[3] += d.y * d.y, a[4] += d.y * d.z, a[5] += d.z * d.z;
    }
    double values[3];
    geomkit::Vec3 axes[3];
    geomkit::SymmetricEigen3(a[0], a[1], a[2], a[3], a[4], a[5], values, axes);
    for (int i = 0; i < 3; ++i)
        e[i] = {static_cast<float>(axes[i].x), static_cast<float>(axes[i].y), static_cast<float>(axes[i].z)};
    if (Dot(Cross(e[0], e[1]), e[2]) < 0) e[2] = e[2] * -1.0f;
}

// The rotation whose columns are the axes.
Mat3 FrameRotation(const Vec3 e[3]) {
    Mat3 r;
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) r.m[row + 3 * col] = (&e[col].x)[row];
    return r;
}

}  // namespace

bool FitsBetter(const SurfaceFit& a, const SurfaceFit& b, uint64_t onlyA, uint64_t onlyB) {
    if (a.measured == 0 || b.measured == 0) return a.measured > 0 && b.measured == 0;
    // Points that changed sides at random would split evenly: the difference of the two counts
    // has a standard error of sqrt(onlyA + onlyB); one point more or less is noise as well.
    const double changed = static_cast<double>(onlyA) + static_cast<double>(onlyB);
    const double gained = static_cast<double>(onlyA) - static_cast<double>(onlyB);
    const double tie = kTieErrors * std::sqrt(changed) + 1;
    if (gained > tie) return true;
    if (-gained > tie) return false;
    const bool aRms = a.rms >= 0, bRms = b.rms >= 0;
    if (!aRms || !bRms) return aRms && !bRms;
    // An RMS of m values has a relative standard error of about 1 / sqrt(2 m).
    const double m = static_cast<double>(std::max<uint64_t>(1, std::min(a.inliers, b.inliers)));
    return a.rms < b.rms * (1 - kTieErrors / std::sqrt(2 * m));
}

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
    mFitSurfaces.clear();
    mFitSurfacesChosen = mFitToAccepted = false;
    mMeter.reset();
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

SurfaceFit AlignEngine::MeasureFit(const Mat4& placement, float band, bool whole, size_t samples,
                                   std::vector<uint8_t>* within) {
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource) return {};
    const std::vector<Vec3>& points = mSource->selection.empty() ? mSource->vertices : mSelectedPoints;
    return meter->Measure(points, placement, band, samples, whole, within);
}

std::vector<Mat4> AlignEngine::ReferenceTurns() const {
    const std::vector<Vec3>& points = mFixed->Vertices();
    if (points.size() < kFewestFramePoints) return {};
    // The spread about the centroid, in world space (the rotation part of the placement turns the
    // points, the centroid takes the translation's place).
    const Mat4 placement = mFixed->GetMatrix();
    const Vec3 c = Centroid(points, placement);
    Vec3 e[3];
    ScatterFrame(points, Mat4UpperLeft(placement), c - Mat4TransformPoint(placement, {0, 0, 0}), e);
    // The signed permutations of the three axes with determinant +1, the identity left out; each
    // maps axis j to sign[j] x axis perm[j].
    std::vector<Mat4> turns;
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const int parity[6] = {1, -1, -1, 1, 1, -1};
    for (int k = 0; k < 6; ++k)
        for (int signs = 0; signs < 8; ++signs) {
            const int sign[3] = {signs & 1 ? -1 : 1, signs & 2 ? -1 : 1, signs & 4 ? -1 : 1};
            if (parity[k] * sign[0] * sign[1] * sign[2] != 1 || (k == 0 && signs == 0)) continue;
            // R = sum_j sign[j] e[perm[j]] e[j]^T.
            Mat3 r;
            for (int col = 0; col < 3; ++col)
                for (int row = 0; row < 3; ++row) {
                    float v = 0;
                    for (int j = 0; j < 3; ++j) v += sign[j] * (&e[perms[k][j]].x)[row] * (&e[j].x)[col];
                    r.m[row + 3 * col] = v;
                }
            turns.push_back(Mat4FromRotationTranslation(r, c - Mat3TransformVector(r, c)));
        }
    return turns;
}

std::vector<Mat4> AlignEngine::PrincipalPoses() const {
    const std::vector<Vec3>& fixed = mFixed->Vertices();
    const std::vector<Vec3>& moving = mMoving->Vertices();
    if (fixed.size() < kFewestFramePoints || moving.size() < kFewestFramePoints) return {};
    const Mat4 placement = mFixed->GetMatrix();
    const Mat3 turn = Mat4UpperLeft(placement), none = Mat3Identity();
    const Vec3 cf = Centroid(fixed, placement), cm = Centroid(moving, Mat4Identity());
    const Vec3 origin = Mat4TransformPoint(placement, {0, 0, 0});
    Vec3 spreadF[3], spreadM[3], facingF[3], facingM[3];
    ScatterFrame(fixed, turn, cf - origin, spreadF);
    ScatterFrame(moving, none, cm, spreadM);
    ScatterFrame(mFixed->Normals(), turn, {0, 0, 0}, facingF);
    ScatterFrame(mMoving->Normals(), none, {0, 0, 0}, facingM);
    std::vector<Mat4> poses;
    for (auto [f, m] : {std::pair{spreadF, spreadM}, std::pair{facingF, facingM}}) {
        // p -> cf + F M^T (p - cm)
        const Mat3 mr = FrameRotation(m);
        Mat3 mT, r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) mT.m[i + 3 * j] = mr.m[j + 3 * i];
        Mat3Multiply(FrameRotation(f), r, mT);
        poses.push_back(Mat4FromRotationTranslation(r, cf - Mat3TransformVector(r, cm)));
    }
    return poses;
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

bool AlignEngine::RefineFrom(const Mat4& start, bool limited, Candidate& out) {
    mMoving->SetMatrix(start);
    float r = -1.0f;
    if (!mBackend->RunICP(r, *mMoving, *mFixed, params.icpDistanceFactor * params.voxelSize)) return false;
    // A residual that is negative (the registration could not run), NaN or too large refuses the pose.
    if (!(r >= 0 && r < params.maxResidual)) return false;
    out.pose = mMoving->GetMatrix();
    out.icpResidual = r;
    if (limited && (params.rotationLimit > 0 || params.translationLimit > 0)) {
        const Mat4 correction = Relative(out.pose, start);
        if (params.rotationLimit > 0) {
            Quat q;
            Mat4ToQuat(q, correction);
            if (!(QuatAngle(q) <= params.rotationLimit)) return false;
        }
        if (params.translationLimit > 0 && !(TranslationLength(correction) <= params.translationLimit)) return false;
    }
    // ICP's residual is taken on averaged points and only over the pairs it kept, so a wrong pose
    // can show a small one: the pose is judged by where the mesh's own points lie.
    out.fit = MeasureFit(out.pose, FitBand(), false, kFitSamples, &out.within);
    return true;
}

const std::vector<Mat4>& AlignEngine::GlobalPoses() {
    static const std::vector<Mat4> kNone;
    if (!mSource || mFixed->IsEmpty() || mMoving->IsEmpty()) return kNone;
    const auto known = mGlobalPoses.find(mSource);
    if (known != mGlobalPoses.end()) return known->second;
    std::vector<Mat4>& poses = mGlobalPoses[mSource];
    // The registration chooses its own voxel size and ranks its poses as a step judges them: the
    // mesh's own points, placed in world space, against the fixed surfaces. Its poses are rough and
    // ICP refines them, so the band is that of the coarse ICP's reach where that is wider.
    const Mat4 fixedPlacement = mFixed->GetMatrix();
    RegistrationJudge judge;
    if (Meter()) {
        const float band = std::max(FitBand(), kCoarseFactor * params.voxelSize);
        judge = [this, fixedPlacement, band](const Mat4& movingToFixed) {
            Mat4 placed;
            Mat4Multiply(fixedPlacement, placed, movingToFixed);
            return MeasureFit(placed, band, true);
        };
    }
    RegistrationCandidate best;
    std::vector<RegistrationCandidate> ranked;
    GlobalRegistration(best, mMoving->Vertices(), mMoving->Normals(), mFixed->Vertices(), mFixed->Normals(),
                       std::numeric_limits<float>::quiet_NaN(), judge, &ranked);
    for (size_t i = 0; i < ranked.size() && i < kGlobalPoses; ++i) {
        Mat4 placed;
        Mat4Multiply(fixedPlacement, placed, ranked[i].transform);
        poses.push_back(placed);
    }
    return poses;
}

void AlignEngine::Consider(const Candidate& c, std::optional<Candidate>& best) const {
    if (!best) {
        best = c;
        return;
    }
    // The points that changed sides between the two poses (both measured on the same sample).
    uint64_t onlyC = 0, onlyBest = 0;
    if (c.within.size() == best->within.size()) {
        for (size_t i = 0; i < c.within.size(); ++i) {
            onlyC += c.within[i] && !best->within[i];
            onlyBest += best->within[i] && !c.within[i];
        }
    } else {
        onlyC = c.fit.inliers > best->fit.inliers ? c.fit.inliers - best->fit.inliers : 0;
        onlyBest = best->fit.inliers > c.fit.inliers ? best->fit.inliers - c.fit.inliers : 0;
    }
    if (FitsBetter(c.fit, best->fit, onlyC, onlyBest)) best = c;
}

bool AlignEngine::Place(const PlaceOptions& options, Mat4& matrix, float& residual) {
    if (!mBackend || mMoving->IsEmpty()) return false;
    fit = SurfaceFit{};
    if (GridCellCount() == 0) {
        // Nothing to align to yet: the mesh is accepted where it is and becomes the reference; but
        // where there are surfaces to judge it against, only if it already lies on them.
        matrix = mMoving->GetMatrix();
        residual = 0.0f;
        if (Meter()) {
            fit = MeasureFit(matrix, FitBand(), true);
            residual = fit.rmsAll;
            if (!FitAccepted(fit)) return false;
        }
        JoinReference(matrix);
        return true;
    }
    const Mat4 start = mMoving->GetMatrix();
    const bool measured = Meter() != nullptr;
    // Every start gives at most one pose; the first is kept among poses that fit alike. Without
    // surfaces to judge against, the first pose ICP reaches is taken.
    std::optional<Candidate> best;
    Candidate c;
    if (RefineFrom(start, true, c)) Consider(c, best);
    if (options.refineOnly) {
        if (measured) {
            Candidate stands{start, {}, 0.0f, {}};
            stands.fit = MeasureFit(start, FitBand(), false, kFitSamples, &stands.within);
            Consider(stands, best);
        }
    } else {
        if (options.fromLastAccepted && !mLastAccepted->IsEmpty() && (measured || !best) &&
            RefineFrom(mLastAccepted->GetMatrix(), true, c))
            Consider(c, best);
        if (options.global && (measured || !best))
            for (const Mat4& pose : GlobalPoses())
                if (RefineFrom(pose, false, c)) Consider(c, best);
        // A nearly symmetric part (a box with a small boss, a plate with a low rib) lies almost as
        // well in the poses that turn it onto itself, and neither ICP nor the matching tell them
        // apart: the best pose turned by the reference's turns onto itself (about its principal
        // axes) is tried too, the few that fit best refined by ICP.
        if (options.global && measured && best) {
            std::vector<Mat4> bases{best->pose}, turns = ReferenceTurns();
            for (const Mat4& pose : PrincipalPoses()) bases.push_back(pose);
            turns.push_back(Mat4Identity());
            // Ranked twice before ICP: within the band (turns of a pose that already lies on the
            // surfaces) and within the coarse reach (poses of the principal axes, which lie near).
            const float reach = std::max(FitBand(), kCoarseFactor * params.voxelSize);
            std::vector<Candidate> near, far;
            for (const Mat4& base : bases)
                for (const Mat4& turn : turns) {
                    if (&base == &bases[0] && &turn == &turns.back()) continue;  // the best itself
                    Candidate t;
                    Mat4Multiply(turn, t.pose, base);
                    t.fit = MeasureFit(t.pose, FitBand(), false, kTurnSamples);
                    near.push_back(t);
                    t.fit = MeasureFit(t.pose, reach, false, kTurnSamples);
                    far.push_back(t);
                }
            const auto byShare = [](const Candidate& x, const Candidate& y) {
                if (x.fit.overlap != y.fit.overlap) return x.fit.overlap > y.fit.overlap;
                return x.fit.rms < y.fit.rms;
            };
            std::stable_sort(near.begin(), near.end(), byShare);
            std::stable_sort(far.begin(), far.end(), byShare);
            for (const std::vector<Candidate>* ranked : {&near, &far})
                for (size_t i = 0; i < ranked->size() && i < kGlobalPoses; ++i)
                    if (RefineFrom((*ranked)[i].pose, false, c)) Consider(c, best);
        }
    }
    mMoving->SetMatrix(start);
    if (!best) return false;
    if (measured) {
        // What the user is told: every point's distance in the best pose, with the band's share.
        fit = MeasureFit(best->pose, FitBand(), true);
        residual = fit.rmsAll;
        if (!FitAccepted(best->fit)) return false;
    } else {
        residual = best->icpResidual;
    }
    matrix = best->pose;
    mMoving->SetMatrix(best->pose);
    JoinReference(best->pose);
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
    if (!mSized) {
        mSized = true;
        AlignEngineParams& p = engine->params;
        p.voxelSize = std::max(kVoxelPerDiagonal * d, s);
        p.maxResidual = kResidualVoxels * p.voxelSize;
        p.gatherRadius = kGatherPerDiagonal * d;
    }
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
    PlaceOptions options;
    options.fromLastAccepted = retryFromLastAccepted;
    options.global = useGlobalRegistration;
    options.refineOnly = placed.count(step.mesh) > 0;
    const bool ok = engine->Place(options, step.resultMatrix, step.residual);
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

    std::vector<AlignStep> done, coarse;  // coarse: the records accepted in the coarse pass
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
            // The fine pass, on a new reference of the fixed meshes: first the meshes placed so far,
            // each refined from its pose (and joining the reference), then the others once more.
            // A placed mesh keeps its coarse record unless the fine pass accepts it again.
            align.engine->ResetMeshes();
            align.firstPass = false;
            params.icpDistanceFactor = kFineFactor;
            coarse = accepted;
            align.steps.clear();
            const std::unordered_set<const LMXMeshExt*> inFixed(fixed.begin(), fixed.end());
            std::vector<LMXMeshExt*> queue;
            for (const AlignStep& s : accepted)
                if (!inFixed.count(s.mesh)) {
                    queue.push_back(s.mesh);
                    align.placed.insert(s.mesh);
                }
            for (LMXMeshExt* m : others)
                if (!inFixed.count(m)) queue.push_back(m);
            align.previousCycleCount = align.currentCycleCount;
            if (!align.AddScans(queue, fixed)) {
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
    // Results in the order of the moving list: each mesh's first accepted record of the last pass
    // that accepted it, else its first record.
    for (LMXMeshExt* m : moving) {
        const AlignStep* chosen = nullptr;
        for (const std::vector<AlignStep>* records : {&done, &coarse})
            for (const AlignStep& s : *records)
                if (s.mesh == m && s.accepted && !chosen) chosen = &s;
        for (const AlignStep& s : done)
            if (s.mesh == m && !chosen) chosen = &s;
        if (chosen) results.push_back(*chosen);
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
