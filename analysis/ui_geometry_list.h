// The geometry list: the entity list of the document's geometry project (DocumentGeometry). It keeps each display
// entity's draw flag and colour in step with its geometry entity, can float a name label over each
// drawn geometry in the view, and offers the geometry commands: re-basing meshes onto an axis,
// cutting and clipping meshes by a plane, and profiles from a plane.
#pragma once

#include "framework/math.h"
#include "viewer/ui_list.h"

namespace LMX {

class LMXEntity;
class LMXGeometryEntity;

class UIGeometryList : public UIListBase {
public:
    // Kind 5 with the draw and colour pickers.
    UIGeometryList();

    // The base list; then every display entity takes its entity's draw flag and colour.
    void Draw() override;
    // Hides every display entity first (the next Draw brings the entities' own flags back).
    LMXEntityBase* SelectNext(bool forward) override;
    void DrawHeader() override;
    // The base step, then the entity's label when labels are on and it is drawn.
    void AfterRow(LMXProjectBase_I* rowProject, LMXEntityBase* entity) override;
    void DeselectAll() override;
    // One selected Point: the camera looks at it along its normal from 20 units; otherwise the
    // camera fits the display meshes of the drawn selected entities (or of every drawn one).
    void LookAtSelection() override;
    void ToggleDrawSelected() override;
    void ResetSelected() override;
    void FocusEntity(size_t index) override;
    // A copy of the same kind named "<name>_C".
    void Duplicate(LMXEntityBase* entity) override;
    void DrawContextMenu() override;
};

UIGeometryList& GeometryUIList();
// Name labels over the geometry in the view (default on) and the entity colours (default on).
bool& ShowGeometryLabels();
bool& UseGeometryColor();
// Raised by "Edit...": the selected geometry entity should be edited.
bool& GeometryEditRequested();

// Gives the mesh entity the placement `axisFrame` without moving it in the world: the vertices and
// normals are carried into the new local frame. False, nothing changed, when the mesh's placement
// cannot be inverted or the frame is not finite.
bool RebaseMeshOntoFrame(LMXEntity& mesh, const Mat4& axisFrame);
// The label of a geometry entity over the view (nothing when its centre is behind the camera or
// outside the viewport). True when drawn.
bool DrawGeometryLabel(LMXGeometryEntity& entity);

}  // namespace LMX
