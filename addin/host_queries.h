// Small questions and requests to the host shared by the sinks, the frame, the commands and the
// pages: redraws, zooming a document to its meshes, section planes, pending mesh loads, and the
// walks over a document's component tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "addin/document_node.h"
#include "framework/math.h"
#include "platform/host/host.h"

namespace LMX {
class LMXEntity;
class LMXProjectGeometry;
class LMXProjectView;
}

namespace KLV {

// Visits every entity of the tree: a node (skipped with its subtree when hidden and skipHidden is
// set), the entities of its project's main list (then the system and process lists when asked),
// each with its model matrix temporarily set to node placement x its own and restored exactly
// afterwards, then the children in order. `visit` answers false to end the whole walk; the walk
// answers false when it was ended that way.
bool VisitPlacedEntities(DocumentNode& node, bool secondaryLists, bool skipHidden,
                         const std::function<bool(LMX::LMXEntity&)>& visit);

// Looks up an entity by exact name: false when found (the walk stopped; out receives it), else true.
bool FindNodeEntityByName(DocumentNode& node, const std::string& name, LMX::LMXEntity** out, bool secondaryLists,
                          bool skipHidden);
// Widens the box by the placed bounding box of every entity of the tree.
bool AccumulateBounds(DocumentNode& node, LMX::Vec3& boxMin, LMX::Vec3& boxMax, bool secondaryLists, bool skipHidden);
// Widens the box by the eight placed corners of the entity's local box; a NaN bound takes the
// corner's value (so a box that starts as NaN is set by the first entity).
void AccumulateEntityBounds(LMX::Vec3& boxMin, LMX::Vec3& boxMax, const LMX::LMXEntity& entity);

// The add-in's meshes whose macro features are selected in the host, each once, in the host's
// selection order (the first one is the mesh of the first selected feature). Their selected flags follow the host's selection; a changed selection redraws once.
std::vector<LMX::LMXEntity*> GetSelectedMeshes();
// Clears the selected flag of every entity of the tree.
bool DeselectAll(DocumentNode& node, bool secondaryLists, bool skipHidden);
// Host text to UTF-8; empty for a null or empty text.
std::string BstrToString(const host::Text& text);

// The placement of the one selected component; the identity in every other case.
LMX::Mat4 GetSelectedComponentTransform();
// Metres per model unit of the active document (1.0 without one or for an unknown unit).
double GetDocumentUnitScale();
// Metres per unit of a host length-unit code (1.0 for codes outside the table).
double UnitScaleOfLengthUnit(int unit);
// Plane frames (axes as columns 0 to 2, origin as column 3); the identity for no plane.
LMX::Mat4 GetFacePlaneMatrix(host::IFace* face);
LMX::Mat4 GetRefPlaneMatrix(host::IRefPlane* plane);
LMX::Mat4 GetRefPlaneNormalMatrix(host::IRefPlane* plane);
// The first selected face / reference plane; null when none.
void GetSelectedFace(com::ComPtr<host::IFace>& out);
void GetSelectedRefPlane(com::ComPtr<host::IRefPlane>& out);
// The number of selected objects of the active document (any mark).
int GetSelectionCount();
// The active document is a part with at least one visible body.
bool HasVisibleBodies();
// The active document's view has a section view.
bool HasSectionView();
// A PropertyManager page of the add-in is open.
bool IsPageOpen();
// The colour dialog; false (colour unchanged) when cancelled.
bool PickColor(std::uint32_t& colour);
// Values as the pages show them: 4 decimals, tiny magnitudes as 0.
double RoundTo4Decimals(double value);

// The add-in's record of the active document; null without one or when it is not tracked.
class CSwDocument;
CSwDocument* GetActiveTrackedDocument();
// The saved views of the active document (the add-in's choice of views when no document's own work
// scopes them); null without a tracked active document.
LMX::LMXProjectView* GetActiveDocumentViews();
// The geometry entities of the active document, as its saved views.
LMX::LMXProjectGeometry* GetActiveDocumentGeometry();
// Whether a document root still belongs to a tracked document (a page holding one across frames
// asks before it follows the pointer).
bool IsTrackedRoot(const DocumentNode* root);

// Asks the active document's active view to redraw; nothing without either.
void RedrawActiveDocument();
// Copies the host view's section planes into the renderer's clip planes (all three off first).
void ApplySectionViewClipPlanes(host::IModelViewManager* manager);
// Zooms the document's view to its meshes (or to its clip sphere while that is on).
void ZoomDocumentToMeshes(host::IModelDoc* document);

}  // namespace KLV
