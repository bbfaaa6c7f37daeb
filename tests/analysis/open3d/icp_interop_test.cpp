// Our ICP against Open3D's point-to-plane ICP on the same pairs.
#include <gtest/gtest.h>

#include <memory>

#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>

#include "analysis/align_backend.h"
#include "../align_test_data.h"

using namespace LMX;

namespace {

struct MeshDeleter {
    AlignABI* abi;
    void operator()(AlignMeshABI* m) const { abi->DeleteMesh(m); }
};
using MeshPtr = std::unique_ptr<AlignMeshABI, MeshDeleter>;
MeshPtr NewMesh(AlignABI& abi) { return MeshPtr(abi.NewMesh(), MeshDeleter{&abi}); }

void ExpectNear(Vec3 a, Vec3 b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

// Our ICP and Open3D's point-to-plane ICP on the same pairs: both bring the scan back onto the
// body from the same start, to within a small part of the point spacing of each other.
TEST(IcpInterop, AgreesWithOpen3dPointToPlane) {
    namespace reg = open3d::pipelines::registration;
    auto abi = MakeAlignInterfaceTM();
    const LMXMeshExt body = test::BoxScan(0.1f, 0.002f);
    struct Case {
        float degrees;
        Vec3 axis, offset;
    } cases[] = {{5, {0, 0, 1}, {0.004f, -0.002f, 0.001f}},
                 {12, {1, 1, 0}, {0.01f, 0.0f, -0.005f}},
                 {20, {1, -2, 3}, {0.0f, 0.015f, 0.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        LMXMeshExt scan = test::BoxScan(0.1f, 0.002f, 0.0005f, 0.5f, 11);
        const Mat4 start = test::RigidMotion(c.degrees, c.axis, c.offset);
        scan.SetModelMatrix(start);
        MeshPtr fixed = NewMesh(*abi), moving = NewMesh(*abi);
        ASSERT_TRUE(abi->BuildMesh(body, *fixed, 0.002f));
        ASSERT_TRUE(abi->BuildMesh(scan, *moving, 0.002f));
        float residual = 0;
        ASSERT_TRUE(abi->RunICP(residual, *moving, *fixed, 0.002f));
        ASSERT_GE(residual, 0.0f);
        EXPECT_LT(residual, 0.001f);
        const Mat4 ours = moving->GetMatrix();

        open3d::geometry::PointCloud source, target;
        for (size_t i = 0; i < moving->VertexCount(); ++i) {
            const Vec3 p = Mat4TransformPoint(start, moving->Vertices()[i]);
            source.points_.emplace_back(p.x, p.y, p.z);
        }
        for (size_t i = 0; i < fixed->VertexCount(); ++i) {
            const Vec3 p = fixed->Vertices()[i], n = fixed->Normals()[i];
            target.points_.emplace_back(p.x, p.y, p.z);
            target.normals_.emplace_back(n.x, n.y, n.z);
        }
        const auto result = reg::RegistrationICP(source, target, 0.02, Eigen::Matrix4d::Identity(),
                                                 reg::TransformationEstimationPointToPlane(),
                                                 reg::ICPConvergenceCriteria(1e-9, 1e-9, 100));
        Mat4 theirs;
        Mat4 step;
        for (int i = 0; i < 16; ++i) step[i] = static_cast<float>(result.transformation_(i % 4, i / 4));
        Mat4Multiply(step, theirs, start);
        // Both place the scan's corners where the other does, and near the true pose.
        for (Vec3 corner : {Vec3{0.05f, 0.035f, 0.02f}, Vec3{-0.05f, -0.035f, -0.02f}, Vec3{0.05f, -0.035f, 0.02f}}) {
            ExpectNear(Mat4TransformPoint(ours, corner), Mat4TransformPoint(theirs, corner), 2e-4f);
            ExpectNear(Mat4TransformPoint(ours, corner), corner, 2e-4f);
        }
    }
}

