// The export worker of the Export Mesh command.
#pragma once

#include <vector>

namespace LMX {
class LMXEntity;
}

namespace KLV {

// Writes the meshes through the save dialogs: one mesh through the single-mesh dialog (any
// writable format), several into one ".lxb" file. Coordinates are written in the length unit of
// the document the export was asked in (`metresPerUnit` metres each, taken when the command ran,
// whichever document is active when the export runs) and, with "KLV_RebaseOnExport", with each
// mesh's placement baked in, re-based where the mesh keeps its points (never at its first vertex). Rebasing and the units of a project file are done on temporary copies
// in the global project's process list, removed afterwards; one mesh written without rebasing is
// scaled as it is written (SaveMeshFile). The document's meshes never change. Meshes that no
// longer exist are left out.
void ExportMeshes(const std::vector<LMX::LMXEntity*>& list, double metresPerUnit);

}  // namespace KLV
