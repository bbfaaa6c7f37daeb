/*
 * Answers questions about the active document: its tracked meshes, the host's selection, plane and
 * component frames, units and section view. The tree queries share one depth-first walk, which
 * lends each entity its world pose for the length of a callback and stops at the first false; name
 * search, bounds and deselection are callbacks on it. Selection queries go through the selection
 * manager, and selected features are matched to meshes by name. Frames come back as column-major
 * matrices. Some functions also change state: the entities' selection, the renderer's clip planes
 * or the view's zoom.
 */
#include "addin/host_queries.h"

#include <cfloat>
#include <cmath>
#include <set>

#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/host_geometry.h"
#include "addin/macro_feature.h"
#include "platform/win32/dialogs.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace KLV {

namespace {

bool VisitList(const DocumentNode& node, std::list<LMX::LMXEntity*>& list,
               const std::function<bool(LMX::LMXEntity&)>& visit) {
    for (LMX::LMXEntity* entity : list) {
        if (!entity) continue;
        // The pose is saved as stored and put back unchanged, so repeated walks add no rounding
        // drift. It also means that a pose set by `visit` itself does not last.
        const LMX::Vec3 translation = entity->mesh.translation;
        const LMX::Quat rotation = entity->mesh.rotation;
        LMX::Mat4 placed;
        // An entity at x = 1 under a node shifted by 10 is seen by `visit` at x = 11 and stands at
        // 1 again afterwards.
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
        // Tested after the pose is restored, so stopping early leaves no entity in its placed
        // position.
        if (!goOn) return false;
    }
    return true;
}

}  // namespace

bool VisitPlacedEntities(DocumentNode& node, bool secondaryLists, bool skipHidden,
                         const std::function<bool(LMX::LMXEntity&)>& visit) {
    // A hidden node drops its whole subtree but answers true, because false would end the walk for
    // its siblings as well.
    if (skipHidden && !node.visible) return true;
    // When the project has expired, the node's own entities are passed over and its children are
    // still visited.
    if (std::shared_ptr<LMX::LMXProject> project = node.project.lock()) {
        std::list<LMX::LMXEntity*> main;
        for (LMX::LMXEntityBase* e : project->entities) main.push_back(static_cast<LMX::LMXEntity*>(e));
        if (!VisitList(node, main, visit)) return false;
        if (secondaryLists) {
            if (!VisitList(node, project->systemEntities, visit)) return false;
            if (!VisitList(node, project->processEntities, visit)) return false;
        }
    }
    // Placements are not multiplied on the way down, so each node's placement must already be the
    // complete one.
    for (DocumentNode* child : node.children)
        if (!VisitPlacedEntities(*child, secondaryLists, skipHidden, visit)) return false;
    return true;
}

// The answer is the walk's own: false means found, true means that no entity has the name, and
// `out` is then left untouched. With duplicate names the first one visited wins.
bool FindNodeEntityByName(DocumentNode& node, const std::string& name, LMX::LMXEntity** out, bool secondaryLists,
                          bool skipHidden) {
    return VisitPlacedEntities(node, secondaryLists, skipHidden, [&](LMX::LMXEntity& e) {
        if (e.GetName() != name) return true;
        if (out) *out = &e;
        return false;
    });
}

void AccumulateEntityBounds(LMX::Vec3& boxMin, LMX::Vec3& boxMax, const LMX::LMXEntity& entity) {
    // Every corner of the local box: a rotated mesh's two transformed extreme corners need not be
    // its lowest and highest points.
    const LMX::Mat4 model = entity.mesh.GetModelMatrix();
    const LMX::Vec3 lo = entity.mesh.boxMin, hi = entity.mesh.boxMax;
    // The three bits of `corner` choose low or high per axis: corner 5, binary 101, takes hi.x,
    // lo.y and hi.z.
    for (int corner = 0; corner < 8; ++corner) {
        const LMX::Vec3 local{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
        const LMX::Vec3 p = LMX::Mat4TransformPoint(model, local);
        // fmin and fmax return the other operand when one is NaN, so a bad coordinate does not
        // spoil the box. The box only grows, so the caller must start it inverted or with bounds
        // it wants kept.
        boxMin = {std::fmin(boxMin.x, p.x), std::fmin(boxMin.y, p.y), std::fmin(boxMin.z, p.z)};
        boxMax = {std::fmax(boxMax.x, p.x), std::fmax(boxMax.y, p.y), std::fmax(boxMax.z, p.z)};
    }
}

// The result is true even when nothing was visited; a caller that needs to know compares the box
// with its starting values, as ZoomDocumentToMeshes does.
bool AccumulateBounds(DocumentNode& node, LMX::Vec3& boxMin, LMX::Vec3& boxMax, bool secondaryLists, bool skipHidden) {
    VisitPlacedEntities(node, secondaryLists, skipHidden, [&](LMX::LMXEntity& e) {
        AccumulateEntityBounds(boxMin, boxMax, e);
        return true;
    });
    return true;
}

bool DeselectAll(DocumentNode& node, bool secondaryLists, bool skipHidden) {
    VisitPlacedEntities(node, secondaryLists, skipHidden, [](LMX::LMXEntity& e) {
        e.Deselect();
        return true;
    });
    return true;
}

std::string BstrToString(const host::Text& text) { return com::Utf16ToUtf8(text); }

namespace {
// The meshes the last GetSelectedMeshes found; only compared, never dereferenced.
std::set<LMX::LMXEntity*>& PreviousSelection() {
    static std::set<LMX::LMXEntity*> previous;
    return previous;
}
}  // namespace

CSwDocument* GetActiveTrackedDocument() {
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    CKLVEvents* events = Globals().eventSink;
    return (active && events) ? events->Find(active.Get()) : nullptr;
}

LMX::LMXProjectView* GetActiveDocumentViews() {
    CSwDocument* tracked = GetActiveTrackedDocument();
    return tracked ? &tracked->SavedViews() : nullptr;
}

LMX::LMXProjectGeometry* GetActiveDocumentGeometry() {
    CSwDocument* tracked = GetActiveTrackedDocument();
    return tracked ? &tracked->Geometry() : nullptr;
}

bool IsTrackedRoot(const DocumentNode* root) {
    CKLVEvents* events = Globals().eventSink;
    if (!root || !events) return false;
    for (const auto& [doc, tracked] : events->documents)
        if (tracked && tracked->root == root) return true;
    return false;
}

// More than a query: it clears the selected state of entities in the active document's tree,
// selects those matching the host's selection, and redraws the view when the set has changed.
std::vector<LMX::LMXEntity*> GetSelectedMeshes() {
    std::vector<LMX::LMXEntity*> result;
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (!active) return result;
    ComPtr<host::ISelectionMgr> selection = active->SelectionManager();
    if (!selection) return result;
    CKLVEvents* events = Globals().eventSink;
    CSwDocument* tracked = events ? events->Find(active.Get()) : nullptr;
    if (!tracked || !tracked->root) return result;
    DeselectAll(*tracked->root, false, true);

    std::set<LMX::LMXEntity*> found;
    const int count = selection->GetSelectedObjectCount(-1);
    // The host counts selected objects from 1.
    for (int i = 1; i <= count; ++i) {
        CSwDocument* searched = tracked;
        if (ComPtr<host::IComponent> component = selection->GetSelectedObjectsComponent(i, -1)) {
            // In an assembly the feature belongs to the component's own model, so the name is
            // looked up in that document's tree. `events` cannot be null here, since `tracked` was
            // found through it.
            ComPtr<host::IModelDoc> model = component->GetModelDoc();
            if (!model) continue;  // not loaded
            searched = events->Find(model.Get());
        }
        if (!searched || !searched->root) continue;
        ComPtr<com::IDispatch> object = selection->GetSelectedObject(i, -1);
        auto feature = ComPtr<host::IFeature>::QueryFrom(object.Get());
        if (!feature || !IsAddinMacroFeature(feature.Get())) continue;
        LMX::LMXEntity* entity = nullptr;
        // Negated because the search answers false when it has found the name.
        if (!FindNodeEntityByName(*searched->root, BstrToString(feature->Name()), &entity, true, false) && entity) {
            entity->Select();
            // Two instances of one part lead to the same entity, which is listed once, at its
            // first place in the selection.
            if (found.insert(entity).second) result.push_back(entity);
        }
    }
    std::set<LMX::LMXEntity*>& previous = PreviousSelection();
    // Sets are compared, so picking the same meshes in another order causes no redraw, nor does
    // calling again with an unchanged selection.
    if (found != previous) {
        if (ComPtr<host::IModelView> view = active->ActiveView()) view->GraphicsRedraw(0);
        previous = std::move(found);
    }
    return result;
}

LMX::Mat4 GetSelectedComponentTransform() {
    ComPtr<host::ISelectionMgr> selection;
    GetActiveSelectionManager(selection);
    // Anything but exactly one selected object gives the identity, whereas a missing application
    // or document raises from the accessor above.
    if (!selection || selection->GetSelectedObjectCount(-1) != 1) return LMX::Mat4Identity();
    ComPtr<host::IComponent> component = selection->GetSelectedObjectsComponent(1, -1);
    if (!component) return LMX::Mat4Identity();
    ComPtr<host::IMathTransform> transform = component->Transform(true);
    if (!transform) return LMX::Mat4Identity();
    return HostTransformToMatrix(transform.Get());
}

// Metres per unit: a length of 25 in a millimetre document is 25 * 0.001 = 0.025 m. Unknown units
// count as metres.
double UnitScaleOfLengthUnit(int unit) {
    switch (unit) {
    case host::kUnitMillimetre: return 0.001;
    case host::kUnitCentimetre: return 0.01;
    case host::kUnitMetre: return 1.0;
    case host::kUnitInch: return 0.0254;
    case host::kUnitFoot: return 0.3048;
    // Lengths in feet and inches are counted in inches, hence not the foot's factor.
    case host::kUnitFootInch: return 0.0254;
    case host::kUnitAngstrom: return 1e-10;
    case host::kUnitNanometre: return 1e-9;
    case host::kUnitMicron: return 1e-6;
    case host::kUnitMil: return 2.54e-5;
    case host::kUnitMicroInch: return 2.54e-8;
    default: return 1.0;
    }
}

double GetDocumentUnitScale() {
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    return active ? UnitScaleOfLengthUnit(active->GetLengthUnit()) : 1.0;
}

namespace {
LMX::Mat4 FrameOf(LMX::Vec3 x, LMX::Vec3 y, LMX::Vec3 z, LMX::Vec3 origin) {
    LMX::Mat4 m = LMX::Mat4Identity();
    // Each vector fills one column, so the origin lands in elements 12 to 14, while 3, 7 and 11
    // keep the identity's zeros.
    const LMX::Vec3 columns[4] = {x, y, z, origin};
    for (int c = 0; c < 4; ++c) {
        m.m[c * 4 + 0] = columns[c].x;
        m.m[c * 4 + 1] = columns[c].y;
        m.m[c * 4 + 2] = columns[c].z;
    }
    m.m[15] = 1.0f;
    return m;
}
LMX::Vec3 ToVec3(const std::array<double, 3>& a) { return {float(a[0]), float(a[1]), float(a[2])}; }
}  // namespace

LMX::Mat4 GetFacePlaneMatrix(host::IFace* face) {
    if (!face || face->GetTessTriangleCount() <= 0) return LMX::Mat4Identity();
    const std::vector<float> t = face->GetTessTriangles();
    if (t.size() < 9) return LMX::Mat4Identity();
    const LMX::Vec3 p0{t[0], t[1], t[2]}, p1{t[3], t[4], t[5]}, p2{t[6], t[7], t[8]};
    // The first triangle alone defines the frame, so on a curved face this is just that triangle's
    // plane. With p2 at (0,0,0), p1 at (0,1,0) and p0 at (1,0,0), y is (0,1,0), z is (0,0,-1) and
    // x is (-1,0,0).
    const LMX::Vec3 y = LMX::Normalize(p1 - p2);
    const LMX::Vec3 z = LMX::Normalize(LMX::Cross(p1 - p2, p0 - p2));
    const LMX::Vec3 x = LMX::Normalize(LMX::Cross(y, z));
    return FrameOf(x, y, z, p2);
}

LMX::Mat4 GetRefPlaneMatrix(host::IRefPlane* plane) {
    if (!plane) return LMX::Mat4Identity();
    const std::vector<ComPtr<host::IMathPoint>> corners = plane->CornerPoints();
    if (corners.size() < 4) com::ThrowComError(com::E_POINTER, "the reference plane answers no corner points");
    LMX::Vec3 c[4];
    for (int i = 0; i < 4; ++i) {
        if (!corners[size_t(i)]) com::ThrowComError(com::E_POINTER, "a corner point of the reference plane is missing");
        c[i] = ToVec3(corners[size_t(i)]->ArrayData());
    }
    // Corner 0 is the origin, x runs from it to corner 1, and y runs from corner 3 to it. Corners
    // 0 (0,1,0), 1 (2,1,0) and 3 (0,0,0) give x (1,0,0), y (0,1,0) and z (0,0,1). The cross
    // product needs no normalising as long as the edges are perpendicular.
    const LMX::Vec3 x = LMX::Normalize(c[1] - c[0]);
    const LMX::Vec3 y = LMX::Normalize(c[0] - c[3]);
    return FrameOf(x, y, LMX::Cross(x, y), c[0]);
}

LMX::Mat4 GetRefPlaneNormalMatrix(host::IRefPlane* plane) {
    if (!plane) return LMX::Mat4Identity();
    ComPtr<host::IMathPoint> origin = plane->Origin();
    ComPtr<host::IMathVector> normal = plane->Normal();
    if (!origin || !normal) com::ThrowComError(com::E_POINTER, "the reference plane answers no origin or normal");
    LMX::Quat q;
    // The rotation turns +z onto the plane's normal, so x and y follow from that turn and not from
    // the plane's edges, as they do in GetRefPlaneMatrix.
    LMX::QuatFromTwoVectors(q, LMX::Vec3{0, 0, 1}, ToVec3(normal->ArrayData()));
    LMX::Mat3 r;
    LMX::QuatToMat3(r, q);
    return FrameOf({r[0], r[1], r[2]}, {r[3], r[4], r[5]}, {r[6], r[7], r[8]}, ToVec3(origin->ArrayData()));
}

void GetSelectedFace(ComPtr<host::IFace>& out) {
    out = nullptr;
    ComPtr<host::ISelectionMgr> selection;
    GetActiveSelectionManager(selection);
    if (!selection) return;
    const int count = selection->GetSelectedObjectCount(-1);
    for (int i = 1; i <= count; ++i) {
        if (selection->GetSelectedObjectType(i, -1) != host::kSelFaces) continue;
        ComPtr<com::IDispatch> object = selection->GetSelectedObject(i, -1);
        // The first face wins; a failed query leaves `out` null and the search moves on.
        if ((out = ComPtr<host::IFace>::QueryFrom(object.Get()))) return;
    }
}

void GetSelectedRefPlane(ComPtr<host::IRefPlane>& out) {
    out = nullptr;
    ComPtr<host::ISelectionMgr> selection;
    GetActiveSelectionManager(selection);
    if (!selection) return;
    const int count = selection->GetSelectedObjectCount(-1);
    for (int i = 1; i <= count; ++i) {
        ComPtr<com::IDispatch> object = selection->GetSelectedObject(i, -1);
        auto feature = ComPtr<host::IFeature>::QueryFrom(object.Get());
        if (!feature) continue;
        // A plane is selected as a feature, and the plane interface sits on the specific object
        // behind it. Other features fail the query and are passed over.
        ComPtr<com::IDispatch> specific = feature->GetSpecificFeature();
        if ((out = ComPtr<host::IRefPlane>::QueryFrom(specific.Get()))) return;
    }
}

int GetSelectionCount() {
    ComPtr<host::ISelectionMgr> selection;
    GetActiveSelectionManager(selection);
    return selection ? selection->GetSelectedObjectCount(-1) : 0;
}

bool HasVisibleBodies() {
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (!active || active->GetType() != host::kDocPart) return false;
    auto part = ComPtr<host::IPartDoc>::QueryFrom(active.Get());
    if (!part) return false;
    const com::Variant bodies = part->GetBodies(host::kBodyAll, true);
    return bodies.vt != com::VT_EMPTY && bodies.vt != com::VT_NULL;
}

bool HasSectionView() {
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (!active) return false;
    ComPtr<host::IModelViewManager> manager = active->ModelViewManager();
    return manager && manager->GetSectionViewData(u"");
}

bool IsPageOpen() { return Globals().currentPage != nullptr; }

bool PickColor(std::uint32_t& colour) {
    win32::CHOOSECOLORW chooser;
    chooser.rgbResult = colour;
    // The dialog reads and writes these 16 slots, so custom colours last from one call to the
    // next. On cancel `colour` keeps its value.
    chooser.lpCustColors = Globals().customColours.data();
    chooser.Flags = win32::CC_RGBINIT | win32::CC_FULLOPEN;
    if (!win32::ChooseColorW(&chooser)) return false;
    colour = chooser.rgbResult;
    return true;
}

double RoundTo4Decimals(double value) {
    // Tiny values return a plain zero; rounding -0.000003 would give a negative zero. Others go to
    // the nearest 0.0001: 0.12346 becomes 1234.6, then 1235, then 0.1235.
    if (std::fabs(value) < double(1e-5f)) return 0.0;
    return std::round(value * 10000.0) / 10000.0;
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
    // All three planes are switched off first, so when the section view has ended the early return
    // below leaves nothing clipped.
    render.clipPlaneEnabled.assign(3, false);
    if (!data) return;
    for (int i = 0; i < 3; ++i) {
        // The host numbers the planes from 1 and the renderer from 0. A plane that is absent or
        // holds a NaN leaves its slot off.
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
        // The renderer gets the opposite direction to the host's: a normal of (0,0,2) is passed as
        // (0,0,-1). The slot is enabled once the plane has been accepted.
        if (render.SetClipPlane(i, LMX::Vec3{float(p[0]), float(p[1]), float(p[2])}, -unit))
            render.clipPlaneEnabled[size_t(i)] = true;
    }
}

void ZoomDocumentToMeshes(host::IModelDoc* document) {
    CKLVEvents* events = Globals().eventSink;
    CSwDocument* tracked = (events && document) ? events->Find(document) : nullptr;
    if (!tracked || !tracked->root) return;
    const CSwDocument::ClipSphere& sphere = tracked->clipSphere;
    LMX::Vec3 lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // An enabled clip sphere decides the box, whatever the meshes' extent: centre (1,0,0) and
    // radius 2 give (-1,-2,-2) to (3,2,2).
    if (sphere.enabled) {
        const LMX::Vec3 r{sphere.radius, sphere.radius, sphere.radius};
        lo = sphere.center - r;
        hi = sphere.center + r;
    } else {
        AccumulateBounds(*tracked->root, lo, hi, false, true);
        // Untouched starting values mean that no visible mesh added to the box, so the view stays
        // as it is.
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
