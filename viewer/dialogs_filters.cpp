/*
 * Shows the import and export dialogs and carries out what the user chose. Each export runs the
 * same way: pick the filters, ask for a path, treat an empty path as a cancel, complete the
 * extension, write the file and report through Finish. Requests go through the dialogs kit to its
 * installed provider; PlatformFileDialogs translates them into win32 requests, so it has to be
 * installed before the platform can answer them.
 */
#include "viewer/dialogs_filters.h"

#include <cmath>
#include <memory>
#include <utility>

#include "formats/format_registry.h"
#include "formats/format_router.h"
#include "formats/image_file.h"
#include "formats/import_options.h"
#include "formats/transform_file.h"
#include "framework/log.h"
#include "framework/paths.h"
#include "kits/dialogs/dialogs.h"
#include "platform/win32/dialogs.h"
#include "viewer/entity.h"
#include "viewer/import_export.h"

namespace LMX {

namespace {

// Records how a dialog ended and answers whether it saved.
bool Finish(ExportOutcome* outcome, ExportOutcome value) {
    // Callers that need no more than the bool pass null; a cancel and a failed write then look the
    // same to them.
    if (outcome != nullptr) *outcome = value;
    return value == ExportOutcome::Saved;
}

// The dialogs kit's requests handed to the platform, which the host answers.
class PlatformFileDialogs : public dialogs::Provider {
public:
    std::vector<std::string> Open(const dialogs::Request& r) override {
        return Ask(r.multiSelect ? win32::FileDialogRequest::OpenMultiple : win32::FileDialogRequest::Open, r);
    }
    // Save and SelectFolder reduce the answer to its first path. An empty answer becomes an empty
    // string, which the export dialogs in turn read as cancelled.
    std::string Save(const dialogs::Request& r) override { return First(Ask(win32::FileDialogRequest::Save, r)); }
    std::string SelectFolder(const dialogs::Request& r) override {
        return First(Ask(win32::FileDialogRequest::Folder, r));
    }

private:
    static std::vector<std::string> Ask(win32::FileDialogRequest::Kind kind, const dialogs::Request& r) {
        win32::FileDialogRequest request;
        request.kind = kind;
        request.title = r.title;
        request.defaultPath = r.defaultPath;
        request.filters = r.filters;
        return win32::AnswerFileDialog(request);
    }
    static std::string First(const std::vector<std::string>& paths) { return paths.empty() ? std::string() : paths.front(); }
};

}  // namespace

void InstallPlatformFileDialogs() { dialogs::SetProvider(std::make_shared<PlatformFileDialogs>()); }

// Appends to out without clearing it. The pairs are gathered aside first because the combined
// entry has to lead the list, yet its pattern is known only after every other pair has been added.
void BuildFileFilters(std::vector<std::string>& out, bool writersOnly) {
    std::vector<std::string> pairs;
    std::string all;
    auto add = [&](const std::string& label, const std::string& pattern) {
        // The pattern is repeated in the label, so Meshes shows as "Meshes (*.ply *.stl *.obj)".
        // The combined pattern joins the same strings with single spaces.
        pairs.push_back(label + " (" + pattern + ")");
        pairs.push_back(pattern);
        all += all.empty() ? pattern : " " + pattern;
    };
    add("Lumeno Project", writersOnly ? "*.lxb" : "*.lxb *.lxs");
    if (!writersOnly && LogFile::Instance().GetSoftwareName() != "Kelvane 2") add("Lumeno Scan", "*.lxv");
    add("Meshes", "*.ply *.stl *.obj");
    const std::string geospatial = MeshFormatRegistry::BuildFilter(writersOnly, "*.", " ");
    // When the registry has no format for this direction the pair is left out, as it would offer
    // an empty pattern and leave a stray space in the combined one.
    if (!geospatial.empty()) add("Geospatial", geospatial);
    add("Raw Point Clouds", "*.asc *.csv *.pts");
    out.push_back("All Supported Files");
    out.push_back(all);
    out.insert(out.end(), pairs.begin(), pairs.end());
}

std::vector<std::string> GetImportFilters() {
    std::vector<std::string> filters;
    BuildFileFilters(filters, false);
    return filters;
}

std::vector<std::string> GetImageFilters() {
    std::vector<std::string> filters;
    for (const std::string& ext : GetImageExtensions()) {
        // The first push is the label and the second the pattern; both are needed because the list
        // is read in pairs.
        filters.push_back("*." + ext);
        filters.push_back("*." + ext);
    }
    return filters;
}

bool ImportMeshDialog(std::vector<std::string>& out) {
    // out is overwritten even on a cancel, when it ends up empty and the call returns false.
    out = dialogs::OpenFile("Import Mesh or Point Cloud", ".", GetImportFilters(), true);
    return !out.empty();
}

bool ExportProjectDialog(const std::vector<LMXEntity*>& entities, ExportOutcome* outcome) {
    if (entities.empty()) return Finish(outcome, ExportOutcome::Failed);
    // The first entity's name is proposed for the whole set; a null first entry only leaves the
    // proposal empty.
    const std::string proposed = entities.front() != nullptr ? entities.front()->GetName() : std::string();
    std::string path = dialogs::SaveFile("Export Multi LXB", proposed, {"Multi-LXB File (*.lxb)", "*.lxb"});
    if (path.empty()) return Finish(outcome, ExportOutcome::Cancelled);
    if (!IsSupportedFile(path)) path += ".lxb";
    if (!SaveProjectFile(path, entities, nullptr, nullptr)) return Finish(outcome, ExportOutcome::Failed);
    // Reached only after a successful write, so failed and cancelled exports do not enter the
    // recent files.
    AddRecentFile(path);
    return Finish(outcome, ExportOutcome::Saved);
}

bool ImportTransformDialog(LMXMeshExt* mesh) {
    if (mesh == nullptr) return false;
    const std::vector<std::string> paths = dialogs::OpenFile("Import Transform File", ".", {"*.tfn"}, false);
    if (paths.empty()) return false;
    Mat4 matrix = Mat4Identity();
    // The matrix is read into a local and checked for finite values before the mesh is touched, so
    // a bad file cannot leave a half-read placement. Unlike a cancel, this failure is logged.
    if (!ReadTransformFile(paths.front(), matrix) || !IsFinite(matrix)) {
        LogError("Transform file '" + paths.front() + "' could not be read; the placement is unchanged.");
        return false;
    }
    mesh->SetModelMatrix(matrix);
    return true;
}

bool ExportImageDialog(const LMXImage& image, const std::string& title, const std::string& defaultPath,
                       ExportOutcome* outcome) {
    std::string path = dialogs::SaveFile(title, defaultPath, GetImageFilters());
    if (path.empty()) return Finish(outcome, ExportOutcome::Cancelled);
    // The extension is appended and not swapped, so the typed name is kept in full: "shot" becomes
    // "shot.png".
    if (!IsImageExtension(GetExtension(path))) path += ".png";
    return Finish(outcome, SaveImageFile(path, image) ? ExportOutcome::Saved : ExportOutcome::Failed);
}

bool ExportMeshDialog(const LMXEntity* entity, const std::string& pattern, ExportOutcome* outcome, bool atTranslation,
                      double unitsPerMetre, double metresPerMeshUnit) {
    if (entity == nullptr) return Finish(outcome, ExportOutcome::Failed);
    std::vector<std::string> filters;
    if (!pattern.empty())
        filters = {pattern, "*." + TrimToExtension(pattern)};
    else
        BuildFileFilters(filters, true);
    std::string path = dialogs::SaveFile("Export Mesh or Point Cloud", entity->mesh.name, filters);
    if (path.empty()) return Finish(outcome, ExportOutcome::Cancelled);
    // Two strings mean the single-pattern case: the list from BuildFileFilters has at least four
    // pairs (combined, project, meshes, raw point clouds), so eight strings or more. Giving that
    // list fewer pairs could break this test.
    if (filters.size() == 2) path = EnsureExtension(path, TrimToExtension(filters[1]));
    if (!SaveMeshFile(path, entity, nullptr, atTranslation, unitsPerMetre, metresPerMeshUnit))
        return Finish(outcome, ExportOutcome::Failed);
    AddRecentFile(path);
    return Finish(outcome, ExportOutcome::Saved);
}

}  // namespace LMX
