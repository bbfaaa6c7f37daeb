// An on-screen move gizmo over Dear ImGui: the subset of the ImGuizmo interface that the move
// tool uses. Three arrows translate along the object's axes; three rings rotate about them and a
// larger ring rotates about the view direction. The gizmo is drawn into a transparent window that
// covers the display and takes no input, and it reads the mouse from ImGui's IO: a left press on
// a handle starts a drag that follows the mouse until the button is released.
//
// Matrices are 4 x 4 floats, column-major (translation in elements 12, 13, 14), as OpenGL takes
// them. Call BeginFrame once per ImGui frame before Manipulate; everything runs inside a frame.
#pragma once

namespace ImGuizmo {

enum OPERATION : int {
    TRANSLATE_X = 1 << 0,
    TRANSLATE_Y = 1 << 1,
    TRANSLATE_Z = 1 << 2,
    ROTATE_X = 1 << 3,
    ROTATE_Y = 1 << 4,
    ROTATE_Z = 1 << 5,
    ROTATE_SCREEN = 1 << 6,
    TRANSLATE = TRANSLATE_X | TRANSLATE_Y | TRANSLATE_Z,
    ROTATE = ROTATE_X | ROTATE_Y | ROTATE_Z | ROTATE_SCREEN,
};

// LOCAL: the handles follow the object's own axes; WORLD: the world axes.
enum MODE : int { LOCAL = 0, WORLD = 1 };

// The projection is orthographic (view rays are parallel) rather than perspective.
void SetOrthographic(bool orthographic);
// Starts the gizmo's drawing for this ImGui frame (its window over the whole display).
void BeginFrame();
// The part of the window, in ImGui's pixels, that the projection maps onto.
void SetRect(float x, float y, float width, float height);

// Draws the handles of the operation for the object placed by matrix and, while the user drags
// one, updates matrix and writes the change of this frame into deltaMatrix (when given): a
// translation by the world-space offset, or a rotation about a world axis through the object's
// origin given as a pure rotation (its translation zero). deltaMatrix is the identity in frames
// without movement. Snapping and bounds are not offered: snap, localBounds and boundsSnap must be
// null. Returns whether the matrix changed in this frame. Nothing happens without an ImGui frame
// or with a view, projection or matrix that cannot be inverted.
bool Manipulate(const float* view, const float* projection, OPERATION operation, MODE mode, float* matrix,
                float* deltaMatrix = nullptr, const float* snap = nullptr, const float* localBounds = nullptr,
                const float* boundsSnap = nullptr);

// A drag of a handle runs.
bool IsUsing();
// The mouse is over a handle of the last Manipulate.
bool IsOver();

}  // namespace ImGuizmo
