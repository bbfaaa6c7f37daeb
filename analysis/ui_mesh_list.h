// The mesh list: the entity list of the mesh and point-cloud entities of the process-wide main
// project, with display switches and the shader-mode choice in its header, optional row
// thumbnails, a profile plot as the tooltip of profile entities, and mesh commands in its context
// menu. Apart from the base operations that work through the list's project, every operation acts
// on the process-wide main project.
#pragma once

#include <cstdint>

#include "viewer/ui_list.h"

namespace LMX {

class UIMeshList : public UIListBase {
public:
    // Kind 6 with every row picker, "Order" and "Copy".
    UIMeshList();

    void DrawTooltip(LMXEntityBase* entity) override;
    // The base step, then only the new entity is drawn.
    LMXEntityBase* SelectNext(bool forward) override;
    void DrawHeader() override;
    void AfterRow(LMXProjectBase_I* rowProject, LMXEntityBase* entity) override;
    void SelectAll() override;
    void DeselectAll() override;
    // Fits the camera to the drawn selected meshes, or every drawn one when none is selected.
    void LookAtSelection() override;
    // Hides every selected entity when any of them is drawn, else shows them all.
    void ToggleDrawSelected() override;
    // Locks every selected entity; when all were locked already, unlocks them all.
    void ToggleLockSelected() override;
    void ResetSelected() override;
    // Removes the selected vertices of the drawn entities (an entity whose every vertex is selected
    // goes). False when no drawn entity has selected vertices.
    bool DeleteSelectedPoints() override;
    void InvertLockSelected() override;
    void FocusEntity(size_t index) override;
    // A copy named "<name>_C" (made unique), drawn, unlocked and not selected.
    void Duplicate(LMXEntityBase* entity) override;
    void DrawContextMenu() override;
};

// The process-wide mesh list (project null until an embedding sets it).
UIMeshList& MeshUIList();
// Threshold of "Below N Vertices " (default 20000, not stored).
int32_t& MeshListVertexThreshold();
// Raised by "Show Cross Sections": the cross-section preview should be shown.
bool& CrossSectionPreviewOpen();
// The shader-mode names the combo offers: six, or ten with the advanced interface.
int ShaderModeChoiceCount();

}  // namespace LMX
