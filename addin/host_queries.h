// Small questions and requests to the host shared by the sinks, the frame, the commands and the
// pages: redraws, zooming a document to its meshes, section planes, pending mesh loads, and the
// walks over a document's component tree.
#pragma once

#include <functional>
#include <string>

#include "addin/document_node.h"
#include "framework/math.h"
#include "platform/host/host.h"

namespace LMX {
class LMXEntity;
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
void AccumulateEntityBounds(LMX::Vec3& boxMin, LMX::Vec3& boxMax, const LMX::LMXEntity& entity);

// True while any tracked document still has its mesh file queued.
bool IsAnyMeshLoadPending();
// Asks the active document's active view to redraw; nothing without either.
void RedrawActiveDocument();
// Copies the host view's section planes into the renderer's clip planes (all three off first).
void ApplySectionViewClipPlanes(host::IModelViewManager* manager);
// Zooms the document's view to its meshes (or to the clip sphere while it is on).
void ZoomDocumentToMeshes(host::IModelDoc* document);

}  // namespace KLV
