#include "viewer/import_export.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "formats/format_router.h"
#include "formats/lxb_file.h"
#include "formats/point_cloud_formats.h"
#include "framework/file_values.h"
#include "framework/import_state.h"
#include "framework/json_forms.h"
#include "framework/log.h"
#include "framework/mesh_topology.h"
#include "framework/paths.h"
#include "framework/stream_holder.h"
#include "framework/text.h"
#include "viewer/camera.h"
#include "viewer/entity.h"
#include "viewer/project.h"
#include "viewer/project_json.h"
#include "viewer/render.h"
#include "viewer/saved_views.h"
#include "viewer/scans.h"
#include "viewer/ui_state.h"

namespace LMX {

namespace {

namespace fs = std::filesystem;

bool gFirstPointCloud = true;
// A project file read applies no geometry, saved views or deviation (ProjectTextAppliedScope).
bool gTextAppliedBefore = false;

// The file name without its folder and last extension, when it is valid UTF-8.
bool FileStem(const std::string& path, std::string& stem) {
    stem = fs::path(path).stem().string();
    return IsValidUtf8(stem);
}

void NameFromPath(LMXEntity& entity, const std::string& path) {
    std::string stem;
    if (FileStem(path, stem)) {
        entity.SetName(stem);
        return;
    }
    LogInfo("File is not UTF-8 encodable.");
    entity.SetName(entity.mesh.HasFaces() ? "Mesh" : "Point Cloud");
}

// The first point cloud imported with adaptive rendering on sets the render step by its size.
void ApplyRenderSkip(size_t vertexCount) {
    LMXRender& render = LMXRender::Instance();
    if (!gFirstPointCloud || !render.adaptiveRendering) return;
    if (vertexCount > 100000000)
        render.renderSkip = 10;
    else if (vertexCount > 10000000)
        render.renderSkip = 5;
    else if (vertexCount > 4000000)
        render.renderSkip = 2;
    gFirstPointCloud = false;
}

void FitCamera(const std::vector<LMXEntity*>& entities) { FitCameraToMeshes(ToMeshExtList(entities)); }

// One member reader of a project text; a text it cannot apply is logged and does not stop the rest.
template <typename Reader>
void ApplyProjectText(const std::string& path, const char* what, Reader&& reader) {
    try {
        reader();
    } catch (const std::exception& e) {
        LogError("Project text of '" + path + "': " + what + " not applied: " + e.what());
    }
}

// Reads a project file's containers; the meshes left unread get their display records from its text.
void ReadProjectContainers(StreamHolder* holder, const std::string& path, const LXBMeshFactory& factory,
                           std::string& text, LXBUnread* unread, const LXBMeshFilter& takes = nullptr) {
    std::vector<LMXMeshExt*> meshes;
    ReadLXBFile(holder, factory, meshes, text, path, unread, takes);
    if (!unread) return;
    unread->text = text;
    for (LXBUnreadMesh& mesh : unread->meshes)
        if (!mesh.storedName.empty()) mesh.record = EntityRecordJson(text, mesh.storedName);
}

// Whether a member of a project text is one this reader applies to the session (a save writes it
// afresh from the session).
bool AppliedMember(const std::string& key) {
    return key == "Geometry" || key == "Cameras" || key == "ProjectExtra" || key == "Deviation";
}

// An array whose first element is a header (counters) and whose others are records, as a load
// applies a stored one to the session's: the stored header, the session's records, the stored ones.
json AsLoadedAfter(const json& session, const json& stored) {
    if (!session.is_array() || session.empty() || !stored.is_array() || stored.empty()) return stored;
    json merged = json::array({stored[0]});
    for (size_t i = 1; i < session.size(); ++i) merged.push_back(session[i]);
    for (size_t i = 1; i < stored.size(); ++i) merged.push_back(stored[i]);
    return merged;
}

// Puts into `root` (the text a save writes from the session) what the file's stored text holds
// that the save must keep: the members no reader applies, as stored; and, when the stored text was
// never applied to the session, its geometry and saved views as a load would have joined them to
// the session's, its display modes, and its deviation while the save writes only the file's own
// meshes (`ownMeshes`: none of the session's).
void KeepStoredProjectText(json& root, const LXBUnread& unread, bool ownMeshes) {
    json stored = json::parse(unread.text, nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) return;
    if (root.is_null()) root = json::object();
    for (auto& [key, value] : stored.items()) {
        if (!AppliedMember(key)) {
            if (!root.contains(key)) root[key] = value;
            continue;
        }
        if (key == "ProjectExtra") {
            if (!value.is_object()) continue;
            json& extra = root[key];
            if (!extra.is_object()) extra = json::object();
            for (auto& [member, setting] : value.items()) {
                if (member == "entities") continue;  // the records follow the meshes written
                const bool mode = member == "shaderMode" || member == "drawMode";
                if (mode ? !unread.textApplied : !extra.contains(member)) extra[member] = setting;
            }
            continue;
        }
        if (unread.textApplied) continue;
        if (key == "Deviation") {
            if (ownMeshes && !root.contains(key)) root[key] = value;
        } else {
            root[key] = root.contains(key) ? AsLoadedAfter(root[key], value) : value;
        }
    }
}

// Whether a project text holds what its file is kept for without any mesh: a geometry entity, a
// saved view (past the counters that head each list), or a member no reader applies (kept as
// stored). Display settings and a deviation describe meshes only.
bool HoldsMoreThanMeshSettings(const json& root) {
    if (!root.is_object()) return false;
    for (const auto& [key, value] : root.items()) {
        if (!AppliedMember(key)) return true;
        if ((key == "Geometry" || key == "Cameras") && value.is_array() && value.size() > 1) return true;
    }
    return false;
}

}  // namespace

void ApplyProjectTextMembers(const std::string& path, const std::string& text,
                             const std::function<void()>& displaySettings) {
    ApplyProjectText(path, "geometry", [&] {
        if (GeometryJsonHook().read) GeometryJsonHook().read(text);
    });
    ApplyProjectText(path, "saved views", [&] { ReadCameraViewsJson(text); });
    if (displaySettings) ApplyProjectText(path, "display settings", displaySettings);
    ApplyProjectText(path, "deviation", [&] {
        if (DeviationJsonHook().read) DeviationJsonHook().read(text);
    });
}

bool IsFirstPointCloudPending() { return gFirstPointCloud; }
void ResetFirstPointCloudForTesting() { gFirstPointCloud = true; }

bool IsLasFile(const std::string& path) {
    const std::string ext = GetExtension(path);
    return EqualsNoCase(ext, "las") || EqualsNoCase(ext, "laz");
}

bool HasLasFiles(const std::vector<std::string>& paths) {
    for (const std::string& p : paths)
        if (IsLasFile(p)) return true;
    return false;
}

bool ImportFiles(const std::vector<std::string>& paths, std::vector<LMXEntity*>& out, StreamHolder* holder) {
    if (paths.empty()) return false;
    LMXProject& project = LMXProject::Global();
    const size_t before = project.entities.size();
    bool result = false;
    for (const std::string& path : paths) {
        if (EqualsNoCase(GetExtension(path), "lxv"))
            result = LMXProjectScans::Global().ImportScanFile(path, holder);
        else
            result = ImportSingleFile(path, holder) != nullptr;
    }
    const size_t after = project.entities.size();
    out = project.GetLastEntities(after > before ? after - before : 0);
    return result;
}

LMXEntity* ImportSingleFile(const std::string& path, StreamHolder* holder) {
    std::vector<LMXEntity*> list;
    if (ImportMeshFile(path, list, holder) && !list.empty()) return list.back();
    return nullptr;
}

bool ImportMeshFile(const std::string& path, std::vector<LMXEntity*>& out, StreamHolder* holder, LXBUnread* unread,
                    const LXBMeshFilter& takes) {
    std::error_code ec;
    const fs::path native(path);
    const fs::file_status status = fs::status(native, ec);
    if (ec || !fs::exists(status)) {
        if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        LogInfo("Unable to stat '" + path + "'. Error: " + ec.message());
        return false;
    }
    uintmax_t size = 0;
    if (fs::is_regular_file(status)) {
        size = fs::file_size(native, ec);
        if (ec) size = 0;
    }
    LogInfo("Reading '" + path + "' (" + std::to_string(size) + " bytes).");

    if (HasSameExtension(path, "lxb")) {
        if (!LoadProjectFile(path, out, holder, unread, takes)) return false;
    } else {
        LMXProject& project = LMXProject::Global();
        ImportSourceState& side = ImportSourceState::Instance();
        LMXEntity* entity = project.AddEntity(eMainList, nullptr);
        const bool read = ReadMesh(path, holder, entity->mesh, 0);
        if (!read || entity->mesh.vertices.empty()) {
            // A file read without error can still hold nothing to show: no entity for it either.
            if (read) LogError("'" + path + "' holds no vertex: nothing was imported from it.");
            project.RemoveEntity(entity);
            // What the reader noted about a file it could not read belongs to no entity.
            side.current = ImportSourceRecord();
            return false;
        }
        LMXMeshExt& mesh = entity->mesh;
        if (HasSameExtension(path, "stl") && mesh.HasFaces() && mesh.vertices.size() >= 3 * mesh.faces.size())
            mesh.MergeCloseVertices(0.00001f, mesh.boxMin, mesh.boxMax);
        NameFromPath(*entity, path);
        if (!mesh.HasFaces()) ApplyRenderSkip(mesh.vertices.size());
        if (side.current.HasOffset()) mesh.translation = side.current.offset;
        mesh.UpdateBoundingBox();
        entity->UploadMesh(mesh);
        side.StoreCurrentFor(entity->GetName());
        out.push_back(entity);
    }
    FitCamera(out);
    return !out.empty();
}

bool KeepProjectFileUnread(const std::string& path, LXBUnread& unread) {
    StreamHolder holder;
    if (!holder.Open(path, StreamHolder::kRead)) return false;
    std::string text;
    ReadProjectContainers(&holder, path, []() -> LMXMeshExt* { return nullptr; }, text, &unread);
    return unread.whole;
}

bool LoadProjectFile(const std::string& path, std::vector<LMXEntity*>& out, StreamHolder* holder, LXBUnread* unread,
                     const LXBMeshFilter& takes) {
    StreamHolder local;
    if (holder == nullptr) {
        local.Open(path, StreamHolder::kRead);
        holder = &local;
    }
    if (!holder->IsOpen()) return false;

    LMXProject& project = LMXProject::Global();
    const size_t first = out.size();
    std::string text;
    ReadProjectContainers(
        holder, path,
        [&]() -> LMXMeshExt* {
            LMXEntity* entity = project.AddEntity(eMainList, nullptr);
            out.push_back(entity);
            return &entity->mesh;
        },
        text, unread, takes);

    for (size_t i = first; i < out.size(); ++i) {
        LMXEntity* entity = out[i];
        const std::string name = entity->GetName();
        if (!name.empty())
            entity->SetName(name);  // numbered when another entity of the project has the name
        else
            NameFromPath(*entity, path);
        entity->mesh.UpdateBoundingBox();
        entity->UploadMesh(entity->mesh);
    }

    if (!gTextAppliedBefore) ApplyProjectTextMembers(path, text, [&] { ReadProjectExtraJson(text, &project); });
    else ApplyProjectText(path, "display settings", [&] { ReadProjectExtraJson(text, &project); });

    if (holder == &local) local.Close();
    return out.size() > first;
}

bool SaveProjectFile(const std::string& path, const std::vector<LMXEntity*>& entities, const LMXProject* project,
                     StreamHolder* holder, const LXBUnread* unread, bool* holdsNothing) {
    if (holdsNothing) *holdsNothing = false;
    json root;
    if (GeometryJsonHook().write) GeometryJsonHook().write(root);
    WriteCameraViewsJson(root);
    WriteProjectExtraJson(root, project != nullptr ? project : &LMXProject::Global(), &entities);
    if (unread) {
        for (const LXBUnreadMesh& mesh : unread->meshes)
            if (!mesh.omitted && !mesh.record.empty()) KeepEntityRecordJson(root, mesh.name, mesh.record);
        if (!unread->text.empty()) KeepStoredProjectText(root, *unread, entities.empty());
    }
    // The deviation view's settings go only with the meshes it compares: a reader calculates it
    // again between the file's last two meshes.
    const ProjectJsonMember& deviation = DeviationJsonHook();
    if (GetActiveUIList() != nullptr && GetActiveUIList()->kind == eUIListDeviation && deviation.write &&
        (!deviation.describes || deviation.describes(entities)))
        deviation.write(root);
    if (entities.empty() && (unread == nullptr || unread->NothingToWrite()) && !HoldsMoreThanMeshSettings(root)) {
        if (holdsNothing) *holdsNothing = true;
        return false;
    }

    std::string text;
    if (!root.is_null()) {
        try {
            text = root.dump();
        } catch (const json::exception& e) {
            // A name that is not valid UTF-8 cannot be stored; nothing is written.
            LogError("Project file '" + path + "' not written: " + e.what());
            return false;
        }
    }
    const std::vector<LMXMeshExt*> meshes = ToMeshExtList(entities);
    return holder != nullptr ? WriteLXBFile(holder, meshes, text, unread) : SaveLXBFile(path, meshes, text, unread);
}

bool SaveMeshFile(const std::string& path, const LMXEntity* entity, StreamHolder* holder, bool atTranslation,
                  double unitsPerMetre, double metresPerMeshUnit) {
    if (entity == nullptr || entity->mesh.vertices.empty()) {
        LogError("Writing " + path + " refused: the mesh has no vertex");
        return false;
    }
    // The translation in the written unit, in double precision. The writers that keep coordinates
    // in double precision (LAS, E57, PLY) add an offset from the current record: its float-exact
    // part, while the vertices carry the rest along the file's axes (the rotation is not applied),
    // so such a file holds the mesh where its translation puts it in every unit. The other writers
    // write the vertices as they are: the mesh's own coordinates, or with `atTranslation` placed
    // at the translation (in single precision, all they hold: what that moves is told).
    // In another unit, those writers re-base where the mesh keeps its points (ChooseVertexOffset:
    // a far mesh of single-precision numbers kept without a translation has them far from its
    // origin); in the mesh's own unit its numbers are written as they are.
    const Vec3 t = entity->mesh.translation;
    const bool addsOffset = WriterAddsOffset(path);
    double kept[3] = {0, 0, 0};
    if (addsOffset && unitsPerMetre != 1.0) ChooseVertexOffset(entity->mesh.vertices, metresPerMeshUnit, kept);
    const double scaled[3] = {(t.x + kept[0]) * unitsPerMetre, (t.y + kept[1]) * unitsPerMetre,
                              (t.z + kept[2]) * unitsPerMetre};
    Vec3 offset{0, 0, 0};
    double add[3] = {0, 0, 0};
    if (addsOffset) SplitFarTranslation(scaled, offset, add);
    else if (atTranslation) std::copy_n(scaled, 3, add);
    // The record is restored afterwards.
    struct WriteOffsetScope {
        ImportSourceRecord saved;
        explicit WriteOffsetScope(Vec3 offset) : saved(std::move(ImportSourceState::Instance().current)) {
            ImportSourceState::Instance().current = ImportSourceRecord();
            ImportSourceState::Instance().current.offset = offset;
        }
        ~WriteOffsetScope() { ImportSourceState::Instance().current = std::move(saved); }
    } scope(offset);
    // The unit of the written numbers, so that a writer whose steps are fixed (LAS) knows how near
    // its digits a point is kept.
    const double metresPerNumber = metresPerMeshUnit / unitsPerMetre;
    const FileUnitScope writtenUnit(std::isfinite(metresPerNumber) && metresPerNumber > 0
                                        ? metresPerNumber
                                        : ImportSourceState::Instance().fileUnitMetres);
    // Normals and texture coordinates that are not finite numbers are never written: the file gets
    // the mesh's normals computed afresh from its faces, or none, and no texture coordinates.
    const LMXMeshExt& mesh = entity->mesh;
    const bool finite = CountNotFinite(mesh.normals.data(), mesh.normals.size()) == 0 &&
                        CountNotFinite(mesh.texcoords.data(), mesh.texcoords.size()) == 0;
    const bool rebased = kept[0] != 0 || kept[1] != 0 || kept[2] != 0;
    if (unitsPerMetre == 1.0 && add[0] == 0 && add[1] == 0 && add[2] == 0 && !rebased && finite)
        return WriteMesh(path, holder, mesh);
    LMXMesh placed = mesh;
    LeaveOutNotFiniteAttributes(placed, "Writing " + path);
    // Points that single precision moves more than 0.02 mm from where the mesh has them, in the
    // written numbers (a far-away scan placed at its translation in a format without an offset;
    // in one with an offset, the points that lie far from where the others are kept).
    const double writtenPerMetre = unitsPerMetre / metresPerMeshUnit, keptDistance = kKeptDigitsMetres * writtenPerMetre;
    OffsetStrays moved;
    for (Vec3& v : placed.vertices) {
        const double exact[3] = {(v.x - kept[0]) * unitsPerMetre + add[0], (v.y - kept[1]) * unitsPerMetre + add[1],
                                 (v.z - kept[2]) * unitsPerMetre + add[2]};
        v = {float(exact[0]), float(exact[1]), float(exact[2])};
        moved.Add(exact, v, keptDistance);
    }
    if (!WriteMesh(path, holder, placed)) return false;
    if (moved.missed > 0)
        LogInfo("Writing " + path + ": " +
                (addsOffset ? std::string("single precision about where the mesh keeps its points moves ")
                            : std::string("the format holds single-precision numbers only, which move ")) +
                std::to_string(moved.missed) + " of its " + std::to_string(placed.vertices.size()) + " points by up to " +
                FormatSignificant(moved.Largest() / writtenPerMetre * 1000.0, 3) + " mm from where the mesh has them" +
                (addsOffset ? "" : " (LAS, LAZ, E57, PLY, LXS, ASC, CSV, PTS and OBJ files keep them)"));
    return true;
}

namespace {

// Centred, a mesh's vertices hold their place about its centre in single precision: a scan too
// wide for that (points near the origin and 500 km away in one file) loses the spacing of its
// points, which the log tells: how many move more than 0.02 mm, and by how much.
void LogCentringLoss(const LMXEntity& entity, Vec3 centre, double metresPerNumber) {
    const double kept = kKeptDigitsMetres / metresPerNumber;
    size_t moved = 0;
    double largest = 0;
    for (const Vec3& v : entity.mesh.vertices) {
        const double e[3] = {double(v.x) - centre.x, double(v.y) - centre.y, double(v.z) - centre.z};
        const double miss = std::hypot(float(e[0]) - e[0], float(e[1]) - e[1], float(e[2]) - e[2]);
        if (!(miss > kept)) continue;
        ++moved;
        largest = std::max(largest, miss);
    }
    if (moved > 0)
        LogInfo("Center on Import: single precision about the centre of '" + entity.GetName() + "' moves " +
                std::to_string(moved) + " of its " + std::to_string(entity.mesh.vertices.size()) + " points by up to " +
                FormatSignificant(largest * metresPerNumber * 1000.0, 3) + " mm from their places");
}

}  // namespace

void ApplyImportOptions(const std::vector<LMXEntity*>& entities, const ImportUnitOptions& options) {
    for (LMXEntity* entity : entities) {
        if (entity == nullptr) continue;
        LMXMeshExt& mesh = entity->mesh;
        bool changed = false;
        if (options.moveToCenter) {
            mesh.translation = {0, 0, 0};
            const Vec3 c = mesh.GetCenter();
            LogCentringLoss(*entity, c, options.applyScale ? double(options.scale) : 1.0);
            mesh.TranslateVertices(-c, 0);
            mesh.UpdateBoundingBox();
            changed = true;
        }
        if (options.generateNormals) {
            if (mesh.HasFaces() && mesh.normals.empty()) ComputeVertexNormals(mesh.normals, mesh.vertices, mesh.faces);
            changed = true;
        }
        if (options.applyScale) {
            // A far mesh of single-precision numbers (binary STL, glTF, an LXB mesh) is scaled at
            // the offset its points are kept about, as a reader of doubles keeps them; centred, it
            // stays about its centre.
            if (options.moveToCenter)
                mesh.ScaleAboutOrigin(options.scale);
            else
                ScaleAtKeptOffset(mesh, options.scale, options.scale, "'" + entity->GetName() + "' in its file unit");
            mesh.UpdateBoundingBox();
            changed = true;
        }
        if (options.swapYZ) {
            for (Vec3& v : mesh.vertices) std::swap(v.y, v.z);
            for (Vec3& n : mesh.normals) std::swap(n.y, n.z);
            std::swap(mesh.translation.y, mesh.translation.z);
            mesh.UpdateBoundingBox();
            changed = true;
        }
        if (changed) entity->UploadMesh(mesh);
        entity->draw = true;
    }
    FitCamera(entities);
}

ProjectTextAppliedScope::ProjectTextAppliedScope() : previous_(std::exchange(gTextAppliedBefore, true)) {}

ProjectTextAppliedScope::~ProjectTextAppliedScope() { gTextAppliedBefore = previous_; }

UploadSuspension::UploadSuspension() {
    LMXRender& render = LMXRender::Instance();
    mPrevious = render.suspendUploads;
    render.suspendUploads = true;
}

void UploadSuspension::Resume() {
    if (mResumed) return;
    mResumed = true;
    LMXRender::Instance().suspendUploads = mPrevious;
    if (!mPrevious && GeometryJsonHook().uploadsResumed) GeometryJsonHook().uploadsResumed();
}

UploadSuspension::~UploadSuspension() {
    try {
        Resume();
    } catch (const std::exception& e) {
        LogError(std::string("Uploads after resuming: ") + e.what());
    } catch (...) {
        LogError("Uploads after resuming failed.");
    }
}

ImportRunScope::ImportRunScope(const std::string& busyText) : mBusy(busyText) {}

void ImportRunScope::ResumeUploads() { mUploads.Resume(); }

// The uploads resume as mUploads ends, inside the busy bracket.
ImportRunScope::~ImportRunScope() { ImportSourceState::Instance().EndImportRun(); }

}  // namespace LMX
