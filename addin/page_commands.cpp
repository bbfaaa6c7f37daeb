// The commands that open a mesh page (Mesh Info, Move Mesh, Edit Mesh, Deviation), a geometry page
// (Clip Sphere, Create Entity, Plane) and the Settings page: each creates its handler, hands it its
// data, sets the page options and opens and shows the page.
#include "addin/commands.h"
#include "addin/document.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "pages/clip_sphere_page.h"
#include "pages/create_entity_page.h"
#include "pages/deviation_page.h"
#include "pages/edit_mesh_page.h"
#include "pages/mesh_info_page.h"
#include "pages/move_mesh_page.h"
#include "pages/page_host.h"
#include "pages/plane_page.h"
#include "pages/settings_page.h"

namespace KLV {

namespace {

// Closes the page still open (as a cancel), creates the handler, lets `setup` hand it its data,
// then opens the page with these options and shows it. The old page closes first so that the new
// one takes its data as the old page's clean-up leaves it. Nothing without the page host.
template <class Handler, class Setup>
HRESULT OpenPageWith(const std::u16string& title, int32_t options, Setup&& setup) {
    CUserPropertyManagerPage* pages = Globals().pageHost;
    if (!pages) return com::S_OK;
    pages->CancelOpenPage();
    Handler* created = nullptr;
    if (com::Failed(CreateHandler(&created))) return com::E_OUTOFMEMORY;
    com::ComPtr<Handler> handler(created);
    setup(*handler);
    pages->options = options;
    pages->OpenPage(title, handler.Get());
    pages->ShowPage();
    return com::S_OK;
}

}  // namespace

HRESULT CKLVUIMain::MeshInfo() {
    return GuardHostCall("CKLVUIMain::MeshInfo", [] {
        const std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
        if (meshes.empty()) return com::S_OK;
        return OpenPageWith<PMPMeshInfoHandler>(u"Mesh Info", 5,
                                                [&](PMPMeshInfoHandler& h) { h.SetEntity(meshes.front()); });
    });
}

HRESULT CKLVUIMain::DeviationAnalysis() {
    return GuardHostCall("CKLVUIMain::DeviationAnalysis", [] {
        const std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
        if (meshes.empty()) return com::S_OK;
        return OpenPageWith<PMPDeviationHandler>(u"Deviation Analysis", kDeviationPageOptions,
                                                 [&](PMPDeviationHandler& h) { h.mesh = meshes.front(); });
    });
}

HRESULT CKLVUIMain::MoveMesh() {
    return GuardHostCall("CKLVUIMain::MoveMesh", [] {
        std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
        return OpenPageWith<PMPMoveMeshHandler>(u"Move Mesh", 263,
                                                [&](PMPMoveMeshHandler& h) { h.SetMeshes(std::move(meshes)); });
    });
}

HRESULT CKLVUIMain::EditMesh() {
    return GuardHostCall("CKLVUIMain::EditMesh", [] {
        std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
        if (meshes.empty()) return com::S_OK;
        return OpenPageWith<PMPEditMeshHandler>(u"Edit Mesh", 4359,
                                                [&](PMPEditMeshHandler& h) { h.SetMeshes(std::move(meshes)); });
    });
}

HRESULT CKLVUIMain::Settings() {
    return GuardHostCall("CKLVUIMain::Settings",
                         [] { return OpenPageWith<PMPSettingsHandler>(u"Settings", 517, [](PMPSettingsHandler&) {}); });
}

HRESULT CKLVUIMain::ClipSphere() {
    return GuardHostCall("CKLVUIMain::ClipSphere", [] {
        CSwDocument* tracked = GetActiveTrackedDocument();
        if (tracked && tracked->clipSphere.enabled) {
            // A second pick switches the active part's clip sphere off again.
            tracked->clipSphere.enabled = false;
            ZoomDocumentToMeshes(tracked->Document());
            RedrawActiveDocument();
            return com::S_OK;
        }
        return OpenPageWith<PMPClipSphereHandler>(u"Clip Sphere", 7, [](PMPClipSphereHandler&) {});
    });
}

HRESULT CKLVUIMain::CreateEntity() {
    return GuardHostCall("CKLVUIMain::CreateEntity", [] {
        return OpenPageWith<PMPCreateEntityHandler>(u"Create Entity", 7, [](PMPCreateEntityHandler&) {});
    });
}

HRESULT CKLVUIMain::CreatePlane() {
    return GuardHostCall("CKLVUIMain::CreatePlane", [] {
        return OpenPageWith<PMPPlaneHandler>(u"Plane Creation", PMPPlaneHandler::kPageOptions,
                                             [](PMPPlaneHandler& h) { h.QueueSetupTask(); });
    });
}

}  // namespace KLV
