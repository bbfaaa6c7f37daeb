/*
 * Turns a drag on the on-screen handles into a change of the entity's placement. DrawGizmo gives
 * ImGuizmo the camera and model matrices and gets back this frame's delta, which ApplyGizmoDelta
 * adds to the mesh before refreshing its box and GPU copy. The mode is one process-wide value,
 * bound to a stored setting.
 */
#include "viewer/gizmo.h"

#include <imgui.h>

#include "viewer/entity.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "kits/gizmo/imguizmo.h"
#include "viewer/camera.h"

namespace LMX {

namespace {
int32_t gGizmoMode = eGizmoOff;
}  // namespace

int32_t& GizmoMode() { return gGizmoMode; }

bool ApplyGizmoDelta(LMXEntity& entity, int32_t mode, const Mat4& delta, Vec3 pivot) {
    // Without a drag the delta is the identity, and leaving here spares a full mesh upload in each
    // frame.
    if (IsIdentity(delta)) return false;
    LMXMeshExt& mesh = entity.mesh;
    if (mode == eGizmoTranslate) {
        mesh.translation += Vec3{delta[12], delta[13], delta[14]};
    } else if (mode == eGizmoRotate) {
        Quat q;
        Mat4ToQuat(q, delta);
        RotateAboutPivot(mesh.translation, mesh.rotation, q, pivot);
    } else {
        return false;
    }
    mesh.UpdateBoundingBox();
    entity.UploadMesh(mesh);
    return true;
}

void DrawGizmo(LMXEntity* entity) {
    const int32_t mode = gGizmoMode;
    if (!entity || (mode != eGizmoTranslate && mode != eGizmoRotate) || !ImGui::GetCurrentContext()) return;
    ImGuizmo::SetOrthographic(false);
    ImGuizmo::BeginFrame();
    const LMXCamera& camera = LMXCamera::Instance();
    const Mat4 projection = camera.GetProjectionMatrix();
    const Mat4 view = camera.GetViewMatrix();
    Mat4 model = entity->mesh.GetModelMatrix();
    Mat4 delta;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGuizmo::SetRect(0, 0, display.x, display.y);
    ImGuizmo::Manipulate(view.m, projection.m, mode == eGizmoTranslate ? ImGuizmo::TRANSLATE : ImGuizmo::ROTATE,
                         ImGuizmo::LOCAL, model.m, delta.m);
    // Manipulate edits the local model matrix, which is then used only for the pivot; the entity
    // itself changes through delta alone.
    ApplyGizmoDelta(*entity, mode, delta, {model[12], model[13], model[14]});
}

bool LoadGizmoSettings() {
    SettingsStore::Instance().Bind(gGizmoMode, "Render_GizmoMode");
    return true;
}

void RegisterGizmoSettings() { RegisterSettingsSection("A1_LMXUIGizmo", LoadGizmoSettings, nullptr); }

}  // namespace LMX
