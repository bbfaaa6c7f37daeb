// The move gizmo: the user translates or rotates one mesh entity in the 3D view by dragging
// on-screen handles. What a drag changes is applied to the entity's placement (translation and
// rotation of its mesh record), after which its box and GPU copy are refreshed. The mode is the
// persisted setting "Render_GizmoMode" of the section "A1_LMXUIGizmo".
#pragma once

#include <cstdint>

#include "framework/math.h"

namespace LMX {

class LMXEntity;

enum eGizmoMode : int32_t {
    eGizmoOff = 0,
    eGizmoTranslate = 1,
    eGizmoRotate = 2,
};

// The process-wide mode; values other than 1 and 2 draw nothing.
int32_t& GizmoMode();

// Once per ImGui frame with the view's context current: draws the gizmo of the current mode for
// the entity over the whole display and applies this frame's drag. Nothing for a null entity or a
// mode other than translate and rotate.
void DrawGizmo(LMXEntity* entity);
// Applies a gizmo change: translate adds delta's translation (elements 12 to 14); rotate turns the
// entity by delta's rotation about pivot, keeping its translation when the pivot is its own
// origin. Then the box is recomputed and the mesh uploaded. Nothing when delta is the identity
// (exact comparison) or the mode is neither. True when the entity changed.
bool ApplyGizmoDelta(LMXEntity& entity, int32_t mode, const Mat4& delta, Vec3 pivot);

// Load callback of "A1_LMXUIGizmo": binds the mode. True.
bool LoadGizmoSettings();
// Registers "A1_LMXUIGizmo" (part of the ordered construction at load).
void RegisterGizmoSettings();

}  // namespace LMX
