#include <cmath>
#include <limits>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/ground.h"

namespace kelvane::test {
namespace {

using namespace LMX;

Vec3 Eye() {
    const Mat4& inv = LMXCamera::Instance().state->inverseViewMatrix;
    return {inv[12], inv[13], inv[14]};
}

void ExpectNear(Vec3 a, Vec3 b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST_F(ViewerTest, InitialViewLooksAlongPlusZFromDistanceThreeWithScreenUpAlongMinusY) {
    auto& camera = LMXCamera::Instance();
    EXPECT_TRUE(camera.state->rotation == (Quat{1, 0, 0, 0}));
    const Mat4 v = camera.GetViewMatrix();
    EXPECT_FLOAT_EQ(v[0], 1);
    EXPECT_FLOAT_EQ(v[5], -1);
    EXPECT_FLOAT_EQ(v[10], -1);
    EXPECT_FLOAT_EQ(v[14], -3);
    ExpectNear(Eye(), {0, 0, -3}, 1e-6f);
    const Vec3 centre = camera.WorldToScreen({0, 0, 0});
    EXPECT_FLOAT_EQ(centre.x, 128);
    EXPECT_FLOAT_EQ(centre.y, 128);
    EXPECT_GT(camera.WorldToScreen({0, 0.5f, 0}).y, 128);  // world +Y is down on screen
    const Mat4 p = camera.GetProjectionMatrix();
    EXPECT_FLOAT_EQ(p[11], -1);
    EXPECT_FLOAT_EQ(p[5], 1.0f / std::tan(22.5f * 3.14159265f / 180.0f));
}

TEST_F(ViewerTest, LookAtBoxFitsAtTwiceTheDiagonalAndZoomOneHalvesTheDistance) {
    auto& camera = LMXCamera::Instance();
    ASSERT_TRUE(camera.LookAtBox({-1, -1, -1}, {1, 1, 1}, {0, 0, -1}, {0, -1, 0}));
    const float d = 2 * std::sqrt(3.0f);
    EXPECT_FLOAT_EQ(camera.state->objectSize, d);
    ExpectNear(Eye(), {0, 0, -2 * d}, 1e-4f);
    camera.Zoom(1);
    ExpectNear(Eye(), {0, 0, -d}, 1e-4f);
    // Looking along the up vector still gives a valid view.
    ASSERT_TRUE(camera.LookAtBox({-1, -1, -1}, {1, 1, 1}, {0, 1, 0}, {0, -1, 0}));
    ExpectNear(Eye(), {0, 2 * d, 0}, 1e-4f);
    const Vec3 s = camera.WorldToScreen({0, 0, 0});
    EXPECT_NEAR(s.x, 128, 1e-3);
    EXPECT_NEAR(s.y, 128, 1e-3);
}

TEST_F(ViewerTest, AimingRefusesDegenerateInputAndALockedCameraStaysPut) {
    auto& camera = LMXCamera::Instance();
    const Mat4 before = camera.GetViewMatrix();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(camera.LookAtBox({1, 1, 1}, {1, 1, 1}, {0, 0, -1}, {0, -1, 0}));
    EXPECT_FALSE(camera.LookAtBox({nan, 0, 0}, {1, 1, 1}, {0, 0, -1}, {0, -1, 0}));
    EXPECT_FALSE(camera.LookAtBox({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, -1, 0}));
    EXPECT_FALSE(camera.LookAtPoint({0, 0, 0}, 1, {nan, 0, 0}, {0, -1, 0}));
    EXPECT_FALSE(camera.FitToMesh(nullptr));
    camera.locked = true;
    EXPECT_TRUE(camera.LookAtBox({0, 0, 0}, {5, 5, 5}, {0, 0, -1}, {0, -1, 0}));
    camera.Zoom(1);
    const Mat4 after = camera.GetViewMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], before[i]);
}

TEST_F(ViewerTest, SaveAndRestoreBringBackTheView) {
    auto& camera = LMXCamera::Instance();
    ASSERT_TRUE(camera.LookAtBox({0, 0, 0}, {1, 2, 3}, {1, 0, 0}, {0, -1, 0}));
    const Mat4 saved = camera.GetViewMatrix();
    camera.SaveState();
    ASSERT_TRUE(camera.LookAtBox({5, 5, 5}, {6, 6, 6}, {0, 0, -1}, {0, -1, 0}));
    camera.RestoreState();
    const Mat4 restored = camera.GetViewMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(restored[i], saved[i]);
}

TEST_F(ViewerTest, ZoomChangesProjectedSizeOnlyInPerspective) {
    auto& camera = LMXCamera::Instance();
    auto width = [&] { return camera.WorldToScreen({0.5f, 0, 0}).x - camera.WorldToScreen({-0.5f, 0, 0}).x; };
    const float perspective = width();
    camera.Zoom(0.5f);
    EXPECT_NEAR(width(), perspective * 3.0f / 2.5f, 0.5f);  // distance 3 -> 2.5
    camera.Reset();
    camera.projectionMode = 1;
    const float ortho = width();
    camera.Zoom(0.5f);
    EXPECT_FLOAT_EQ(width(), ortho);
}

TEST_F(ViewerTest, WorldToScreenAndBackWithANonZeroViewportOrigin) {
    glViewport(30, 40, 200, 160);
    auto& camera = LMXCamera::Instance();
    for (Vec3 p : {Vec3{0, 0, 0}, Vec3{0.4f, -0.3f, 0.5f}, Vec3{-0.7f, 0.2f, -1}}) {
        const Vec3 s = camera.WorldToScreen(p);
        ExpectNear(camera.Unproject(s.x, s.y, s.z), p, 1e-3f);
    }
    const Vec3 centre = camera.WorldToScreen({0, 0, 0});
    EXPECT_FLOAT_EQ(centre.x, 100);  // from the viewport's own top-left corner
    EXPECT_FLOAT_EQ(centre.y, 80);
    // The depth under a window pixel is read inside the viewport.
    auto* e = Add(Quad(0, 0, 0.25f, 0.5f));
    Frame({e});
    Vec3 hit;
    const Vec3 s = camera.WorldToScreen({0.1f, 0.2f, 0.25f});
    ASSERT_TRUE(camera.UnprojectPixel(int(s.x), int(s.y), hit));
    ExpectNear(hit, {0.1f, 0.2f, 0.25f}, 0.02f);
    EXPECT_FALSE(camera.UnprojectPixel(2, 2, hit));  // background
}

TEST_F(ViewerTest, HostMatricesReplaceTheOwnCamera) {
    auto& camera = LMXCamera::Instance();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -5);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, 0.1, 10);
    camera.useHostMatrices = true;
    EXPECT_FLOAT_EQ(camera.GetViewMatrix()[14], -5);
    EXPECT_FLOAT_EQ(camera.GetProjectionMatrix()[0], 1);
    const Vec3 s = camera.WorldToScreen({0.5f, 0.5f, 0});
    EXPECT_FLOAT_EQ(s.x, 192);
    EXPECT_FLOAT_EQ(s.y, 64);
}

TEST_F(ViewerTest, FitToMeshLooksAtTheSideTheNormalsFace) {
    LMXMeshExt mesh;
    static_cast<LMXMesh&>(mesh) = Quad(0, 0, 2, 1);
    mesh.normals.assign(4, {0, 0, 1});
    mesh.UpdateBoundingBox();
    auto& camera = LMXCamera::Instance();
    ASSERT_TRUE(camera.FitToMesh(&mesh));
    const float d = camera.state->objectSize;
    EXPECT_FLOAT_EQ(d, std::sqrt(8.0f));
    ExpectNear(Eye(), {0, 0, 2 + 2 * d}, 1e-4f);
}

TEST_F(ViewerTest, FitCameraToMeshesWithTheGroundShownAndOnlyEmptyMeshesChangesNothing) {
    LMXGround::Instance().renderGround = true;
    LMXMeshExt empty;
    const Mat4 before = LMXCamera::Instance().GetViewMatrix();
    FitCameraToMeshes({&empty});
    const Mat4 after = LMXCamera::Instance().GetViewMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], before[i]);
    LMXMeshExt box;
    box.vertices = {{0, 0, 0}, {2, 2, 2}};
    box.UpdateBoundingBox();
    FitCameraToMeshes({&box});
    EXPECT_FLOAT_EQ(LMXCamera::Instance().state->objectSize, std::sqrt(12.0f));
    // The ground was refitted around the box: its grid is centred under (1, *, 1).
    const LMXMeshExt& grid = LMXGround::Instance().gridEntity->mesh;
    EXPECT_NEAR((grid.boxMin.x + grid.boxMax.x) / 2, 1.0f, 1e-5f);
}

}  // namespace
}  // namespace kelvane::test
