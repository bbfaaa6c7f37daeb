#include "analysis/auto_align.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "analysis/global_registration.h"
#include "framework/hooks.h"
#include "framework/kdtree.h"
#include "framework/mesh_parallel.h"
#include "framework/text.h"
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
// Points measured to rank the turned poses before ICP, to tell the reference's symmetries, and to
// move a turned pose onto the reference (with the iterations of that move).
constexpr size_t kTurnSamples = 4000;
constexpr size_t kPlacementSamples = 500;
// Reference points those are moved onto, at most.
constexpr size_t kPlacementReference = 20000;
constexpr int kPlacementIterations = 3;
// A reference whose spread about one principal axis is round (its two other moments within this
// ratio of each other) lies on itself turned by any angle about that axis, but for its small
// features: the fine pass turns a pose that leaves points off about it in steps small enough that
// in one of them every point off lies within half the band of where it belongs (the band over the
// farthest such point's distance from the axis), at most kMostRoundTurns of them.
constexpr double kRoundMoments = 0.8;
constexpr int kMostRoundTurns = 1440;
// Points off measured per turn, at most.
constexpr size_t kRoundTurnSamples = 500;
// The noise is measured over balls of at most this many voxel sizes.
constexpr float kNoiseRadiusVoxels = 10.0f;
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
constexpr double kMaxSurfaceSamples = 4.0e6;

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

// The points a mesh is aligned by: its selection, when it has one, else all of them.
const std::vector<Vec3>& AlignedPoints(const LMXMeshExt& mesh, LMXMeshExt& picked) {
    if (mesh.selection.empty()) return mesh.vertices;
    picked.ExtractPoints(mesh, mesh.selection);
    return picked.vertices;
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
void ScatterFrame(const std::vector<Vec3>& vectors, const Mat3& r, Vec3 centre, Vec3 e[3], double moments[3] = nullptr) {
    double a[6] = {0, 0, 0, 0, 0, 0};  // xx xy xz yy yz zz
    for (const Vec3& v : vectors) {
        const Vec3 d = Mat3TransformVector(r, v) - centre;
        a[0] += d.x * d.x, a[1] += d.x * d.y, a[2] += d.x * d.z, a[3] += d.y * d.y, a[4] += d.y * d.z, a[5] += d.z * d.z;
    }
    double values[3];
    geomkit::Vec3 axes[3];
    geomkit::SymmetricEigen3(a[0], a[1], a[2], a[3], a[4], a[5], values, axes);
    for (int i = 0; i < 3; ++i) {
        e[i] = {static_cast<float>(axes[i].x), static_cast<float>(axes[i].y), static_cast<float>(axes[i].z)};
        if (moments) moments[i] = values[i];
    }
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

float PrincipalDiagonal(const std::vector<Vec3>& points) {
    std::vector<Vec3> finite;
    finite.reserve(points.size());
    for (const Vec3& p : points)
        if (IsFinite(p)) finite.push_back(p);
    if (finite.size() < 2) return 0.0f;
    const Vec3 c = Centroid(finite, Mat4Identity());
    Vec3 e[3];
    ScatterFrame(finite, Mat3Identity(), c, e);
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Vec3& p : finite)
        for (int k = 0; k < 3; ++k) {
            const float t = Dot(p - c, e[k]);
            lo[k] = std::min(lo[k], t);
            hi[k] = std::max(hi[k], t);
        }
    return Length(Vec3{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

namespace {

// A scan's principal diagonal over the diagonal of the fixed meshes' world box.
float RatioToFixed(float scan, const std::vector<LMXMeshExt*>& fixed) {
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (const LMXMeshExt* mesh : fixed) {
        if (!mesh) continue;
        const Mat4 m = mesh->GetModelMatrix();
        for (const Vec3& v : mesh->vertices) {
            const Vec3 p = Mat4TransformPoint(m, v);
            if (!IsFinite(p)) continue;
            lo = Min(lo, p);
            hi = Max(hi, p);
        }
    }
    if (!(hi.x >= lo.x)) return std::numeric_limits<float>::quiet_NaN();
    const float reference = Length(hi - lo);
    return reference > 0 && scan > 0 ? scan / reference : std::numeric_limits<float>::quiet_NaN();
}

}  // namespace

float SizeRatio(const LMXMeshExt& moving, const std::vector<LMXMeshExt*>& fixed) {
    LMXMeshExt picked;
    return RatioToFixed(PrincipalDiagonal(AlignedPoints(moving, picked)), fixed);
}

ScanMeasure MeasureScan(const LMXMeshExt& mesh) {
    ScanMeasure m;
    LMXMeshExt picked;
    const std::vector<Vec3>& points = AlignedPoints(mesh, picked);
    if (!mesh.selection.empty()) picked.UpdateBoundingBox();
    for (const Vec3& p : points) m.finite += IsFinite(p);
    if (!HasUsablePoints(mesh.selection.empty() ? static_cast<const LMXMesh&>(mesh) : picked)) return m;
    m.diagonal = PrincipalDiagonal(points);
    m.spacing = mesh.GetAveragePointDistance(kSpacingSamples);
    m.usable = std::isfinite(m.diagonal) && m.diagonal > 0 && std::isfinite(m.spacing) && m.spacing > 0;
    if (!m.usable) return m;
    const std::vector<Vec3>& normals = mesh.selection.empty() ? mesh.normals : picked.normals;
    const float voxel = std::max(kVoxelPerDiagonal * m.diagonal, m.spacing);
    m.noise = MeasureSurfaceNoise(points, normals, m.spacing, kNoiseRadiusVoxels * voxel);
    return m;
}

float ResidualLimit(const ScanMeasure& measure, float surfaceTolerance) {
    const float tolerance = std::isfinite(surfaceTolerance) ? std::max(0.0f, surfaceTolerance) : 0.0f;
    return std::max(kResidualNoise * measure.noise + tolerance, kResidualFloor * measure.diagonal);
}

std::string SizeRatioText(float ratio) {
    if (!(ratio > 0) || !std::isfinite(ratio)) return "not comparable in size with";
    const bool larger = ratio >= 1;
    const double factor = larger ? ratio : 1.0 / ratio;
    return FormatSignificant(factor, 2) + (larger ? " times larger than" : " times smaller than");
}

bool SizesComparable(float ratio) {
    return !(ratio > kLargestSizeRatio) && !(ratio < 1.0f / kSmallestSizeRatio);
}

float CoordinateStep(const std::vector<LMXMeshExt*>& meshes) {
    double farthest = -1;
    for (const LMXMeshExt* mesh : meshes) {
        if (!mesh) continue;
        const Mat4 m = mesh->GetModelMatrix();
        for (const Vec3& v : mesh->vertices) {
            for (int k = 0; k < 3; ++k) {
                const double c = double(m[k]) * v.x + double(m[4 + k]) * v.y + double(m[8 + k]) * v.z + double(m[12 + k]);
                if (std::isfinite(c)) farthest = std::max(farthest, std::fabs(c));
            }
        }
    }
    if (!(farthest >= 0)) return 0.0f;
    const float at = static_cast<float>(farthest);
    return std::nextafter(at, std::numeric_limits<float>::infinity()) - at;
}

bool ReferenceTooCoarse(float step, float maxResidual) { return step / 2 > maxResidual / kResidualNoise; }

void ChangedSides(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint64_t& inA, uint64_t& inB) {
    inA = inB = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        inA += a[i] && !b[i];
        inB += b[i] && !a[i];
    }
}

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
    mReferenceMeshes = fixed;
    for (const LMXMeshExt* mesh : fixed) {
        if (!mesh || mesh->vertices.empty() || mesh->normals.size() != mesh->vertices.size()) return false;
        if (choose) {
            mFitSurfaces.push_back(mesh);
            mFitToAccepted = false;
            mMeter.reset();
        }
        if (mesh->selection.empty()) {
            AddToGrid(mesh->vertices, mesh->normals, mesh->GetModelMatrix());
            // Half a cell, but never finer than the reference's own sampling: the samples follow the
            // reference's size, whatever the size of the moving mesh.
            const float spacing = std::max(cellSize / 2, kVoxelPerDiagonal * mesh->GetDiagonal() / 2);
            std::vector<Vec3> points, normals;
            SampleTriangleSurfaces(*mesh, spacing, points, normals);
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
    mReferenceMeshes.clear();
    mJoined.clear();
    mFitSurfaces.clear();
    mFitSurfacesChosen = mFitToAccepted = false;
    mMeter.reset();
    if (!mBackend) return;
    for (AlignMeshABI** m : {&mFixed, &mLastAccepted, &mMoving}) {
        mBackend->DeleteMesh(*m);
        *m = mBackend->NewMesh();
    }
}

void AlignEngine::MatchAt(float voxelSize, float gatherRadius) {
    params.gatherRadius = gatherRadius;
    if (voxelSize == params.voxelSize || !(voxelSize > 0)) return;
    params.voxelSize = voxelSize;
    if (GridCellCount() == 0) return;
    // The reference again on cells of the new size: the fixed meshes, then the meshes accepted so
    // far where they were placed.
    mGrid.reset();
    const std::vector<LMXMeshExt*> fixed = mReferenceMeshes;
    const std::vector<Joined> joined = std::move(mJoined);
    mJoined.clear();
    BuildReferenceGrid(fixed);
    for (const Joined& j : joined) AddToGrid(j.points, j.normals, j.placement);
    mJoined = joined;
}

void AlignEngine::PrepareStep(const LMXMeshExt& mesh, uint64_t finite) {
    if (!mBackend) return;
    mSource = &mesh;
    mSourceFinite = finite;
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
    bool whole = !(params.gatherRadius > 0) || IsOrigin(centre);
    if (!whole) {
        std::vector<Vec3> points, normals;
        mGrid->ExtractAverages(points, normals, 0);
        const float r2 = params.gatherRadius * params.gatherRadius;
        for (size_t i = 0; i < points.size(); ++i) {
            const Vec3 d = points[i] - centre;
            if (Dot(d, d) > r2) continue;
            target.vertices.push_back(points[i]);
            target.normals.push_back(normals[i]);
        }
        // A placement that puts the mesh away from every reference cell tells nothing of where it
        // belongs (a scan kept where its file puts it, far from the part): it is matched against
        // the whole reference, as a mesh without a placement is.
        whole = target.vertices.empty();
    }
    if (whole) {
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

float AlignEngine::MatchLimit() const { return std::max(params.maxResidual, kResidualVoxels * params.voxelSize); }

float AlignEngine::MatchBand() const { return kFitBand * MatchLimit() + mFitAllowance; }

float AlignEngine::JudgeBand() const { return params.judgeOnMatching ? MatchBand() : FitBand(); }

SurfaceFit AlignEngine::MeasureFit(const Mat4& placement, float band, bool whole, size_t samples,
                                   std::vector<uint8_t>* within, float flagBand) {
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource) return {};
    const std::vector<Vec3>& points = mSource->selection.empty() ? mSource->vertices : mSelectedPoints;
    return meter->Measure(points, placement, band, samples, whole, within, mSourceFinite, flagBand);
}

void AlignEngine::Judge(Candidate& c, size_t samples) {
    c.fit = MeasureFit(c.pose, JudgeBand(), false, samples, &c.within, TellBand());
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

std::vector<AlignEngine::RoundAxis> AlignEngine::RoundAxes(const std::vector<Vec3>& placed, float band) const {
    const std::vector<Vec3>& points = mFixed->Vertices();
    if (points.size() < kFewestFramePoints) return {};
    const Mat4 placement = mFixed->GetMatrix();
    const Vec3 c = Centroid(points, placement);
    Vec3 e[3];
    double moments[3];
    ScatterFrame(points, Mat4UpperLeft(placement), c - Mat4TransformPoint(placement, {0, 0, 0}), e, moments);
    std::vector<RoundAxis> axes;
    for (int k = 0; k < 3; ++k) {
        const double a = moments[(k + 1) % 3], b = moments[(k + 2) % 3];
        if (!(std::min(a, b) >= kRoundMoments * std::max(a, b))) continue;
        // The farthest point's distance from the axis.
        double farthest = 0;
        for (const Vec3& p : placed) {
            const Vec3 d = p - c;
            farthest = std::max(farthest, static_cast<double>(Length(d - e[k] * Dot(d, e[k]))));
        }
        const double step = farthest > 0 && band > 0 ? band / farthest : 2 * M_PI;
        const int steps = static_cast<int>(std::min<double>(kMostRoundTurns, std::ceil(2 * M_PI / step)));
        axes.push_back({c, e[k], std::max(1, steps)});
    }
    return axes;
}

Mat4 AlignEngine::RoundAxis::Turn(int j) const {
    const float half = static_cast<float>(M_PI * j / steps);
    const Quat q{axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half), std::cos(half)};
    Mat3 r;
    QuatToMat3(r, q);
    return Mat4FromRotationTranslation(r, centre - Mat3TransformVector(r, centre));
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
    const float limit = params.judgeOnMatching ? MatchLimit() : params.maxResidual;
    return f.measured > 0 && f.overlap >= kMinOverlap && f.rms >= 0 && f.rms < limit + mFitAllowance;
}

float AlignEngine::TellBand() const {
    // A right pose's point lies within the faces' chord tolerance of them, plus its noise: the
    // acceptance band less one tolerance (still kFitBand times the noise beyond it).
    if (params.judgeOnMatching) return MatchBand();
    return FitBand() - std::max(0.0f, std::min(params.surfaceTolerance, kFitBand * params.maxResidual / 2));
}

double AlignEngine::OffByNoise(uint64_t measured, float band) const {
    // How far the band reaches beyond the surfaces' own tolerance: a right pose's point lies
    // beyond the band only where its noise alone carries it that far (either side).
    const double reach = static_cast<double>(band) - mFitAllowance - params.surfaceTolerance;
    double share = 0.0;
    if (!(reach > 0)) share = 1.0;
    else if (params.noise > 0) share = std::erfc(reach / (static_cast<double>(params.noise) * std::sqrt(2.0)));
    const double expected = share * static_cast<double>(measured);
    return expected + kTieErrors * std::sqrt(expected) + 1;
}

uint64_t AlignEngine::OffCount(const Candidate& c) {
    uint64_t off = 0;
    for (uint8_t in : c.within) off += !in;
    return off;
}

bool AlignEngine::LeavesPointsOff(const Candidate& c) const {
    return c.fit.measured > 0 && static_cast<double>(OffCount(c)) > OffByNoise(c.within.size(), TellBand());
}

void AlignEngine::JoinReference(const Mat4& placement) {
    AddToGrid(mMoving->Vertices(), mMoving->Normals(), placement);
    mJoined.push_back({mMoving->Vertices(), mMoving->Normals(), placement});
    if (mFitToAccepted && mSource) {
        mFitSurfaces.push_back(mSource);
        mMeter.reset();
    }
}

bool AlignEngine::RefineFrom(const Mat4& start, bool limited, Candidate& out) {
    mMoving->SetMatrix(start);
    float r = -1.0f;
    if (!mBackend->RunICP(r, *mMoving, *mFixed, params.icpDistanceFactor * params.voxelSize)) return false;
    // A negative or NaN residual: the registration could not run. ICP's residual is taken on points
    // averaged over the pass's cells (icpDistanceFactor voxel sizes): it is held to a limit at that
    // scale, and the pose is then judged on the mesh's own points.
    if (!(r >= 0 && r < MatchLimit() * params.icpDistanceFactor)) return false;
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
    // The fine pass ends on the surfaces themselves, not on its cells.
    if (!params.judgeOnMatching) out.pose = OntoSurfaces(out.pose);
    // The pose is judged by where the mesh's own points lie.
    Judge(out);
    return true;
}

bool AlignEngine::ConvergesOnFaces() {
    const SurfaceFitMeter* meter = Meter();
    return !params.judgeOnMatching && meter && meter->HasFaces() && mSource;
}

Mat4 AlignEngine::OntoSurfaces(const Mat4& pose, size_t samples) {
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource) return pose;
    const std::vector<Vec3>& points = mSource->selection.empty() ? mSource->vertices : mSelectedPoints;
    return meter->Converge(points, pose, JudgeBand(), kConvergePrecision * params.maxResidual, samples);
}

bool AlignEngine::ConsiderConverged(const Mat4& start, std::optional<Candidate>& best) {
    if (!ConvergesOnFaces()) return false;
    Candidate c;
    c.pose = OntoSurfaces(start);
    Judge(c);
    Consider(c, best);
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
        const float band = std::max(MatchBand(), kCoarseFactor * params.voxelSize);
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

bool AlignEngine::Better(const Candidate& a, const Candidate& b) const {
    // Only the points that one pose puts on the part and the other does not decide (both measured
    // on the same sample): a point off the part in both (a stray: dust, a fixture, a mixed pixel)
    // tells nothing of which is right.
    uint64_t onlyA = 0, onlyB = 0;
    if (a.within.size() == b.within.size()) {
        ChangedSides(a.within, b.within, onlyA, onlyB);
    } else {
        onlyA = a.fit.inliers > b.fit.inliers ? a.fit.inliers - b.fit.inliers : 0;
        onlyB = b.fit.inliers > a.fit.inliers ? b.fit.inliers - a.fit.inliers : 0;
    }
    // A pose that leaves off more of the other's points than the scan's noise explains, where the
    // other leaves off no more of its points than that, is worse: the few points of a key count
    // however few (too few to tell apart from points that change sides at random, they are not
    // what the noise explains).
    if (!params.judgeOnMatching && onlyA != onlyB && a.within.size() == b.within.size()) {
        const double noise = OffByNoise(a.within.size(), TellBand());
        const bool bLeaves = static_cast<double>(onlyA) > noise, aLeaves = static_cast<double>(onlyB) > noise;
        if (aLeaves != bLeaves) return bLeaves;
    }
    return FitsBetter(a.fit, b.fit, onlyA, onlyB);
}

void AlignEngine::Consider(const Candidate& c, std::optional<Candidate>& best) const {
    if (!best) best = c;
    else if (Better(c, *best)) best = c;
}

AlignEngine::ReferencePoints::ReferencePoints(const AlignMeshABI& fixed) {
    // An even sample: the move it serves is rough (ICP refines it), and the nearest of millions
    // of fine cells to a point far off them (a small scan turned inside a large part) costs as
    // much as a search of many of them.
    const Mat4 placement = fixed.GetMatrix();
    const std::vector<Vec3>& all = fixed.Vertices();
    const size_t stride = SampleStride(all.size(), kPlacementReference);
    points.reserve(all.size() / stride + 1);
    for (size_t i = 0; i < all.size(); i += stride) points.push_back(Mat4TransformPoint(placement, all[i]));
    tree = std::make_unique<PointKdTree>(points);
}

Mat4 AlignEngine::OntoReference(const Mat4& pose, const ReferencePoints& reference) const {
    // Translation-only ICP with unbounded pairs: the scan's points move by the mean offset to their
    // nearest reference points, a few times over, so that its centroid lies on the region it faces.
    const std::vector<Vec3>& points = mMoving->Vertices();
    Mat4 placed = pose;
    if (points.empty() || reference.points.empty()) return placed;
    const size_t stride = std::max<size_t>(1, points.size() / kPlacementSamples);
    for (int iteration = 0; iteration < kPlacementIterations; ++iteration) {
        double sum[3] = {0, 0, 0};
        uint64_t count = 0;
        for (size_t i = 0; i < points.size(); i += stride) {
            const Vec3 q = Mat4TransformPoint(placed, points[i]);
            uint32_t index = 0;
            float squared = 0;
            if (!reference.tree->Nearest(q, index, squared)) continue;
            const Vec3 d = reference.points[index] - q;
            sum[0] += d.x, sum[1] += d.y, sum[2] += d.z;
            ++count;
        }
        if (count == 0) break;
        placed[12] += static_cast<float>(sum[0] / count);
        placed[13] += static_cast<float>(sum[1] / count);
        placed[14] += static_cast<float>(sum[2] / count);
    }
    return placed;
}

std::vector<Mat4> AlignEngine::SymmetriesOf(const Mat4& pose, const std::vector<Mat4>& turns) {
    // A turn is a symmetry of the reference as the mesh sees it when the pose turned by it fits the
    // mesh's points as well as the pose itself: neither is better by the order of fits
    // (FitsBetter), point by point on the same sample.
    std::vector<Mat4> symmetries{Mat4Identity()};
    std::vector<uint8_t> poseWithin, turnedWithin;
    const SurfaceFit poseFit = MeasureFit(pose, MatchBand(), false, kTurnSamples, &poseWithin);
    for (const Mat4& turn : turns) {
        Mat4 turned;
        Mat4Multiply(turn, turned, pose);
        const SurfaceFit turnedFit = MeasureFit(turned, MatchBand(), false, kTurnSamples, &turnedWithin);
        uint64_t onlyPose = 0, onlyTurned = 0;
        ChangedSides(poseWithin, turnedWithin, onlyPose, onlyTurned);
        if (!FitsBetter(poseFit, turnedFit, onlyPose, onlyTurned) && !FitsBetter(turnedFit, poseFit, onlyTurned, onlyPose))
            symmetries.push_back(turn);
    }
    return symmetries;
}

bool AlignEngine::SamePoseUpTo(const Mat4& a, const Mat4& b, const std::vector<Mat4>& symmetries) const {
    // Two poses are the same when they put the corners of the moving mesh's box within ICP's coarse
    // reach of each other, after one of the symmetries.
    const std::vector<Vec3>& points = mMoving->Vertices();
    if (points.empty()) return false;
    Vec3 lo, hi;
    detail::PointsBox(points.data(), points.size(), lo, hi);
    const float reach = kCoarseFactor * params.voxelSize;
    for (const Mat4& symmetry : symmetries) {
        Mat4 turned;
        Mat4Multiply(symmetry, turned, b);
        float worst = 0;
        for (int c = 0; c < 8; ++c) {
            const Vec3 corner{c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z};
            worst = std::max(worst, Length(Mat4TransformPoint(a, corner) - Mat4TransformPoint(turned, corner)));
        }
        if (worst <= reach) return true;
    }
    return false;
}

void AlignEngine::RefineTurnedPoses(std::optional<Candidate>& best) {
    // A nearly symmetric part lies almost as well in the poses that turn it onto itself, and neither
    // ICP nor the feature matching tells them apart: the best pose, and the poses of matching
    // principal axes, are turned by the reference's turns onto itself (about its principal axes),
    // each moved so that the mesh lies on the region it faces, and the few that fit best are
    // refined by ICP. Starts that are one pose up to a symmetry of the reference count once.
    const std::vector<Mat4> turns = ReferenceTurns();
    if (turns.empty()) return;
    const ReferencePoints reference(*mFixed);
    const std::vector<Mat4> symmetries = SymmetriesOf(best->pose, turns);
    std::vector<Mat4> bases{best->pose};
    for (const Mat4& pose : PrincipalPoses()) bases.push_back(pose);
    // Ranked twice before ICP, on the matching's scale: within its band (turns of a pose that
    // already lies on the surfaces) and within the coarse reach (poses of the principal axes, which
    // lie near).
    const float reach = std::max(MatchBand(), kCoarseFactor * params.voxelSize);
    std::vector<Candidate> inBand, inReach;
    for (size_t b = 0; b < bases.size(); ++b)
        for (size_t t = 0; t <= turns.size(); ++t) {
            const bool turned = t < turns.size();
            if (b == 0 && !turned) continue;  // the best pose itself was refined already
            Candidate start;
            start.pose = bases[b];
            if (turned) Mat4Multiply(turns[t], start.pose, bases[b]);
            start.pose = OntoReference(start.pose, reference);
            start.fit = MeasureFit(start.pose, MatchBand(), false, kTurnSamples);
            inBand.push_back(start);
            start.fit = MeasureFit(start.pose, reach, false, kTurnSamples);
            inReach.push_back(start);
        }
    const auto byShare = [](const Candidate& x, const Candidate& y) {
        if (x.fit.overlap != y.fit.overlap) return x.fit.overlap > y.fit.overlap;
        return x.fit.rms < y.fit.rms;
    };
    std::stable_sort(inBand.begin(), inBand.end(), byShare);
    std::stable_sort(inReach.begin(), inReach.end(), byShare);
    std::vector<Mat4> tried{best->pose};
    Candidate c;
    for (const std::vector<Candidate>* ranked : {&inBand, &inReach}) {
        size_t refined = 0;
        for (const Candidate& start : *ranked) {
            if (refined == kGlobalPoses) break;
            const bool known = std::any_of(tried.begin(), tried.end(),
                                           [&](const Mat4& pose) { return SamePoseUpTo(start.pose, pose, symmetries); });
            if (known) continue;
            tried.push_back(start.pose);
            ++refined;
            if (RefineFrom(start.pose, false, c)) Consider(c, best);
        }
    }
}

void AlignEngine::RefineRoundTurns(const Candidate& from, std::optional<Candidate>& best) {
    // Turned about a round axis, a part lies on itself but for its small features: the points the
    // pose leaves off the surfaces tell which turns lay them onto a feature. They are measured in
    // every turn about each round axis, all the way round; a turn that brings on none of them
    // (strays above the part, a table beside it) starts nothing.
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource || from.within.empty()) return;
    const std::vector<Vec3>& points = mSource->selection.empty() ? mSource->vertices : mSelectedPoints;
    // from.within flags the points of the sample Judge took.
    const size_t stride = SampleStride(points.size(), kFitSamples);
    std::vector<Vec3> off;
    for (size_t i = 0; i < from.within.size() && i * stride < points.size(); ++i)
        if (!from.within[i] && IsFinite(points[i * stride])) off.push_back(points[i * stride]);
    if (off.empty()) return;
    // An even sample of them is enough to tell the turn (a table beside the part leaves many off).
    if (off.size() > kRoundTurnSamples) {
        const size_t step = (off.size() + kRoundTurnSamples - 1) / kRoundTurnSamples;
        size_t kept = 0;
        for (size_t i = 0; i < off.size(); i += step) off[kept++] = off[i];
        off.resize(kept);
    }
    const float band = TellBand();
    std::vector<Vec3> placed;
    for (const Vec3& p : off) placed.push_back(Mat4TransformPoint(from.pose, p));
    // Each axis's turns form a ring (turn 0, the pose itself, next to the last): a run of
    // neighbouring turns that bring on as many as the most, within the noise of that count, is one
    // start (its turn with the most), wherever it lies on the ring.
    struct Start {
        uint64_t on;
        size_t axis;
        int turn;
    };
    const std::vector<RoundAxis> axes = RoundAxes(placed, band);
    std::vector<std::vector<uint64_t>> on(axes.size());
    uint64_t most = 0;
    for (size_t k = 0; k < axes.size(); ++k) {
        on[k].assign(axes[k].steps, 0);
        for (int j = 1; j < axes[k].steps; ++j) {
            Mat4 pose;
            Mat4Multiply(axes[k].Turn(j), pose, from.pose);
            on[k][j] = meter->Measure(off, pose, band).inliers;
            most = std::max(most, on[k][j]);
        }
    }
    if (most == 0) return;
    const double tie = kTieErrors * std::sqrt(static_cast<double>(most)) + 1;
    const auto tied = [&](uint64_t count) { return count > 0 && static_cast<double>(count) + tie >= static_cast<double>(most); };
    std::vector<Start> starts;
    for (size_t k = 0; k < axes.size(); ++k) {
        const int n = axes[k].steps;
        // Begin the walk after a turn outside every run (turn 0 brings none on).
        int first = 0;
        for (int j = 0; j < n; ++j)
            if (!tied(on[k][j])) first = j;
        bool inRun = false;
        for (int i = 1; i <= n; ++i) {
            const int j = (first + i) % n;
            if (!tied(on[k][j])) {
                inRun = false;
                continue;
            }
            if (inRun && on[k][j] > starts.back().on) starts.back() = {on[k][j], k, j};
            if (!inRun) starts.push_back({on[k][j], k, j});
            inRun = true;
        }
    }
    std::stable_sort(starts.begin(), starts.end(), [](const Start& x, const Start& y) { return x.on > y.on; });
    if (starts.size() > kGlobalPoses) starts.resize(kGlobalPoses);
    for (const Start& start : starts) {
        Mat4 pose;
        Mat4Multiply(axes[start.axis].Turn(start.turn), pose, from.pose);
        Candidate c;
        if (RefineFrom(pose, false, c)) Consider(c, best);
        ConsiderConverged(pose, best);
    }
}

void AlignEngine::CompareSymmetricPoses(std::optional<Candidate>& best) {
    if (!best || !ConvergesOnFaces()) return;
    // Each turn of the best pose is converged on the faces with a small even sample of the points
    // (the turn is about the reference's principal axes, which a part's few features tilt: only
    // converged does the turned pose lie where it belongs) and measured on a larger one; the turns
    // that the best pose does not clearly beat there are near-symmetries, converged on the full
    // sample and compared. A turn that swaps the ends of a round axis is compared whatever its
    // fit, and turned about that axis where that lays its features onto the part's.
    const Candidate from = *best;
    Candidate sampled;
    sampled.pose = from.pose;
    Judge(sampled, kTurnSamples);
    const std::vector<RoundAxis> round = RoundAxes({}, 0.0f);
    std::vector<Vec3> flipped;  // the round axes whose ends a turn has swapped
    for (const Mat4& turn : ReferenceTurns()) {
        Candidate turned;
        Mat4Multiply(turn, turned.pose, from.pose);
        turned.pose = OntoSurfaces(turned.pose, kPlacementSamples);
        Judge(turned, kTurnSamples);
        bool flip = false;
        for (const RoundAxis& axis : round) {
            const Vec3 to = Mat3TransformVector(Mat4UpperLeft(turn), axis.axis);
            const bool swapped = Dot(to, axis.axis) < -0.5f;
            const bool known = std::any_of(flipped.begin(), flipped.end(), [&](Vec3 a) { return Dot(a, axis.axis) > 0.5f; });
            if (swapped && !known) {
                flip = true;
                flipped.push_back(axis.axis);
            }
        }
        if (flip) {
            Candidate whole;
            whole.pose = OntoSurfaces(turned.pose);
            Judge(whole);
            Consider(whole, best);
            RefineRoundTurns(whole, best);
        } else if (!Better(sampled, turned)) {
            ConsiderConverged(turned.pose, best);
        }
    }
}

void AlignEngine::CompareNearSymmetries(std::optional<Candidate>& best) {
    if (!best) return;
    RefineRoundTurns(Candidate(*best), best);
    CompareSymmetricPoses(best);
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
            if (!FitAccepted(params.judgeOnMatching ? MeasureFit(matrix, JudgeBand()) : fit)) return false;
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
            // The pose as it stands (converged onto the faces, where there are faces).
            if (!ConsiderConverged(start, best)) {
                Candidate stands{start, {}, 0.0f, {}};
                Judge(stands);
                Consider(stands, best);
            }
            // The pose the user gave, refined as well: a near start never ends worse than that.
            if (options.userStart) ConsiderConverged(*options.userStart, best);
            // A pose that leaves points off the surfaces beyond the scan's noise may be a turn of
            // the right one that the coarse cells could not tell apart (a disk upside down, only
            // its boss off): the turns are tried as well.
            if (options.global && best && LeavesPointsOff(*best)) RefineTurnedPoses(best);
            if (options.global && best) CompareNearSymmetries(best);
        }
    } else {
        ConsiderConverged(start, best);
        if (options.fromLastAccepted && !mLastAccepted->IsEmpty() && (measured || !best) &&
            RefineFrom(mLastAccepted->GetMatrix(), true, c))
            Consider(c, best);
        if (options.global && (measured || !best))
            for (const Mat4& pose : GlobalPoses())
                if (RefineFrom(pose, false, c)) Consider(c, best);
        if (options.global && measured && best) RefineTurnedPoses(best);
        if (options.global && measured && best && !params.judgeOnMatching) CompareNearSymmetries(best);
    }
    mMoving->SetMatrix(start);
    if (!best) {
        // No pose to judge: what is told is how the mesh lies where it stands.
        if (measured) {
            fit = MeasureFit(start, FitBand(), true);
            residual = fit.rmsAll;
        }
        return false;
    }
    if (measured) {
        // The pose chosen converges on every point of the mesh, as far as its noise allows: an even
        // sample leaves a pose as far off as the sample's own spread.
        // It replaces the sampled pose unless that fits better, point by point as candidates are
        // compared.
        if (ConvergesOnFaces()) {
            Candidate whole = *best;
            whole.pose = OntoSurfaces(best->pose, 0);
            Judge(whole);
            if (!Better(*best, whole)) best = std::move(whole);
        }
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
    // The run's voxel size comes from the first mesh that has usable points and a finite,
    // positive diagonal and spacing; meshes without such points cannot be aligned and are left out.
    const ScanMeasure* first = nullptr;
    // Where the fixed meshes lie fixes the precision of their coordinates: each scan is judged
    // against it by its own limit.
    if (!mCoordinateStep) mCoordinateStep = CoordinateStep(fixed);
    const float step = *mCoordinateStep;
    for (LMXMeshExt* mesh : moving) {
        if (!mesh) continue;
        auto known = measures.find(mesh);
        if (known == measures.end()) {
            known = measures.emplace(mesh, MeasureScan(*mesh)).first;
            startPoses.emplace(mesh, mesh->GetModelMatrix());
        }
        const ScanMeasure& measure = known->second;
        if (!measure.usable) {
            LogInfo("Auto-align: '" + mesh->name + "' has no usable points (none, all coincident or not finite); " +
                    "it is not aligned.");
            continue;
        }
        const float ratio = RatioToFixed(measure.diagonal, fixed);
        if (!SizesComparable(ratio)) {
            LogInfo("Auto-align: '" + mesh->name + "' is " + SizeRatioText(ratio) +
                    " the reference; it is not aligned.");
            continue;
        }
        if (ReferenceTooCoarse(step, ResidualLimit(measure, engine->params.surfaceTolerance))) {
            LogInfo("Auto-align: the reference lies so far from the origin that its coordinates are " +
                    FormatSignificant(step, 3) + " apart, coarser than '" + mesh->name +
                    "' is measured to; it is not aligned.");
            if (std::find(tooFar.begin(), tooFar.end(), mesh) == tooFar.end()) tooFar.push_back(mesh);
            referenceStep = step;
            continue;
        }
        if (pending.empty()) first = &measure;
        pending.push_back(mesh);
    }
    if (pending.empty()) return false;
    if (!mSized) {
        mSized = true;
        AlignEngineParams& p = engine->params;
        p.voxelSize = std::max(kVoxelPerDiagonal * first->diagonal, first->spacing);
        p.maxResidual = ResidualLimit(*first, p.surfaceTolerance);
        p.gatherRadius = kGatherPerDiagonal * first->diagonal;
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
    // Each scan is judged by its own noise.
    const auto known = measures.find(step.mesh);
    const ScanMeasure measure = known != measures.end() ? known->second : MeasureScan(*step.mesh);
    step.noise = measure.noise;
    engine->params.maxResidual = ResidualLimit(measure, engine->params.surfaceTolerance);
    engine->params.noise = measure.noise;
    // And matched on cells of its own sampling.
    if (measure.usable)
        engine->MatchAt(std::max(kVoxelPerDiagonal * measure.diagonal, measure.spacing), kGatherPerDiagonal * measure.diagonal);
    engine->PrepareStep(*step.mesh, measure.finite);
    PlaceOptions options;
    options.fromLastAccepted = retryFromLastAccepted;
    options.global = useGlobalRegistration;
    options.refineOnly = placed.count(step.mesh) > 0;
    const auto given = startPoses.find(step.mesh);
    if (options.refineOnly && given != startPoses.end()) options.userStart = given->second;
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

bool LMXAutoAlign::EndCycle(const std::vector<LMXMeshExt*>& fixed) {
    std::vector<AlignStep> accepted;
    std::vector<LMXMeshExt*> others;
    for (const AlignStep& s : steps) {
        if (s.accepted) accepted.push_back(s);
        else others.push_back(s.mesh);
    }
    if (previousCycleCount != currentCycleCount) {
        // Progress was made: the accepted records stay, the others are queued again.
        steps = accepted;
        for (LMXMeshExt* m : others) pending.push_back(m);
        previousCycleCount = currentCycleCount;
        currentCycleCount = static_cast<int64_t>(pending.size());
        return true;
    }
    // The cycle before the one just ended accepted nothing.
    if (!firstPass) {
        Reset();
        return false;
    }
    // The fine pass, on a new reference of the fixed meshes: first the meshes placed so far, each
    // refined from its pose (and joining the reference), then the others once more. Its records
    // replace the coarse pass's: a placed mesh the fine pass refuses goes back where it was.
    engine->ResetMeshes();
    firstPass = false;
    engine->params.icpDistanceFactor = kFineFactor;
    engine->params.judgeOnMatching = false;
    coarseAccepted = accepted;
    steps.clear();
    const std::unordered_set<const LMXMeshExt*> inFixed(fixed.begin(), fixed.end());
    std::vector<LMXMeshExt*> queue;
    for (const AlignStep& s : accepted)
        if (!inFixed.count(s.mesh)) {
            queue.push_back(s.mesh);
            placed.insert(s.mesh);
        }
    for (LMXMeshExt* m : others)
        if (!inFixed.count(m)) queue.push_back(m);
    previousCycleCount = currentCycleCount;
    if (!AddScans(queue, fixed)) {
        Reset();
        return false;
    }
    currentCycleCount = static_cast<int64_t>(pending.size());
    return true;
}

namespace {

// A mesh's pose, to put it back.
using Pose = std::pair<Vec3, Quat>;

void PutBack(LMXMeshExt& mesh, const Pose& pose) {
    mesh.translation = pose.first;
    mesh.rotation = pose.second;
}

// The record of a mesh the run refused for where the fixed meshes lie.
AlignStep TooFarRecord(LMXMeshExt* mesh, float referenceStep, size_t number) {
    AlignStep step;
    step.stepNumber = static_cast<int32_t>(number);
    step.mesh = mesh;
    step.initialMatrix = mesh->GetModelMatrix();
    step.referenceStep = referenceStep;
    return step;
}

}  // namespace

bool LMXAlignAlgorithm::Run(std::vector<AlignStep>& results, const std::vector<LMXMeshExt*>& moving,
                            const std::vector<LMXMeshExt*>& fixed,
                            const std::function<void(AlignStep*)>& onStep, float surfaceTolerance) const {
    std::optional<LMXAutoAlign> storage;
    CreateAutoAlign(storage);
    LMXAutoAlign& align = *storage;
    ResetProgress();
    align.Reset();
    if (moving.empty() || !align.engine) return false;
    // Poses before the run, put back when the run is cancelled.
    std::unordered_map<LMXMeshExt*, Pose> before;
    for (LMXMeshExt* m : moving)
        if (m) before.emplace(m, Pose{m->translation, m->rotation});
    AlignEngineParams& params = align.engine->params;
    params.icpDistanceFactor = align.firstPass ? kCoarseFactor : kFineFactor;
    params.surfaceTolerance = surfaceTolerance;
    params.judgeOnMatching = align.firstPass;
    const bool queued = align.AddScans(moving, fixed);
    if (!queued && !(align.referenceStep > 0)) return false;
    // The first cycle is as long as what was queued; cycles run until the run is over.
    align.currentCycleCount = static_cast<int64_t>(align.pending.size());
    while (queued) {
        if (ProgressCancelRequested.exchange(false)) {
            for (auto& [mesh, pose] : before) PutBack(*mesh, pose);
            results.clear();
            return false;
        }
        if (align.pending.empty()) {
            if (!align.EndCycle(fixed)) break;
            continue;
        }
        ProgressTotal.exchange(static_cast<float>(align.steps.size() + align.pending.size()));
        ProgressDone.exchange(static_cast<float>(align.steps.size()));
        align.Step();
        if (onStep) onStep(&align.steps.back());
    }
    // Results in the order of the moving list: each mesh's first accepted record of the fine pass,
    // else its first record there. The coarse pass's record counts only where there was no fine
    // pass; a mesh the coarse pass placed and the fine one refused (its pose does not lie on the
    // surfaces within the scan's noise) goes back where it was. A mesh refused for where the fixed
    // meshes lie gets a record that says so.
    const std::vector<AlignStep>& done = align.steps;
    const bool fine = !align.placed.empty() || !done.empty();
    for (LMXMeshExt* m : moving) {
        const AlignStep* chosen = nullptr;
        for (const AlignStep& s : done)
            if (s.mesh == m && s.accepted && !chosen) chosen = &s;
        for (const AlignStep& s : done)
            if (s.mesh == m && !chosen) chosen = &s;
        if (!fine)
            for (const AlignStep& s : align.coarseAccepted)
                if (s.mesh == m && s.accepted && !chosen) chosen = &s;
        if (!chosen) {
            if (m && std::find(align.tooFar.begin(), align.tooFar.end(), m) != align.tooFar.end())
                results.push_back(TooFarRecord(m, align.referenceStep, results.size() + 1));
            continue;
        }
        if (!chosen->accepted && align.placed.count(m)) {
            const auto pose = before.find(m);
            if (pose != before.end()) PutBack(*m, pose->second);
        }
        results.push_back(*chosen);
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
