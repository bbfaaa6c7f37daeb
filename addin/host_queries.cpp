#include "addin/host_queries.h"

#include <cfloat>
#include <cmath>

#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "framework/project.h"
#include "viewer/render.h"

namespace KLV {

namespace {

bool VisitList(const DocumentNode& node, std::list<LMX::LMXEntity*>& list,
               const std::function<bool(LMX::LMXEntity&)>& visit) {
    for (LMX::LMXEntity* entity : list) {
        if (!entity) continue;
        const LMX::Vec3 translation = entity->mesh.translation;
        const LMX::Quat rotation = entity->mesh.rotation;
        LMX::Mat4 placed;
        LMX::Mat4Multiply(node.placement, placed, entity->mesh.GetModelMatrix());
        entity->mesh.SetModelMatrix(placed);
        bool goOn = true;
        try {
            goOn = visit(*entity);
        } catch (...) {
            entity->mesh.translation = translation;
            entity->mesh.rotation = rotation;
            throw;
        }
        entity->mesh.translation = translation;
        entity->mesh.rotation = rotation;
        if (!goOn) return false;
    }
    return true;
}

}  // namespace

bool VisitPlacedEntities(DocumentNode& node, bool secondaryLists, bool skipHidden,
                         const std::function<bool(LMX::LMXEntity&)>& visit) {
    if (skipHidden && !node.visible) return true;
    if (std::shared_ptr<LMX::LMXProject> project = node.project.lock()) {
        std::list<LMX::LMXEntity*> main;
        for (LMX::LMXEntityBase* e : project->entities) main.push_back(static_cast<LMX::LMXEntity*>(e));
        if (!VisitList(node, main, visit)) return false;
        if (secondaryLists) {
            if (!VisitList(node, project->systemEntities, visit)) return false;
            if (!VisitList(node, project->processEntities, visit)) return false;
        }
    }
    for (DocumentNode* child : node.children)
        if (!VisitPlacedEntities(*child, secondaryLists, skipHidden, visit)) return false;
    return true;
}

bool FindNodeEntityByName(DocumentNode& node, const std::string& name, LMX::LMXEntity** out, bool secondaryLists,
                          bool skipHidden) {
    return VisitPlacedEntities(node, secondaryLists, skipHidden, [&](LMX::LMXEntity& e) {
        if (e.GetName() != name) return true;
        if (out) *out = &e;
        return false;
    });
}

void AccumulateEntityBounds(LMX::Vec3& boxMin, LMX::Vec3& boxMax, const LMX::LMXEntity& entity) {
    const LMX::Mat4 model = entity.mesh.GetModelMatrix();
    const LMX::Vec3 lo = LMX::Mat4TransformPoint(model, entity.mesh.boxMin);
    const LMX::Vec3 hi = LMX::Mat4TransformPoint(model, entity.mesh.boxMax);
    boxMin = LMX::Min(boxMin, lo);
    boxMax = LMX::Max(boxMax, hi);
}

bool AccumulateBounds(DocumentNode& node, LMX::Vec3& boxMin, LMX::Vec3& boxMax, bool secondaryLists, bool skipHidden) {
    VisitPlacedEntities(node, secondaryLists, skipHidden, [&](LMX::LMXEntity& e) {
        AccumulateEntityBounds(boxMin, boxMax, e);
        return true;
    });
    return true;
}

bool IsAnyMeshLoadPending() {
    CKLVEvents* events = Globals().eventSink;
    if (!events) return false;
    for (auto& [doc, tracked] : events->documents)
        if (tracked->IsMeshLoadPending()) return true;
    return false;
}

void RedrawActiveDocument() {
    com::ComPtr<host::IModelView> view;
    GetActiveView(view);
    if (view) view->GraphicsRedraw(0);
}

void ApplySectionViewClipPlanes(host::IModelViewManager* manager) {
    if (!manager) return;
    com::ComPtr<host::ISectionViewData> data = manager->GetSectionViewData(u"");
    LMX::LMXRender& render = LMX::LMXRender::Instance();
    render.clipPlaneEnabled.assign(3, false);
    if (!data) return;
    for (int i = 0; i < 3; ++i) {
        com::ComPtr<host::IMathPoint> point = data->PlanePoint(i + 1);
        com::ComPtr<host::IMathVector> normal = data->PlaneNormal(i + 1);
        if (!point || !normal) continue;
        const std::array<double, 3> p = point->ArrayData();
        const std::array<double, 3> n = normal->ArrayData();
        bool finite = true;
        for (int k = 0; k < 3; ++k)
            if (std::isnan(p[size_t(k)]) || std::isnan(n[size_t(k)])) finite = false;
        if (!finite) continue;
        const LMX::Vec3 unit = LMX::Normalize(LMX::Vec3{float(n[0]), float(n[1]), float(n[2])});
        if (render.SetClipPlane(i, LMX::Vec3{float(p[0]), float(p[1]), float(p[2])}, -unit))
            render.clipPlaneEnabled[size_t(i)] = true;
    }
}

void ZoomDocumentToMeshes(host::IModelDoc* document) {
    CKLVEvents* events = Globals().eventSink;
    CSwDocument* tracked = (events && document) ? events->Find(document) : nullptr;
    if (!tracked || !tracked->root) return;
    const LMX::LMXRender& render = LMX::LMXRender::Instance();
    LMX::Vec3 lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    if (render.clipSphereEnabled) {
        const LMX::Vec3 r{render.clipSphereRadius, render.clipSphereRadius, render.clipSphereRadius};
        lo = render.clipSphereCenter - r;
        hi = render.clipSphereCenter + r;
    } else {
        AccumulateBounds(*tracked->root, lo, hi, false, true);
        if (lo.x == FLT_MAX || hi.x == -FLT_MAX) return;
    }
    com::ComPtr<host::IMathUtility> math;
    GetMathUtility(math);
    com::ComPtr<host::IModelDocExtension> extension = document->Extension();
    if (!math || !extension) return;
    com::ComPtr<host::IMathPoint> a = math->CreatePoint(lo.x, lo.y, lo.z);
    com::ComPtr<host::IMathPoint> b = math->CreatePoint(hi.x, hi.y, hi.z);
    extension->ViewZoomToBox(a.Get(), b.Get());
}

}  // namespace KLV
