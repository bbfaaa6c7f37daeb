// The move gizmo applied to an entity: worked values of a translation and a rotation, frames
// without a drag that touch nothing, modes that draw nothing, and a drag through real frames.
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "viewer/entity.h"
#include "viewer/project.h"
#include "imgui_fixture.h"
#include "viewer/camera.h"
#include "viewer/gizmo.h"
#include "viewer/imgui_compat.h"
#include "viewer/render.h"

namespace {

using namespace LMX;

class GizmoViewTest : public kelvane::test::ImGuiTest {
protected:
    void SetUp() override {
        StartImGui(true, 256, 256);
        LMXCamera::Instance().Reset();
        ASSERT_TRUE(LMXRender::Instance().Init());
        LMXMesh cloud;
        cloud.vertices = {{-0.2f, -0.2f, 0}, {0.2f, 0.2f, 0.1f}};
        entity = LMXProject::Global().AddEntity(eMainList, &cloud);
        GizmoMode() = eGizmoOff;
    }
    void TearDown() override {
        GizmoMode() = eGizmoOff;
        ImGuiTest::TearDown();
    }
    // Marks the box stale, so that a recomputation shows.
    void StaleBox() { entity->mesh.boxMin = {99, 99, 99}; }
    bool BoxStale() const { return entity->mesh.boxMin == Vec3{99, 99, 99}; }

    LMXEntity* entity = nullptr;
};

TEST_F(GizmoViewTest, TranslateAddsTheDeltaAndRotateKeepsTheTranslation) {
    entity->mesh.translation = {2, 3, 4};
    entity->mesh.rotation = {0, 0, std::sin(0.3f), std::cos(0.3f)};
    const Quat before = entity->mesh.rotation;

    Mat4 move;
    move[12] = 1, move[13] = 0.25f, move[14] = -0.5f;
    StaleBox();
    EXPECT_TRUE(ApplyGizmoDelta(*entity, eGizmoTranslate, move, {2, 3, 4}));
    EXPECT_EQ(entity->mesh.translation, (Vec3{3, 3.25f, 3.5f}));
    EXPECT_EQ(entity->mesh.rotation, before);
    EXPECT_FALSE(BoxStale());

    // A quarter turn about z, about the entity's own origin.
    Mat4 turn;
    turn[0] = 0, turn[1] = 1, turn[4] = -1, turn[5] = 0;
    Quat q, expected;
    Mat4ToQuat(q, turn);
    QuatMultiply(q, expected, before);
    StaleBox();
    EXPECT_TRUE(ApplyGizmoDelta(*entity, eGizmoRotate, turn, entity->mesh.translation));
    EXPECT_EQ(entity->mesh.translation, (Vec3{3, 3.25f, 3.5f}));
    EXPECT_NEAR(entity->mesh.rotation.x, expected.x, 1e-6f);
    EXPECT_NEAR(entity->mesh.rotation.y, expected.y, 1e-6f);
    EXPECT_NEAR(entity->mesh.rotation.z, expected.z, 1e-6f);
    EXPECT_NEAR(entity->mesh.rotation.w, expected.w, 1e-6f);
    EXPECT_FALSE(BoxStale());

    // No change, or a mode that is neither: the entity is not touched.
    StaleBox();
    EXPECT_FALSE(ApplyGizmoDelta(*entity, eGizmoTranslate, Mat4(), {0, 0, 0}));
    EXPECT_FALSE(ApplyGizmoDelta(*entity, 3, move, {0, 0, 0}));
    EXPECT_TRUE(BoxStale());
    EXPECT_EQ(entity->mesh.translation, (Vec3{3, 3.25f, 3.5f}));
}

TEST_F(GizmoViewTest, OnlyTranslateAndRotateDraw) {
    for (int32_t mode : {0, 3, -1}) {
        SCOPED_TRACE(mode);
        GizmoMode() = mode;
        int vertices = -1;
        Frame([&] {
            DrawGizmo(entity);
            ImGuiWindow* overlay = ImGui::FindWindowByName("##GizmoKitOverlay");
            vertices = overlay && overlay->Active ? overlay->DrawList->VtxBuffer.Size : 0;
        });
        EXPECT_EQ(vertices, 0);
    }
    GizmoMode() = eGizmoRotate;
    Frame([] { DrawGizmo(nullptr); });
    int vertices = 0;
    Frame([&] {
        DrawGizmo(entity);
        vertices = ImGui::FindWindowByName("##GizmoKitOverlay")->DrawList->VtxBuffer.Size;
    });
    EXPECT_GT(vertices, 100);
}

TEST_F(GizmoViewTest, DraggingTheArrowMovesTheEntityOnlyWhileItMoves) {
    GizmoMode() = eGizmoTranslate;
    const LMXCamera& camera = LMXCamera::Instance();
    const Vec3 o = camera.WorldToScreen({0, 0, 0}), x1 = camera.WorldToScreen({1, 0, 0});
    const float len = std::hypot(x1.x - o.x, x1.y - o.y);
    const float ux = (x1.x - o.x) / len, uy = (x1.y - o.y) / len;
    const ImVec2 handle{std::floor(o.x + 20 * ux), std::floor(o.y + 20 * uy)};
    ImGuiIO& io = ImGui::GetIO();
    auto frame = [&](ImVec2 mouse, bool down) {
        ui::SetMousePosition(io, mouse.x, mouse.y);
        ui::SetMouseButton(io, 0, down);
        Frame([&] { DrawGizmo(entity); });
    };

    StaleBox();
    frame(handle, false);
    frame(handle, true);
    EXPECT_TRUE(BoxStale());  // hovering and pressing move nothing
    EXPECT_EQ(entity->mesh.translation, (Vec3{0, 0, 0}));

    frame({handle.x + 50 * ux, handle.y + 50 * uy}, true);
    EXPECT_FALSE(BoxStale());
    EXPECT_NEAR(entity->mesh.translation.x, 50 / len, 0.02f);
    EXPECT_NEAR(entity->mesh.translation.y, 0.0f, 1e-5f);
    EXPECT_NEAR(entity->mesh.translation.z, 0.0f, 1e-5f);

    StaleBox();
    frame({handle.x + 50 * ux, handle.y + 50 * uy}, true);
    frame({handle.x + 50 * ux, handle.y + 50 * uy}, false);
    frame({handle.x + 90 * ux, handle.y}, false);
    EXPECT_TRUE(BoxStale());
}

}  // namespace
