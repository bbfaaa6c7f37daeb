// Alignment: what a run takes of its scans (their measure, size and the precision of the fixed
// meshes' coordinates) and the reference grid the scans are matched on.
#include "analysis/auto_align.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/align_internal.h"
#include "framework/text.h"
#include "kits/geomkit/geomkit.h"

namespace LMX {

using namespace align_detail;

namespace align_detail {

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

float MatchVoxel(const ScanMeasure& measure) { return std::max(kVoxelPerDiagonal * measure.diagonal, measure.spacing); }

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
void ScatterFrame(const std::vector<Vec3>& vectors, const Mat3& r, Vec3 centre, Vec3 e[3], double moments[3]) {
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

}  // namespace align_detail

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

namespace align_detail {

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

}  // namespace align_detail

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
    const SurfaceNoise read = ReadSurfaceNoise(points, normals, m.spacing, kNoiseRadiusVoxels * MatchVoxel(m));
    m.noise = read.noise;
    m.normalsFollowSurfaces = read.normalsFollowSurfaces;
    m.noiseSpansPoints = NoiseBallsSpanThePoints(m.spacing, m.diagonal);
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
    ++mRevision;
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
    ++mRevision;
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
    const uint64_t revision = mRevision;
    BuildReferenceGrid(fixed);
    for (const Joined& j : joined) AddToGrid(j.points, j.normals, j.placement);
    mJoined = joined;
    mRevision = revision;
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

void AlignEngine::JoinReference(const Mat4& placement) {
    ++mRevision;
    AddToGrid(mMoving->Vertices(), mMoving->Normals(), placement);
    mJoined.push_back({mMoving->Vertices(), mMoving->Normals(), placement});
    if (mFitToAccepted && mSource) {
        mFitSurfaces.push_back(mSource);
        mMeter.reset();
    }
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

}  // namespace LMX
