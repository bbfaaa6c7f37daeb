// Our mesh sections beside Open3D's TriangleMesh::SlicePlane on the demo's knob, in millimetres
// and in metres: the same total length at every cut.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <open3d/t/geometry/LineSet.h>
#include <open3d/t/geometry/TriangleMesh.h>

#include "analysis/sections.h"
#include "tests/analysis/section_shapes.h"

using namespace LMX;
namespace sections = kelvane::test::sections;

namespace {

double Open3dSectionLength(const LMXMesh& mesh, float z) {
    std::vector<float> v;
    for (const Vec3& p : mesh.vertices) v.insert(v.end(), {p.x, p.y, p.z});
    std::vector<int64_t> f;
    for (const Face& t : mesh.faces) f.insert(f.end(), {t[0], t[1], t[2]});
    open3d::t::geometry::TriangleMesh o3d;
    o3d.SetVertexPositions(open3d::core::Tensor(v, {int64_t(mesh.vertices.size()), 3}, open3d::core::Float32));
    o3d.SetTriangleIndices(open3d::core::Tensor(f, {int64_t(mesh.faces.size()), 3}, open3d::core::Int64));
    const open3d::t::geometry::LineSet lines =
        o3d.SlicePlane(open3d::core::Tensor(std::vector<float>{0, 0, z}, {3}, open3d::core::Float32),
                       open3d::core::Tensor(std::vector<float>{0, 0, 1}, {3}, open3d::core::Float32));
    const open3d::core::Tensor points = lines.GetPointPositions().To(open3d::core::Float64).Contiguous();
    const open3d::core::Tensor pairs = lines.GetLineIndices().To(open3d::core::Int64).Contiguous();
    const double* p = points.GetDataPtr<double>();
    const int64_t* l = pairs.GetDataPtr<int64_t>();
    double length = 0;
    for (int64_t i = 0; i < pairs.GetLength(); ++i) {
        const double* a = p + 3 * l[2 * i];
        const double* b = p + 3 * l[2 * i + 1];
        length += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }
    return length;
}

TEST(SectionsInterop, KnobSectionsMatchOpen3dInBothUnits) {
    const LMXMesh knob = sections::Knob();
    for (float scale : {1.0f, 0.001f}) {
        LMXMesh mesh = knob;
        sections::Scale(mesh, scale);
        LMXEntity source;
        source.mesh.AssignMesh(&mesh);
        for (float cut : {10.0f, 20.0f, 30.0f}) {
            const float z = cut * scale;
            SCOPED_TRACE(std::to_string(cut) + (scale == 1 ? " mm" : " mm, in metres"));
            LMXEntity out;
            ASSERT_TRUE(SliceMeshByPlane(&out, sections::PlaneFrame({0, 0, 1}, {0, 0, z}), &source, 0));
            const std::vector<Vec2> ours = sections::ToVec2(out.mesh.vertices);
            const double reference = Open3dSectionLength(mesh, z);
            ASSERT_GT(reference, 0.1 * scale);
            EXPECT_EQ(sections::ClosedLoops(ours), 1);
            EXPECT_NEAR(sections::SectionLength(ours), reference, 1e-5 * reference);
        }
    }
}

}  // namespace
