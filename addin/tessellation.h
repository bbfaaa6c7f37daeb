// The active part's bodies as framework meshes, through the host's body tessellation: how CAD
// geometry enters the framework (the Export CAD and Align to Solids commands, the Deviation page).
#pragma once

#include <string>
#include <vector>

#include "framework/mesh.h"
#include "platform/host/host.h"

namespace KLV {

// Appends one new mesh per visible body of the active part (solid and surface bodies) to `out`,
// which is never cleared; the caller owns and deletes the records. When faces or body features
// are selected, only the selected faces of each body are tessellated and bodies without one are
// skipped. `tolerance` is the chord tolerance in model length units. Each mesh holds per-vertex
// positions and normals, the triangles when `buildFaces` is set, its bounding box and the body's
// name ("Unnamed" when the body has none or the locale cannot represent it). Nothing is appended
// for a document that is not a part or a part without visible bodies; a body whose tessellation
// the host refuses is skipped. Raises com::ComError(E_POINTER) without a host application or an
// active document.
void TessellateBodies(std::vector<LMX::LMXMeshExt*>& out, double tolerance, bool buildFaces);

// Appends the triangles of every face of `body` that `tessellation` holds facets for. Corner
// indices are offset by the vertices that were in `mesh` before this tessellation's
// `vertexCount`; a triangle whose corner the tessellation does not name, or names outside the
// mesh's vertices, is dropped. `facetCount` is what to reserve.
void ReadTessellationFaces(LMX::LMXMeshExt& mesh, int facetCount, int vertexCount, host::IBody* body,
                           host::ITessellation* tessellation);

// Host text as narrow text in the current C locale's multibyte encoding; empty when the locale
// cannot represent a character of it.
std::string WideToNarrow(const host::Text& text);

}  // namespace KLV
