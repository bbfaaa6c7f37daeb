// The commands that change how the documents' meshes are shown or placed without a page: Hide
// Meshes, Hide Solids, Draw Mode, Apply Coord System, and the two context-menu commands on mesh
// features, Show / Hide Mesh and Zoom To Mesh.
#include <cmath>
#include <limits>

#include "addin/commands.h"
#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_geometry.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "addin/notification.h"
#include "viewer/entity.h"
#include "framework/log.h"
#include "viewer/gpu_pool.h"

namespace KLV {

namespace {

// Draw modes of the Draw Mode command, in cycle order: mesh, points, wireframe.
constexpr int kDrawModeCycle[3] = {LMX::eDrawTriangles, LMX::eDrawPoints, LMX::eDrawWireframe};

CSwDocument* TrackedDocument(host::IModelDoc* document) {
    CKLVEvents* events = Globals().eventSink;
    return (document && events) ? events->Find(document) : nullptr;
}

// The add-in's mesh feature at a selection index (1-based) and the entity of its name in the
// document's tree, system and process lists included, hidden nodes searched. False when the object
// is not such a feature or no entity has its name.
bool SelectedMeshFeature(host::ISelectionMgr* selection, int index, CSwDocument* tracked,
                         com::ComPtr<host::IFeature>& feature, LMX::LMXEntity*& entity) {
    entity = nullptr;
    feature = com::ComPtr<host::IFeature>::QueryFrom(selection->GetSelectedObject(index, -1).Get());
    if (!feature || !IsAddinMacroFeature(feature.Get()) || !tracked || !tracked->root) return false;
    return !FindNodeEntityByName(*tracked->root, BstrToString(feature->Name()), &entity, true, false) && entity;
}

com::ComPtr<host::IMathPoint> MathPoint(host::IMathUtility* math, LMX::Vec3 p) {
    com::ComPtr<host::IMathPoint> point = math->CreatePoint(double(p.x), double(p.y), double(p.z));
    if (!point) com::ThrowComError(com::E_POINTER, "the host gave no math point");
    return point;
}

}  // namespace

HRESULT CKLVUIMain::HideMeshes() {
    return GuardHostCall("CKLVUIMain::HideMeshes", [] {
        // Each document on its own: documents can end up in different states.
        if (CKLVEvents* events = Globals().eventSink)
            for (auto& [document, tracked] : events->documents)
                if (tracked && tracked->root) tracked->root->visible = !tracked->root->visible;
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT CKLVUIMain::HideSolids() {
    return GuardHostCall("CKLVUIMain::HideSolids", [this] {
        hideSolids = !hideSolids;
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        if (!active) return com::S_OK;
        com::ComPtr<host::IFeatureManager> features = active->FeatureManager();
        if (!features) return com::S_OK;
        if (hideSolids)
            features->HideBodies();
        else
            features->ShowBodies();
        features->UpdateFeatureTree();
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT CKLVUIMain::ChangeDrawMode() {
    return GuardHostCall("CKLVUIMain::ChangeDrawMode", [] {
        if (!Globals().hostApp) com::ThrowComError(com::E_POINTER, "no host application");
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        CSwDocument* tracked = TrackedDocument(active.Get());
        if (!tracked || !tracked->root) return com::S_OK;
        // A root holding another code keeps it.
        for (int i = 0; i < 3; ++i)
            if (tracked->root->drawMode == kDrawModeCycle[i]) {
                tracked->root->SetDrawMode(kDrawModeCycle[(i + 1) % 3]);
                RedrawActiveDocument();
                break;
            }
        return com::S_OK;
    });
}

HRESULT CKLVUIMain::UseCoordinateSystem() {
    return GuardHostCall("CKLVUIMain::UseCoordinateSystem", [] {
        LMX::LogInfo("UseCoordinateSystem called.");
        const std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
        com::ComPtr<host::IFeature> feature;
        com::ComPtr<host::ICoordinateSystemFeatureData> data;
        if (!GetSelectedCoordinateSystem(feature, data) || meshes.empty()) return com::S_OK;
        com::ComPtr<host::IMathUtility> math;
        GetMathUtility(math);
        if (!math || !data) return com::S_OK;

        const LMX::Mat4 frame = HostTransformToMatrix(data->Transform().Get());
        LMX::Mat4 inverse;
        LMX::Mat4Inverse(frame, inverse);
        // The placement is replaced, not combined: applying twice leaves the meshes where the
        // first application put them.
        for (LMX::LMXEntity* mesh : meshes) {
            mesh->mesh.SetModelMatrix(inverse);
            mesh->mesh.UpdateBoundingBox();
        }
        RedrawActiveDocument();
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        if (active) ZoomDocumentToMeshes(active.Get());

        const std::string name = feature ? BstrToString(feature->Name()) : std::string();
        std::string names;
        for (LMX::LMXEntity* mesh : meshes) names += (names.empty() ? "" : ", ") + mesh->GetName();
        Notify("Use Coordinate System", name + " successfully applied to " + names, kSeveritySuccess, false);
        LMX::LogInfo("Use Coordinate System: " + name + " applied to " + names);
        return com::S_OK;
    });
}

HRESULT CKLVUIMain::ShowHideMesh() {
    return GuardHostCall("CKLVUIMain::ShowHideMesh", [] {
        // Without a document (or before connect) there is nothing selected: nothing to do.
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        if (!active) return com::S_OK;
        com::ComPtr<host::ISelectionMgr> selection = active->SelectionManager();
        if (!selection) com::ThrowComError(com::E_POINTER, "no selection manager");
        const int count = selection->GetSelectedObjectCount(-1);
        if (count <= 0) return com::S_OK;
        CSwDocument* tracked = TrackedDocument(active.Get());

        struct Pair {
            com::ComPtr<host::IFeature> feature;
            LMX::LMXEntity* entity;
        };
        std::vector<Pair> pairs;
        for (int i = 1; i <= count; ++i) {
            Pair pair{nullptr, nullptr};
            if (SelectedMeshFeature(selection.Get(), i, tracked, pair.feature, pair.entity)) pairs.push_back(pair);
        }
        for (Pair& pair : pairs) {
            pair.entity->draw = !pair.entity->draw;
            const std::vector<host::Text> configurations = active->GetConfigurationNames();
            pair.feature->SetSuppressionIn(pair.entity->draw ? 1 : 0, host::kInThisConfiguration, configurations);
        }
        if (com::ComPtr<host::IFeatureManager> features = active->FeatureManager()) features->UpdateFeatureTree();
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT CKLVUIMain::ZoomToMesh() {
    return GuardHostCall("CKLVUIMain::ZoomToMesh", [] {
        // Without a document (or before connect) there is nothing selected: nothing to do.
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        if (!active) return com::S_OK;
        com::ComPtr<host::ISelectionMgr> selection = active->SelectionManager();
        if (!selection) com::ThrowComError(com::E_POINTER, "no selection manager");
        const int count = selection->GetSelectedObjectCount(-1);
        if (count <= 0) return com::S_OK;

        constexpr float nan = std::numeric_limits<float>::quiet_NaN();
        LMX::Vec3 lower{nan, nan, nan}, upper{nan, nan, nan};
        for (int i = 1; i <= count; ++i) {
            CSwDocument* tracked = TrackedDocument(active.Get());
            if (com::ComPtr<host::IComponent> component = selection->GetSelectedObjectsComponent(i, -1)) {
                com::ComPtr<host::IModelDoc> model = component->GetModelDoc();
                if (!model) continue;
                tracked = TrackedDocument(model.Get());
            }
            auto feature = com::ComPtr<host::IFeature>::QueryFrom(selection->GetSelectedObject(i, -1).Get());
            if (!feature || !IsAddinMacroFeature(feature.Get())) continue;
            com::ComPtr<host::IFeature> found;
            LMX::LMXEntity* entity = nullptr;
            // A mesh feature without its mesh ends the command: nothing is zoomed.
            if (!SelectedMeshFeature(selection.Get(), i, tracked, found, entity)) return com::S_OK;
            // Every corner of the placed box: a rotated mesh still gives lower <= upper.
            AccumulateEntityBounds(lower, upper, *entity);
        }
        for (float v : {lower.x, lower.y, lower.z, upper.x, upper.y, upper.z})
            if (std::isnan(v)) return com::S_OK;

        com::ComPtr<host::IMathUtility> math;
        GetMathUtility(math);
        if (!math) com::ThrowComError(com::E_POINTER, "no math utility");
        com::ComPtr<host::IModelDocExtension> extension = active->Extension();
        if (!extension) com::ThrowComError(com::E_POINTER, "no document extension");
        extension->ViewZoomToBox(MathPoint(math.Get(), lower).Get(), MathPoint(math.Get(), upper).Get());
        active->ViewRefresh();
        RedrawActiveDocument();
        return com::S_OK;
    });
}

}  // namespace KLV
