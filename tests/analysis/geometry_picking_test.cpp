#include <cmath>

#include "analysis/geometry_entity.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/offscreen.h"

namespace kelvane::test {
namespace {

using namespace LMX;

// A plane-like geometry entity: its display is a quad, its ray test the infinite plane z = 0.
class TestPlane : public LMXGeometryEntity {
public:
    void UpdateDisplayMesh() override {}
    void CopyFrom(const LMXGeometryEntity&) override {}
    float DistanceTo(const LMXGeometryEntity&) const override { return -1; }
    Vec3 IntersectRay(Vec3 origin, Vec3 direction, Vec3& n) const override {
        n = normal;
        const float t = (center.z - origin.z) / direction.z;
        return origin + direction * t;
    }
};

TEST_F(ViewerTest, PickGeometryPointHitsGeometryThroughItsDisplayEntity) {
    auto& geometry = LMXProjectGeometry::Global();
    auto* plane = new TestPlane;
    LMXMesh quad = Quad(-0.5f, 0, 0, 0.3f);
    plane->display = LMXProject::Global().AddEntity(eProcessList, &quad);
    plane->display->SetShaderMode(eShaderFlat);
    geometry.entities.push_back(plane);
    auto* mesh = Add(Quad(0.5f, 0, -0.5f, 0.3f));  // a mesh on its own
    (void)mesh;
    Vec3 normal{0, 0, 0};
    const Vec3 s = LMXCamera::Instance().WorldToScreen({-0.55f, 0.1f, 0});
    const Vec3 hit = PickGeometryPoint({s.x, s.y}, normal);
    EXPECT_NEAR(hit.x, -0.55f, 0.02f);
    EXPECT_NEAR(hit.y, 0.1f, 0.02f);
    EXPECT_NEAR(hit.z, 0.0f, 1e-4f);
    EXPECT_TRUE(normal == (Vec3{0, 0, -1}));
    const Vec3 m = LMXCamera::Instance().WorldToScreen({0.5f, 0, -0.5f});
    EXPECT_TRUE(std::isnan(PickGeometryPoint({m.x, m.y}, normal).x));
    // A mesh in front of the geometry hides it.
    Add(Quad(-0.5f, 0, -1.0f, 0.2f));
    const Vec3 front = LMXCamera::Instance().WorldToScreen({-0.5f, 0, -1.0f});
    EXPECT_TRUE(std::isnan(PickGeometryPoint({front.x, front.y}, normal).x));
}

}  // namespace
}  // namespace kelvane::test
