// The points back-end: sampled points with normals, a KD-tree, and the ICP kit.
#include <memory>
#include <string>

#include "analysis/align_backend.h"
#include "framework/downsample.h"
#include "framework/kdtree.h"
#include "framework/log.h"
#include "framework/mesh_parallel.h"
#include "kits/icp/icp.h"

namespace LMX {

namespace {

// The KD-tree as the ICP kit's search.
class TreeSearch final : public icpkit::NearestSearch {
public:
    explicit TreeSearch(const std::vector<Vec3>& points) : mTree(points) {}
    bool Nearest(const float q[3], float maxSquared, uint32_t& index, float& squared) const override {
        return mTree.NearestWithin({q[0], q[1], q[2]}, maxSquared, index, squared);
    }

private:
    PointKdTree mTree;
};

// Points, normals, the box of the source and the tree over the points. The tree refers to the
// vertex array, so the whole record moves as one.
struct TriMesh {
    std::vector<Vec3> vertices;
    std::vector<Vec3> normals;
    bool boxValid = false;
    Vec3 boxMin{0, 0, 0}, boxMax{0, 0, 0};
    std::unique_ptr<TreeSearch> kdtree;
};

}  // namespace

class LMXTriMesh final : public AlignMeshABI {
public:
    LMXTriMesh() : mMesh(std::make_unique<TriMesh>()) {}
    ~LMXTriMesh() = default;

    Mat4 GetMatrix() const override {
        Mat4 m;
        for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(xform[i]);
        return m;
    }
    void SetMatrix(const Mat4& m) override {
        for (int i = 0; i < 16; ++i) xform[i] = m[i];
    }
    void Release() override {
        mMesh = std::make_unique<TriMesh>();
        SetMatrix(Mat4Identity());
    }
    const std::vector<Vec3>& Vertices() const override { return mMesh->vertices; }
    const std::vector<Vec3>& Normals() const override { return mMesh->normals; }
    size_t VertexCount() const override { return mMesh->vertices.size(); }
    size_t NormalCount() const override { return mMesh->normals.size(); }
    Vec3 Center() const override {
        Vec3 c{0, 0, 0};
        if (mMesh->boxValid) {
            c = (mMesh->boxMin + mMesh->boxMax) * 0.5f;
        } else if (!mMesh->vertices.empty()) {
            // A mesh made from a selection has no box of its source: the box of its points.
            Vec3 lo, hi;
            detail::PointsBox(mMesh->vertices.data(), mMesh->vertices.size(), lo, hi);
            c = (lo + hi) * 0.5f;
        }
        const Mat4 m = GetMatrix();
        return IsIdentity(m) ? c : Mat4TransformPoint(m, c);
    }
    bool IsEmpty() const override { return mMesh->vertices.empty(); }
    void MoveTo(AlignMeshABI& target) override {
        auto* other = dynamic_cast<LMXTriMesh*>(&target);
        if (!other || other == this) return;
        other->mMesh = std::move(mMesh);
        for (int i = 0; i < 16; ++i) other->xform[i] = xform[i];
        Release();
    }

    // Fills the points (copied, or averaged per cell of size s) and builds the tree.
    void Fill(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float s) {
        mMesh = std::make_unique<TriMesh>();
        if (s > 0) {
            VoxelGridNormals grid(s);
            grid.AddPoints(points, normals);
            grid.ExtractAverages(mMesh->vertices, mMesh->normals, 0);
        } else {
            mMesh->vertices = points;
            mMesh->normals = normals;
        }
        if (!mMesh->vertices.empty()) mMesh->kdtree = std::make_unique<TreeSearch>(mMesh->vertices);
    }
    void SetBox(Vec3 a, Vec3 b) {
        mMesh->boxValid = true;
        mMesh->boxMin = Min(a, b);
        mMesh->boxMax = Max(a, b);
    }
    icpkit::PointSet Set() const {
        return {&mMesh->vertices.data()->x, &mMesh->normals.data()->x, mMesh->vertices.size(), mMesh->kdtree.get()};
    }

    // trimesh2's xform: the placement in double precision.
    double xform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

private:
    std::unique_ptr<TriMesh> mMesh;
};

class AlignInterfaceTM final : public AlignABI {
public:
    AlignMeshABI* NewMesh() override { return new LMXTriMesh(); }
    void DeleteMesh(AlignMeshABI* mesh) override { delete dynamic_cast<LMXTriMesh*>(mesh); }

    bool BuildMesh(const LMXMeshExt& source, AlignMeshABI& mesh, float s) override {
        auto* tri = dynamic_cast<LMXTriMesh*>(&mesh);
        if (!tri) return false;
        tri->Release();
        tri->SetMatrix(source.GetModelMatrix());
        LMXMeshExt picked;
        const LMXMesh* from = &source;
        if (!source.selection.empty()) {
            picked.ExtractPoints(source, source.selection);
            from = &picked;
        }
        if (from->vertices.empty()) return false;
        // Every point is paired along its normal: a mesh without one normal per point is refused.
        if (from->normals.size() != from->vertices.size()) {
            LogError("AlignInterfaceTM::BuildMesh: '" + source.name + "' has " +
                     std::to_string(from->normals.size()) + " normals for " + std::to_string(from->vertices.size()) +
                     " vertices; it is not aligned.");
            return false;
        }
        tri->Fill(from->vertices, from->normals, s);
        if (source.selection.empty() && !(source.boxMin == source.boxMax)) tri->SetBox(source.boxMin, source.boxMax);
        return !tri->IsEmpty();
    }

    bool CopyToMesh(const AlignMeshABI& mesh, LMXMesh& target) override {
        target.Clear();
        target.vertices = mesh.Vertices();
        target.normals = mesh.Normals();
        return true;
    }

    bool RunICP(float& residual, AlignMeshABI& moving, AlignMeshABI& fixed, float threshold) override {
        residual = -1.0f;
        lastIterations = 0;
        auto* m = dynamic_cast<LMXTriMesh*>(&moving);
        auto* f = dynamic_cast<LMXTriMesh*>(&fixed);
        if (!m || !f || m->VertexCount() <= 2 || f->VertexCount() <= 2) return true;
        icpkit::Options options;
        options.maxDistance = 100.0f * threshold;
        options.threads = detail::ThreadCount();
        icpkit::Result result;
        std::string error;
        if (icpkit::RegisterRigid(f->Set(), f->xform, m->Set(), m->xform, options, result, error))
            residual = result.residual;
        lastIterations = result.iterations;
        return true;
    }
};

std::unique_ptr<AlignABI> MakeAlignInterfaceTM() { return std::make_unique<AlignInterfaceTM>(); }

}  // namespace LMX
