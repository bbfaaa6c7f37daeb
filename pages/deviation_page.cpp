/*
 * Compares a scan with the part's bodies and draws the result over the host's view. A button press
 * takes a facet width from the scan, queues the tessellation and then the calculation for the
 * frame, and installs an overlay callback that draws the panel. The tasks meet in bodiesEntity:
 * the first fills it, the second compares it with the scan, the clean-up removes it. Entities are
 * raw pointers, so MeshAlive and BodiesAlive are asked before use. Closing restores the view and
 * turns launches still queued into no-ops.
 */
#include "pages/deviation_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "addin/document.h"
#include "addin/document_node.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "addin/tessellation.h"
#include "analysis/deviation.h"
#include "analysis/deviation_panel.h"
#include "framework/hooks.h"
#include "framework/log.h"
#include "pages/page_host.h"
#include "platform/win32/dialogs.h"
#include "viewer/entity.h"
#include "viewer/project.h"

namespace KLV {

namespace {

// The samples of the scan's point spacing.
constexpr uint64_t kSpacingSamples = 400;
// The most faces the refined bodies may have (the map's size).
constexpr uint64_t kMaxBodyFaces = uint64_t{4} << 20;

// Owns the meshes the tessellation hands out.
struct TessellatedMeshes {
    // Owning pointers: the destructor frees them however TessellateTask ends, so nothing else may
    // delete or keep an entry.
    std::vector<LMX::LMXMeshExt*> list;
    ~TessellatedMeshes() {
        for (LMX::LMXMeshExt* m : list) delete m;
    }
};

}  // namespace

// A triangle is cut into k = ceil(longest edge / width) steps per side, which gives k * k faces:
// an edge of 10 at width 2.5 gives k = 4 and 16 faces. The grid points are appended after the
// existing vertices, so old indices stay valid; neighbouring split faces do not share points.
uint64_t RefineToFacetWidth(LMX::LMXMeshExt& mesh, float maxEdge, uint64_t maxFaces) {
    // The negated comparison refuses NaN too, which is what FacetWidth answers without a scan; the
    // mesh then stays as it was.
    if (!(maxEdge > 0) || !std::isfinite(maxEdge) || mesh.faces.empty()) return 0;
    const size_t n = mesh.vertices.size();
    const bool normals = mesh.normals.size() == n;
    auto longest = [&](const LMX::Face& f) {
        const LMX::Vec3 a = mesh.vertices[f[0]], b = mesh.vertices[f[1]], c = mesh.vertices[f[2]];
        return std::max({LMX::Length(b - a), LMX::Length(c - b), LMX::Length(a - c)});
    };
    // A face with an index out of range answers 1 before its corners are read, and is passed on
    // uncut. NaN and infinite lengths answer 1 as well.
    auto splits = [&](const LMX::Face& f, float width) {
        if (f[0] >= n || f[1] >= n || f[2] >= n) return uint64_t{1};
        const float k = std::ceil(longest(f) / width);
        return k > 1 && std::isfinite(k) ? uint64_t(std::min(k, 4096.0f)) : uint64_t{1};
    };
    // Widen the facets until the refined mesh fits the budget.
    float width = maxEdge;
    // The face count falls with about the square of the width, so the root of the excess gives the
    // next width: four times the budget doubles it, and 1.01 makes up for the rounding in k. A
    // mesh that starts with more faces than maxFaces cannot fit; the attempt limit ends the loop.
    for (int attempt = 0; attempt < 32; ++attempt) {
        uint64_t total = 0;
        for (const LMX::Face& f : mesh.faces) total += splits(f, width) * splits(f, width);
        if (total <= maxFaces) break;
        width *= std::sqrt(float(total) / float(maxFaces)) * 1.01f;
    }
    std::vector<LMX::Face> faces;
    faces.reserve(mesh.faces.size());
    const size_t before = mesh.faces.size();
    for (size_t fi = 0; fi < before; ++fi) {
        const LMX::Face f = mesh.faces[fi];
        const uint64_t k = splits(f, width);
        if (k <= 1) {
            faces.push_back(f);
            continue;
        }
        // Grid point (i, j), i + j <= k: a + (b - a) i / k + (c - a) j / k.
        const LMX::Vec3 a = mesh.vertices[f[0]], b = mesh.vertices[f[1]], c = mesh.vertices[f[2]];
        // Copies, like the corners above: the push_back calls below may move the storage of both
        // arrays.
        LMX::Vec3 na, nb, nc;
        if (normals) na = mesh.normals[f[0]], nb = mesh.normals[f[1]], nc = mesh.normals[f[2]];
        const uint32_t base = uint32_t(mesh.vertices.size());
        // Row j holds k + 1 - j points. For k = 2 the rows start at 0, 3 and 5, six points in all;
        // the loops below must append in this order, i running fastest.
        auto index = [&](uint64_t i, uint64_t j) { return uint32_t(base + j * (k + 1) - j * (j - 1) / 2 + i); };
        for (uint64_t j = 0; j <= k; ++j)
            for (uint64_t i = 0; i + j <= k; ++i) {
                const float u = float(i) / float(k), v = float(j) / float(k);
                mesh.vertices.push_back(a + (b - a) * u + (c - a) * v);
                if (normals) mesh.normals.push_back(LMX::Normalize(na * (1 - u - v) + nb * u + nc * v));
            }
        for (uint64_t j = 0; j < k; ++j)
            for (uint64_t i = 0; i + j < k; ++i) {
                faces.push_back({index(i, j), index(i + 1, j), index(i, j + 1)});
                // The inverted triangle of a cell, absent along the slanted side. For k = 2 there
                // are 3 upright and 1 inverted, and both kinds keep the winding of the original
                // face.
                if (i + j + 1 < k) faces.push_back({index(i + 1, j), index(i + 1, j + 1), index(i, j + 1)});
            }
    }
    const uint64_t added = faces.size() - before;
    mesh.faces = std::move(faces);
    // Attribute arrays in use must stay as long as the vertex array. Colours are not interpolated:
    // new points get one fixed value.
    if (!mesh.colours.empty()) mesh.colours.resize(mesh.vertices.size(), LMX::Color4{255, 178, 178, 178});
    if (!mesh.texcoords.empty()) mesh.texcoords.resize(mesh.vertices.size());
    // Corners that only the split faces used stay as unreferenced vertices; they carry values too.
    mesh.UpdateBoundingBox();
    return added;
}

LMX::DeviationState& PageDeviationState() { return LMX::GetDeviationState(); }
LMX::DeviationSettings& PageDeviationSettings() { return LMX::GetDeviationSettings(); }
LMX::DeviationChecks& PageDeviationChecks() { return LMX::GetDeviationChecks(); }

DocumentNode* PMPDeviationHandler::RootNode() const {
    CKLVEvents* events = Globals().eventSink;
    if (!document || !events) return nullptr;
    CSwDocument* tracked = events->Find(document.Get());
    return tracked ? tracked->root : nullptr;
}

void PMPDeviationHandler::SetMeshTreeVisible(bool visible) const {
    if (DocumentNode* root = RootNode()) root->visible = visible;
}

void PMPDeviationHandler::SetDisplaySwitch(bool on) const {
    // The page's own document, whichever is active.
    const ActiveDocumentScope scope(document.Get());
    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (!active) return;
    if (com::ComPtr<host::IModelDocExtension> extension = active->Extension()) extension->SetDisplaySwitch(on);
}

bool PMPDeviationHandler::MeshAlive() const { return LMX::IsEntityInProject(mesh, documentProject.get()); }

bool PMPDeviationHandler::BodiesAlive() const {
    return LMX::IsEntityInProject(bodiesEntity, documentProject.get());
}

void PMPDeviationHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    group = AddGroup(page.Get(), u"Deviation");
    AddControl(group.Get(), 0, host::kControlLabel, u"Deviation will be calculated against all visible SolidWorks bodies.");
    resolution = Keep<host::IPMPCombobox>(
        AddControl(group.Get(), 0, host::kControlCombobox, u"Deviation Resolution",
                   u"Control the resolution of the triangulation of Solidworks bodies.\nHigh uses the average point "
                   u"distance of the selected mesh.")
            .Get(),
        0);
    resolution->AddItems({kResolutionItems[0], kResolutionItems[1], kResolutionItems[2]});
    resolution->SetCurrentSelection(kDefaultResolution);
    launch = Keep<host::IPMPButton>(
        AddControl(group.Get(), 0, host::kControlButton, u"Launch Deviation", u"Launch the deviation window.").Get(), 0);

    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    CKLVEvents* events = Globals().eventSink;
    // Without a tracked document both members stay null: TessellateTask then stops before it makes
    // an entity, and the mesh tree is left alone.
    CSwDocument* tracked = active && events ? events->Find(active.Get()) : nullptr;
    if (tracked && tracked->root) {
        documentProject = tracked->mainProject;
        document = active;
    }
}

// A spacing of 0.002 at Medium gives 0.002 * 2.5 = 0.005. A missing combo box or a selection
// outside the factors counts as Medium.
double PMPDeviationHandler::FacetWidth() const {
    if (!MeshAlive()) return std::nan("");
    int index = resolution ? SelectionOf(resolution.Get()) : kDefaultResolution;
    if (index < 0 || index >= int(resolutionFactors.size())) index = kDefaultResolution;
    const float spacing = mesh->mesh.GetAveragePointDistance(kSpacingSamples);
    return double(spacing * resolutionFactors[size_t(index)]);
}

HRESULT PMPDeviationHandler::OnButtonPress(std::int32_t id) {
    return PageCall("PMPDeviationHandler::OnButtonPress", [&] {
        LMX::LogInfo("Deviation: Button " + std::to_string(id));
        if (!MeshAlive()) {
            LMX::LogError("PMPDeviationHandler::OnButtonPress: the scan is no longer in the document.");
            return com::S_OK;
        }
        const double width = FacetWidth();
        char text[64];
        std::snprintf(text, sizeof(text), "%f", width);
        LMX::LogInfo(std::string("Building Deviation with facet width: ") + text + " m.");
        // The queued work holds a reference, so the handler lasts until the tasks have run even if
        // the page closes first.
        com::ComPtr<PMPDeviationHandler> self(this);
        QueueTask([self, width] { self->TessellateTask(width); });
        HideBodies();

        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        if (!active || !active->Extension()) return com::S_OK;
        active->Extension()->SetDisplaySwitch(true);
        SetOverlayCallback([this] { DrawOverlay(); });
        LMX::SetDeviationUnitScale(float(GetDocumentUnitScale()));
        // Has to be queued behind TessellateTask, which fills the entity it reads.
        QueueTask([self] { self->CalculateTask(); });
        std::string info;
        if (MeshAlive()) info = mesh->GetInfoString();
        LMX::LogInfo("Deviation calculated " + info);
        return com::S_OK;
    });
}

void PMPDeviationHandler::HideBodies() {
    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    hiddenBodies.clear();
    if (!active) return;
    auto part = com::ComPtr<host::IPartDoc>::QueryFrom(active.Get());
    if (!part) return;
    std::vector<com::IDispatch*> items;
    if (!com::ReadDispatchArray(part->GetBodies(host::kBodyAll, true), items)) return;
    for (com::IDispatch* item : items) {
        if (auto body = com::ComPtr<host::IBody>::QueryFrom(item)) {
            body->HideBody(true);
            hiddenBodies.push_back(body);
        }
        // Gives back the reference that came with the array; the body stored above holds its own
        // from the query.
        if (item) item->Release();
    }
}

void PMPDeviationHandler::TessellateTask(double facetWidth) {
    // A launch the page's close overtook shows nothing: the close has restored the view.
    if (Closed()) return;
    LMX::BusyScope busy("Tessellating Solidworks bodies");
    TessellatedMeshes meshes;
    TessellateBodies(meshes.list, facetWidth, true);
    LMX::LogInfo("Tessellated " + std::to_string(meshes.list.size()) + " meshes from SolidWorks bodies.");
    if (!documentProject) return;
    // A later launch reuses the entity unless it has left the project, and replaces just its mesh.
    if (!BodiesAlive()) {
        bodiesEntity = documentProject->AddEntity(LMX::eMainList, nullptr);
        bodiesEntity->scratch = true;
        bodiesEntity->SetName(kBodiesEntityName);
    }
    // A launch replaces the bodies of the previous one (they are not appended twice).
    LMX::LMXMeshExt merged;
    merged.MergeMeshes(meshes.list);
    // Runs on the merged mesh, so that the budget bounds the bodies together and not one by one.
    RefineToFacetWidth(merged, float(facetWidth), kMaxBodyFaces);
    bodiesEntity->SetMesh(&merged);
    SetMeshTreeVisible(false);
}

// Both entities are checked afresh, as either may have gone since the press. Missing bodies are
// reported to the user; a missing scan ends the task silently.
void PMPDeviationHandler::CalculateTask() {
    if (Closed()) return;
    if (!BodiesAlive() || bodiesEntity->mesh.vertices.empty()) {
        win32::MessageBoxA(nullptr, "No visible SolidWorks geometry found", "Error", win32::MB_ICONERROR);
        return;
    }
    if (!MeshAlive()) return;
    LMX::CalculateDeviation(mesh, bodiesEntity);
}

// Also notices the end of the analysis: once the inputs are gone it removes itself and restores
// the mesh tree and the display switch. The bodies stay hidden until OnClose.
void PMPDeviationHandler::DrawOverlay() {
    if (LMX::HasDeviationInputs()) {
        LMX::SetDeviationPanelMode(LMX::eDeviationPanelHost);
        LMX::ShowDeviationPanel();
        return;
    }
    // The deviation has ended (closed in its panel, or never calculated): restore the view. The
    // callback clears itself; `this` stays valid, the caller runs a copy holding a reference.
    SetOverlayCallback(nullptr);
    SetMeshTreeVisible(true);
    SetDisplaySwitch(false);
}

HRESULT PMPDeviationHandler::OnClose(std::int32_t reason) {
    return PageCall("PMPDeviationHandler::OnClose", [&] {
        LMX::LogInfo("PMPDeviationHandler::OnClose called with reason: " + std::to_string(reason));
        if (!FirstClose()) return com::S_OK;
        com::ComPtr<PMPDeviationHandler> self(this);
        // The analysis and its entity are removed in the frame, while the host's bodies are shown
        // again at once below.
        Globals().RenderTaskQueue.push_back([self] { self->CleanupTask(); });
        for (const com::ComPtr<host::IBody>& body : hiddenBodies)
            if (body) body->HideBody(false);
        hiddenBodies.clear();
        RedrawActiveDocument();
        return com::S_OK;
    });
}

void PMPDeviationHandler::CleanupTask() {
    // The analysis was given bodiesEntity as an input, so it has to end before the entity leaves
    // the project.
    if (LMX::HasDeviationInputs()) LMX::ClearDeviation();
    SetOverlayCallback(nullptr);
    if (BodiesAlive()) documentProject->RemoveEntity(bodiesEntity);
    bodiesEntity = nullptr;
}

HRESULT PMPDeviationHandler::AfterClose() {
    return AfterCloseCall("PMPDeviationHandler::AfterClose", [&] {
        // ClosePageOf may let go of the host's reference to this handler; this one lasts to the
        // end of the lambda.
        com::ComPtr<PMPDeviationHandler> keep(this);
        SetOverlayCallback(nullptr);
        SetMeshTreeVisible(true);
        SetDisplaySwitch(false);
        if (CUserPropertyManagerPage* host = Globals().pageHost) host->ClosePageOf(this);
        return com::S_OK;
    });
}

HRESULT PMPDeviationHandler::OpenHelp(std::int16_t* result) { return OpenHelpAt("", result); }

}  // namespace KLV
