/*
 * Shows the figures, rendering choices and matrix of one mesh and acts on them. The mesh can go
 * away while the page is open or a task is waiting, so methods fetch the entity through Live() and
 * give up when it returns null. Changes to display modes and mesh data are queued as tasks, while
 * dialogs and the host's coordinate system are handled directly in the button event. A replacement
 * is read into temporary entities, brought from the document's unit to metres and copied into the
 * existing entity, which keeps its name and placement.
 */
#include "pages/mesh_info_page.h"

#include <algorithm>
#include <cmath>

#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "addin/notification.h"
#include "addin/settings.h"
#include "formats/lxb_file.h"
#include "framework/import_state.h"
#include "framework/json_forms.h"
#include "framework/log.h"
#include "framework/paths.h"
#include "framework/stream_holder.h"
#include "framework/text.h"
#include "pages/page_common.h"
#include "pages/page_host.h"
#include "platform/com/variant.h"
#include "platform/win32/dialogs.h"
#include "viewer/dialogs_filters.h"
#include "viewer/gpu_pool.h"
#include "viewer/import_export.h"
#include "viewer/project.h"

namespace KLV {

namespace {

constexpr const char* kReplaceTitle = "Replace Mesh";
// Draw modes of the "Draw Mode" items: mesh, points, wireframe.
constexpr int kDrawModes[3] = {LMX::eDrawTriangles, LMX::eDrawPoints, LMX::eDrawWireframe};
// Lies outside the 0 to 5 that BuildPage clamps the rendering list to; a profile gets no such list
// and is put in this mode by ChangeColor.
constexpr int kProfileShaderMode = 6;

std::string Fixed(double v) { return LMX::ToFixedText(v, 6); }

void ReplaceError(const std::string& text) {
    win32::MessageBoxA(nullptr, text.c_str(), kReplaceTitle, win32::MB_OK | win32::MB_ICONERROR);
    LMX::LogInfo(text);
}

// The meshes of one file as new entities of the global project, and nothing else the file may
// carry: a project file's text (geometry, saved views, display settings, deviation state) is not
// applied, and a scan container gives no mesh (no scan entity is made).
void ReadMeshesOnly(const std::string& path, std::vector<LMX::LMXEntity*>& out) {
    if (LMX::HasSameExtension(path, "lxv")) {
        LMX::LogInfo("PMPMeshInfoHandler::ReplaceMeshRun: a scan file holds no mesh to replace with.");
        return;
    }
    if (!LMX::HasSameExtension(path, "lxb")) {
        LMX::ImportMeshFile(path, out);
        return;
    }
    LMX::StreamHolder holder;
    // A file that does not open leaves the list empty, which ReplaceMeshRun reports as a file
    // without a mesh.
    if (!holder.Open(path, LMX::StreamHolder::kRead)) return;
    LMX::LMXProject& project = LMX::LMXProject::Global();
    std::vector<LMX::LMXMeshExt*> meshes;
    std::string text;
    LMX::ReadLXBFile(
        &holder,
        [&]() -> LMX::LMXMeshExt* {
            // The reader asks for a target per mesh and fills it. The entity is listed before its
            // data arrives, so the caller's cleanup also covers a read that breaks off halfway.
            LMX::LMXEntity* e = project.AddEntity(LMX::eMainList, nullptr);
            out.push_back(e);
            return &e->mesh;
        },
        meshes, text, path);
    for (LMX::LMXEntity* e : out) {
        e->mesh.UpdateBoundingBox();
        e->UploadMesh(e->mesh);
    }
}

}  // namespace

// The stored pointer may be stale, so use this result and do not keep it across a dialog or into a
// queued task; call it again there.
LMX::LMXEntity* PMPMeshInfoHandler::Live() const { return IsLiveEntity(entity) ? entity : nullptr; }

// A mesh that has gone leaves the page empty. Labels hold text made at this moment and share id 0,
// as no event handler here refers to them.
void PMPMeshInfoHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    controlIds.clear();
    LMX::LMXEntity* e = Live();
    if (!e) return;
    host::IPropertyManagerPage* p = page.Get();
    auto label = [&](host::IPMPGroup* group, const std::string& text) {
        AddControl(group, 0, host::kControlLabel, com::Utf8ToUtf16(text));
    };
    const LMX::LMXMesh& m = e->mesh;

    informationGroup = AddGroup(p, u"Information");
    label(informationGroup.Get(), "Entity Name:\t" + e->GetName());
    label(informationGroup.Get(), "Vertices:\t" + std::to_string(m.vertices.size()));
    label(informationGroup.Get(), "Normals:\t" + std::to_string(m.normals.size()));
    label(informationGroup.Get(), "Colors:\t" + std::to_string(m.colours.size()));
    label(informationGroup.Get(), "Faces:\t" + std::to_string(m.faces.size()));
    label(informationGroup.Get(), "UVs:\t" + std::to_string(m.texcoords.size()));
    const LMX::Vec3 t = e->mesh.translation;
    label(informationGroup.Get(), "Position:\t" + Fixed(t.x) + ", " + Fixed(t.y) + ", " + Fixed(t.z));
    AddControl(informationGroup.Get(), kReplaceMesh, host::kControlButton, u"Replace Mesh",
               u"Replace the mesh file, keeping the original matrix.\nCurrent Solidworks document units are used as "
               u"import units.");

    renderGroup = AddGroup(p, u"Render");
    if (e->type != LMX::eProfile) {
        renderingModeCombo = Keep<host::IPMPCombobox>(
            AddControl(renderGroup.Get(), kRenderingMode, host::kControlCombobox, u"Rendering Mode").Get(),
            kRenderingMode);
        renderingModeCombo->AddItems({renderingModeTexts.begin(), renderingModeTexts.end()});
        // The clamp keeps the selection inside the list: a stored mode of 6 would show as item 5,
        // a negative one as item 0.
        renderingModeCombo->SetCurrentSelection(std::clamp(e->shaderMode, 0, 5));
    }
    if (!m.faces.empty()) {
        drawModeCombo = Keep<host::IPMPCombobox>(
            AddControl(renderGroup.Get(), kDrawMode, host::kControlCombobox, u"Draw Mode").Get(), kDrawMode);
        drawModeCombo->AddItems({u"Mesh", u"Points", u"Wireframe"});
        const LMX::GpuMeshBuffer* buffer = e->gpu[LMX::eSlotMesh];
        drawModeCombo->SetCurrentSelection(buffer ? std::clamp(int(buffer->drawMode), 0, 2) : 0);
    }
    AddControl(renderGroup.Get(), kChangeColor, host::kControlButton, u"Change Color",
               u"Change the mesh render color. This does not change the per-vertex color data");

    matrixGroup = AddGroup(p, u"Transformation Matrix");
    label(matrixGroup.Get(), LMX::Mat4ToText(e->mesh.GetModelMatrix()));
    AddControl(matrixGroup.Get(), kCreateCoordinateSystem, host::kControlButton, u"Create Coordinate System",
               u"Create a Solidworks Coordinate System using the transformation matrix");
}

HRESULT PMPMeshInfoHandler::AfterClose() {
    return AfterCloseCall("PMPMeshInfoHandler::AfterClose", [&] {
        LMX::LogInfo("PMPMeshInfoHandler::AfterClose");
        // Holds a reference until the lambda returns, since ClosePageOf may drop the page host's
        // own and this object must outlive the call.
        com::ComPtr<PMPMeshInfoHandler> keep(this);
        if (CUserPropertyManagerPage* pages = Globals().pageHost) pages->ClosePageOf(this);
        return com::S_OK;
    });
}

HRESULT PMPMeshInfoHandler::OpenHelp(std::int16_t* result) {
    return PageCall("PMPMeshInfoHandler::OpenHelp", [&] { return OpenHelpAt("#heading=h.52ix7u6houj6", result); });
}

HRESULT PMPMeshInfoHandler::OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) {
    return PageCall("PMPMeshInfoHandler::OnComboboxSelectionChanged", [&] {
        if (id == kRenderingMode && item >= 0 && item < int(renderingModeTexts.size())) {
            // The index is captured by value and the entity is looked up when the task runs, as
            // the mesh may be gone by then.
            QueueTask([this, item] {
                if (LMX::LMXEntity* e = Live()) {
                    e->SetShaderMode(item);
                    e->UploadMesh(e->mesh);
                }
            });
        } else if (id == kDrawMode && item >= 0 && item < 3) {
            LMX::LMXEntity* e = Live();
            if (e && !e->mesh.faces.empty())
                QueueTask([this, item] {
                    if (LMX::LMXEntity* live = Live()) live->SetDrawMode(kDrawModes[item]);
                });
        }
        // Asked for after the task is queued, so that the frame it brings can carry the task out.
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT PMPMeshInfoHandler::OnButtonPress(std::int32_t id) {
    return PageCall("PMPMeshInfoHandler::OnButtonPress", [&] {
        if (id == kChangeColor)
            ChangeColor();
        else if (id == kReplaceMesh)
            ReplaceMesh();
        else if (id == kCreateCoordinateSystem)
            CreateCoordinateSystem();
        RedrawActiveDocument();
        return com::S_OK;
    });
}

void PMPMeshInfoHandler::ChangeColor() {
    LMX::LMXEntity* e = Live();
    if (!e) return;
    auto byte = [](float c) { return std::uint32_t(std::clamp(c, 0.0f, 1.0f) * 255.0f) & 0xFFu; };
    // Packed with red in the lowest byte, then green, then blue. An orange of 1, 0.5, 0 gives 255,
    // 127 and 0, so 0x007FFF; the clamp keeps a value above 1 from wrapping within its byte.
    std::uint32_t colour = byte(e->color.x) | byte(e->color.y) << 8 | byte(e->color.z) << 16;
    // A profile is shown in its plain colour (before the dialog, and also when it is cancelled).
    if (e->type == LMX::eProfile)
        QueueTask([this] {
            if (LMX::LMXEntity* live = Live()) {
                live->SetShaderMode(kProfileShaderMode);
                live->UploadMesh(live->mesh);
            }
        });
    if (!PickColor(colour)) return;
    // The picker waits for the user, and the mesh may be deleted meanwhile, so the earlier pointer
    // is not used again.
    if (!(e = Live())) return;
    const std::uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    e->color = {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f};
    LMX::LogInfo("Changed mesh color to" + std::to_string(colour >> 24) + " " + std::to_string(r) + " " +
                 std::to_string(g) + " " + std::to_string(b));
}

void PMPMeshInfoHandler::ReplaceMesh() {
    LMX::LogInfo("Replacing mesh...");
    LMX::LMXEntity* e = Live();
    if (!e) return;
    // Taken before the dialog and passed to the task by value, because the run overwrites the mesh
    // they come from and these locals are gone when it starts.
    const LMX::Mat4 placement = e->mesh.GetModelMatrix();
    const std::string name = e->GetName();
    std::vector<std::string> files;
    if (!LMX::ImportMeshDialog(files) || files.empty()) return;
    if (files.size() > 1) {
        win32::MessageBoxA(nullptr, "Please select only one file.", kReplaceTitle, win32::MB_OK | win32::MB_ICONERROR);
        LMX::LogInfo("User selected more than one file.");
        return;
    }
    const std::string path = files.front();
    QueueTask([this, path, placement, name] { ReplaceMeshRun(path, placement, name); });
    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (active) ZoomDocumentToMeshes(active.Get());
}

// Runs as a queued task. The file is read and checked before the target is touched, so an empty
// file or one with several meshes leaves it as it was.
void PMPMeshInfoHandler::ReplaceMeshRun(const std::string& path, const LMX::Mat4& placement, const std::string& name) {
    std::vector<LMX::LMXEntity*> read;
    // However the run ends, the entities read are removed from the global project again.
    struct RemoveRead {
        std::vector<LMX::LMXEntity*>& read;
        ~RemoveRead() {
            for (LMX::LMXEntity* n : read) LMX::LMXProject::Global().RemoveEntity(n);
        }
    } remove{read};
    const double metresPerUnit = GetDocumentUnitScale();
    {
        // The file's numbers are in the document's unit.
        LMX::FileUnitScope fileUnit(metresPerUnit);
        ReadMeshesOnly(path, read);
    }
    if (read.empty()) return ReplaceError("File contains no mesh.");
    if (read.size() > 1) return ReplaceError("Cannot replace one mesh with multiple meshes.");
    LMX::LMXEntity* e = Live();
    if (!e) {
        LMX::LogInfo("PMPMeshInfoHandler::ReplaceMeshRun: the mesh no longer exists; nothing replaced.");
        return;
    }
    LMX::LMXEntity* n = read.front();

    const KLVSettings& settings = KLVSettings::Instance();
    LMX::ImportUnitOptions options;
    options.moveToCenter = settings.centerOnImport;
    options.generateNormals = settings.generateNormals;
    options.swapYZ = settings.flipYAndZOnImport;
    options.scale = metresPerUnit;
    // A document in inches scales by 0.0254, so a length of 10 in the file becomes 0.254; a
    // document in metres needs no scaling.
    options.applyScale = metresPerUnit != 1.0;
    LMX::ApplyImportOptions(read, options);
    LMX::LogInfo("Success. Old: " + e->GetInfoString() + "\n New: " + n->GetInfoString());

    // The entity stays and its contents change, so pointers held elsewhere still name it. The read
    // entity must last until this copy is done; the guard above removes it on return.
    e->mesh.CopyFrom(n->mesh);
    // The old selection's indices do not name the new vertices.
    e->ClearSelection();
    if (n->type == LMX::eProfile) e->type = LMX::eProfile;
    e->color = n->color;
    e->lineWidth = n->lineWidth;
    e->pointSize = n->pointSize;
    // Set after CopyFrom, so the old placement wins over what came with the new mesh or from
    // centring. The bounding box and upload follow, as they need the final data.
    e->mesh.SetModelMatrix(placement);
    e->SetName(name);
    e->mesh.UpdateBoundingBox();
    e->UploadMesh(e->mesh);
    Notify(kReplaceTitle, "The data of " + name + " has been replaced.", kSeverityInformation, false);
}

// Passes on the translation and rotation of the mesh. Without an active document it ends silently,
// while a refusal by the host brings a notice and a log entry.
void PMPMeshInfoHandler::CreateCoordinateSystem() {
    LMX::LMXEntity* e = Live();
    if (!e) return;
    const LMX::Vec3 t = e->mesh.translation;
    // The rotation as angles about X, Y and Z applied in that order (R = Rz Ry Rx).
    LMX::Mat3 rotation;
    // The host call takes three angles, not a quaternion, hence the way through a matrix. A mesh
    // without rotation gives 0, 0, 0.
    LMX::QuatToMat3(rotation, e->mesh.rotation);
    LMX::Vec3 angles{0, 0, 0};
    LMX::Mat3ToEuler(angles, rotation);
    LMX::LogInfo("Creating coordinate system at " + Fixed(t.x) + ", " + Fixed(t.y) + ", " + Fixed(t.z) +
                 " with rotation " + Fixed(angles.x) + ", " + Fixed(angles.y) + ", " + Fixed(angles.z));
    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (!active) return;
    com::ComPtr<host::IFeatureManager> features = active->FeatureManager();
    if (!features) return;
    com::ComPtr<host::IFeature> made = features->CreateCoordinateSystemUsingNumericalValues(
        true, double(t.x), double(t.y), double(t.z), true, double(angles.x), double(angles.y), double(angles.z));
    if (!made) {
        Notify("Create Coordinate System", "Failed to create a coordinate system.", kSeverityError);
        LMX::LogError("Failed to create a coordinate system.");
    }
}

}  // namespace KLV
