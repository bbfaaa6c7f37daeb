// The framework's file dialogs: choosing files to import, where to export a project, a mesh or an
// image, and a transform file for a mesh. The dialogs are shown through the dialogs kit; each call
// blocks until the user closes the dialog. Filter lists are flat (label, pattern) pairs.
#pragma once

#include <string>
#include <vector>

namespace LMX {

class LMXEntity;
struct LMXImage;
struct LMXMeshExt;

// Makes the platform's file dialogs the process-wide dialog provider (done at load): whoever hosts
// the library answers them there. A test may install its own provider over it.
void InstallPlatformFileDialogs();

// How an export dialog ended. A cancelled dialog is not a success: the export operations answer
// false for it, and the outcome tells it apart from a failed write.
enum class ExportOutcome { Saved, Cancelled, Failed };

// Appends the mesh filter list: "All Supported Files" and its pattern, then the project, scan
// (import only, and only outside the add-in), mesh, geospatial and raw point-cloud pairs.
void BuildFileFilters(std::vector<std::string>& out, bool writersOnly);
std::vector<std::string> GetImportFilters();
// One (label, pattern) pair per image extension: "*.png", "*.bmp", ...
std::vector<std::string> GetImageFilters();

// Multi-select open dialog "Import Mesh or Point Cloud"; out is replaced by the chosen paths.
bool ImportMeshDialog(std::vector<std::string>& out);
// Save dialog "Export Multi LXB"; ".lxb" is appended when the chosen extension is not supported.
bool ExportProjectDialog(const std::vector<LMXEntity*>& entities, ExportOutcome* outcome = nullptr);
// Open dialog "Import Transform File"; the file's matrix becomes the mesh's placement only when it
// was read whole (a file that cannot be opened or holds values that are not numbers changes
// nothing). True when the placement was set.
bool ImportTransformDialog(LMXMeshExt* mesh);
// ".png" is appended when the chosen name has no image extension.
bool ExportImageDialog(const LMXImage& image, const std::string& title, const std::string& defaultPath,
                       ExportOutcome* outcome = nullptr);
// Save dialog "Export Mesh or Point Cloud" proposing the entity's mesh name. With a pattern
// ("*.ply") the list is that one filter and its extension is added when missing; without one,
// every writable format is offered and nothing is added. `atTranslation`, `unitsPerMetre` and
// `metresPerMeshUnit` as for SaveMeshFile.
bool ExportMeshDialog(const LMXEntity* entity, const std::string& pattern = "", ExportOutcome* outcome = nullptr,
                      bool atTranslation = false, double unitsPerMetre = 1.0, double metresPerMeshUnit = 1.0);

}  // namespace LMX
