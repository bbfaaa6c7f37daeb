/*
 * Runs the page that creates a reference plane in the host from picked points, a picked mesh
 * region, an existing plane with an offset, or typed values. These sources share one preview
 * plane, held in previews and reached through Preview(), and the manual boxes mirror it. View
 * clicks arrive through the click callback, while page events mostly queue their work as tasks. On
 * OK, OnClose records the choice and AfterClose builds the host plane, then queues the clean-up.
 * NumberChanged takes the member offset as the shift already contained in the shown point, so the
 * two have to change together.
 */
#include "pages/plane_page.h"

#include <GL/glew.h>

#include <cmath>
#include <exception>
#include <memory>

#include "addin/doc_view.h"
#include "addin/document.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_geometry.h"
#include "addin/host_queries.h"
#include "addin/notification.h"
#include "addin/settings.h"
#include "analysis/geometry_entity.h"
#include "framework/log.h"
#include "framework/mesh_topology.h"
#include "pages/page_common.h"
#include "pages/page_host.h"
#include "viewer/gpu_pool.h"
#include "viewer/offscreen.h"
#include "viewer/project.h"
#include "viewer/render.h"
#include "viewer/selection.h"

namespace KLV {

using LMX::Vec3;

namespace {

constexpr Vec3 kPreviewColour{0.7f, 0.7f, 0.7f};
constexpr Vec3 kCornerColour{0, 0, 1};
constexpr Vec3 kCornerNormal{0, 1, 0};
// Shader mode for the corner points and the picked region's entity.
constexpr int kOnTopShader = 6;
// Set on primary entities just for the draw that precedes a region pick; their own mode comes back
// afterwards.
constexpr int kRegionDepthShader = 9;
constexpr const char* kPlaneTitle = "Plane Creation";

// Range A (lengths), B (normal components) and C (sizes); s = metres per model unit.
NumberRange RangeA(bool inclusive) {
    // The steps are scaled to the document's unit but the limits are not: with s = 0.001 the first
    // step is 0.05 * 0.001 = 0.00005 metres, which the user sees as 0.05 units.
    const double s = GetDocumentUnitScale();
    return {host::kUnitLength, -99999999.0, 99999999.0, inclusive, {0.05 * s, 0.1 * s, 0.2 * s}};
}
// Components of a unit normal lie between -1 and 1, so neither the limits nor the steps depend on
// the document's unit.
NumberRange RangeB() { return {host::kUnitPlain, -1.0, 1.0, true, {0.05, 0.1, 0.2}}; }
NumberRange RangeC() {
    const double s = GetDocumentUnitScale();
    return {host::kUnitLength, 0.0, 99999999.0, true, {0.05 * s, 0.1 * s, 0.2 * s}};
}

// A number box added to a tab (the page has no group boxes).
com::ComPtr<host::IPMPNumberbox> AddTabNumberBox(CPMPageHandler& page, host::IPMPTab* tab, std::int32_t id,
                                                 const std::u16string& caption, const std::u16string& tooltip,
                                                 const NumberRange& range, double value) {
    // Missing tabs, controls or interfaces throw instead of giving null, so a caller that gets a
    // box back can use it without a test.
    if (!tab) com::ThrowComError(com::E_POINTER, "no tab");
    com::ComPtr<host::IPMPControl> control = tab->AddControl(id, host::kControlNumberbox, caption, 1, 7, tooltip);
    if (!control) com::ThrowComError(com::E_POINTER, "the host gave no control");
    auto box = com::ComPtr<host::IPMPNumberbox>::QueryFrom(control.Get());
    if (!box) com::ThrowComError(com::E_POINTER, "the host's control has no number-box interface");
    // The id is recorded under the box's own pointer, because the box is obtained here by
    // QueryFrom and not through Keep as on the automatic tab.
    page.controlIds[box.Get()] = id;
    page.RememberValueControl(box.Get());
    // The range goes in before the value, so the value meets its own unit and limits.
    box->SetRange(range.unit, range.minimum, range.maximum, range.inclusive, range.steps[0], range.steps[1],
                  range.steps[2]);
    box->SetValue(value);
    return box;
}

com::ComPtr<host::IPMPControl> AddTabControl(host::IPMPTab* tab, std::int32_t id, int type, const std::u16string& caption,
                                             const std::u16string& tooltip = u"") {
    if (!tab) com::ThrowComError(com::E_POINTER, "no tab");
    com::ComPtr<host::IPMPControl> control = tab->AddControl(id, type, caption, 1, 7, tooltip);
    if (!control) com::ThrowComError(com::E_POINTER, "the host gave no control");
    return control;
}

Vec3 ToVec3(const std::array<double, 3>& a) { return {float(a[0]), float(a[1]), float(a[2])}; }

// A frame with finite values and a unit normal (corners that coincide give zero axes).
bool UsableFrame(const LMX::Mat4& m) {
    // One NaN or infinite element rejects the frame before the length test below.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i])) return false;
    // Elements 8 to 10 are the third column, the normal. A zero normal gives |0 - 1| = 1 and
    // fails; a length of 1.0005 gives 0.0005 and passes the 0.001 tolerance.
    return std::fabs(LMX::Length(Vec3{m[8], m[9], m[10]}) - 1.0f) < 1e-3f;
}

// A reference plane's frame (axes as columns, its first corner as origin) in the placement of the
// selected component, so that it lies where the plane's corners are shown. A plane whose corners
// span nothing (no displayed size) gives the frame of its origin and normal instead.
LMX::Mat4 PlacedRefPlaneFrame(host::IRefPlane* plane) {
    LMX::Mat4 frame;
    LMX::Mat4Multiply(GetSelectedComponentTransform(), frame, GetRefPlaneMatrix(plane));
    // The same placement is applied to the fallback, so both kinds of frame are in the coordinates
    // of the displayed corners.
    if (!UsableFrame(frame)) LMX::Mat4Multiply(GetSelectedComponentTransform(), frame, GetRefPlaneNormalMatrix(plane));
    return frame;
}

// The diagonal of the active document's meshes (1 without any): the size a plane is shown with
// when it has none of its own.
float MeshesDiagonal() {
    CSwDocument* tracked = GetActiveTrackedDocument();
    // The bounds start as NaN: with no tracked document they stay so, the length is NaN too, and
    // UsablePlaneSize turns it into 1.
    LMX::Vec3 lo{NAN, NAN, NAN}, hi{NAN, NAN, NAN};
    if (tracked && tracked->root) AccumulateBounds(*tracked->root, lo, hi, false, true);
    return UsablePlaneSize(LMX::Length(hi - lo), 1.0f);
}

void SetPreview(LMX::LMXGeometryEntity& preview, Vec3 centre, Vec3 normal, float size) {
    preview.SetPlane("plane", LMX::GeometryPlane{centre, normal}, size, kPreviewColour);
}

}  // namespace

// The points form an equilateral triangle around c with circumradius t / 2, since 0.25 is cos 60 /
// 2 and 0.433 is about sin 60 / 2. With c at the origin and t = 2 they are (-0.5, -0.866), (1, 0)
// and (-0.5, 0.866) along x and y. The result spans the plane as long as t is not zero and x and y
// are not parallel.
std::array<Vec3, 3> PlanePreviewPoints(Vec3 c, Vec3 x, Vec3 y, float t) {
    return {c - x * (0.25f * t) - y * (0.433f * t), c + x * (0.5f * t), c - x * (0.25f * t) + y * (0.433f * t)};
}

// Takes the first finite, positive value of size, fallback and 1, so the result can always serve
// as a size: (0, 3) gives 3 and (NaN, 0) gives 1.
float UsablePlaneSize(float size, float fallback) {
    if (std::isfinite(size) && size > 0) return size;
    return std::isfinite(fallback) && fallback > 0 ? fallback : 1.0f;
}

// ---- document-tree walks ----

void ShowWireframeAsMesh(DocumentNode& node, std::unordered_set<LMX::LMXEntity*>& switched) {
    // The insert comes last in the condition, so the set collects just the entities that were
    // wireframe, the ones CleanUp has to switch back. An entity already in the set is not switched
    // a second time.
    VisitPlacedEntities(node, false, true, [&](LMX::LMXEntity& e) {
        if (e.gpu[LMX::eSlotMesh] && e.gpu[LMX::eSlotMesh]->drawMode == LMX::eDrawWireframe && switched.insert(&e).second)
            e.SetDrawMode(LMX::eDrawTriangles);
        return true;
    });
}

void ClearVertexSelections(DocumentNode& node) {
    VisitPlacedEntities(node, false, true, [](LMX::LMXEntity& e) {
        if (!e.mesh.selection.empty()) e.ClearSelection();
        return true;
    });
}

// Draws the primary entities with the region depth shader, inside the BeginDraw and EndDraw of
// OnViewClick.
void DrawPrimaryEntitiesForRegionPick(DocumentNode& node) {
    LMX::LMXRender& render = LMX::LMXRender::Instance();
    VisitPlacedEntities(node, false, true, [&](LMX::LMXEntity& e) {
        if (e.type != LMX::ePrimary) return true;
        const int mode = e.shaderMode;
        e.SetShaderMode(kRegionDepthShader);
        try {
            render.DrawEntity(&e);
        } catch (...) {
            // The entity's own mode is put back before the exception travels on; otherwise it
            // would keep the depth shader in later frames.
            e.SetShaderMode(mode);
            throw;
        }
        e.SetShaderMode(mode);
        return true;
    });
}

// ---- the handler ----

PMPPlaneHandler::PMPPlaneHandler() = default;
PMPPlaneHandler::~PMPPlaneHandler() = default;

// The selection is compared with the tool enumerators; -1 stands for a combo box that does not
// exist yet.
std::int32_t PMPPlaneHandler::CurrentTool() const { return toolCombo ? SelectionOf(toolCombo.Get()) : -1; }

double PMPPlaneHandler::OffsetBoxValue() const {
    // Before the box is built the last known offset stands in for it. A non-finite value counts as
    // 0, so it cannot reach the preview's centre or the host.
    const double v = offsetBox ? ValueOf(offsetBox.Get()) : offset;
    return std::isfinite(v) ? v : 0.0;
}

// Gives the live preview or null. The cached pointer is dropped once previews no longer holds it,
// so callers go through this method before they use previewPlane; some call it for that effect
// alone, just ahead of a fit.
LMX::LMXGeometryEntity* PMPPlaneHandler::Preview() {
    previews.Prune();
    if (previewPlane && !previews.Holds(previewPlane)) previewPlane = nullptr;
    return previewPlane;
}

void PMPPlaneHandler::RemovePreview() {
    previews.Clear();
    previewPlane = nullptr;
}

// Moves the centre from where it stands now, so it belongs after a fresh fit and must run once per
// fit. With the normal along z, a centre at z = 1 and an offset of 0.5, one call gives 1.5 and a
// second would give 2.
void PMPPlaneHandler::ApplyOffsetToPreview() {
    LMX::LMXGeometryEntity* p = Preview();
    if (!p) return;
    offset = OffsetBoxValue();
    p->center = p->center + p->normal * float(offset);
    p->UpdateDisplayMesh();
}

// The project may have been closed or the entity removed elsewhere. The stored pointer is
// therefore just compared with the project's entities, not dereferenced, and is set to null when
// no match is found.
LMX::LMXEntity* PMPPlaneHandler::Region() {
    std::shared_ptr<LMX::LMXProject> project = regionProject.lock();
    if (!regionEntity || !project) return regionEntity = nullptr;
    for (LMX::LMXEntity* e : project->processEntities)
        if (e == regionEntity) return regionEntity;
    return regionEntity = nullptr;
}

void PMPPlaneHandler::RemoveRegion() {
    if (LMX::LMXEntity* r = Region())
        if (std::shared_ptr<LMX::LMXProject> project = regionProject.lock()) project->RemoveEntity(r);
    // Both references are reset even when the region had already gone, so the next pick starts
    // with a new entity.
    regionEntity = nullptr;
    regionProject.reset();
}

void PMPPlaneHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    // The ids are keyed by control pointers, so entries from an earlier build must not remain.
    controlIds.clear();
    if (!page) com::ThrowComError(com::E_POINTER, "no page to build");
    automaticTab = page->AddTab(kAutomaticTab, u"Automatic", u"", 0);
    manualTab = page->AddTab(kManualTab, u"Manual", u"", 0);
    if (!automaticTab || !manualTab) com::ThrowComError(com::E_POINTER, "the host gave no tab");
    host::IPMPTab* a = automaticTab.Get();
    host::IPMPTab* m = manualTab.Get();

    AddTabControl(a, 0, host::kControlLabel, u"Creation Tool");
    toolCombo = Keep<host::IPMPCombobox>(AddTabControl(a, 0, host::kControlCombobox, u"").Get(), 0);
    // The selection index is used as the tool enumerator, so the order of toolTexts has to follow
    // the order of the enumerators.
    toolCombo->AddItems({toolTexts.begin(), toolTexts.end()});
    fixedPlaneCheck = Keep<host::IPMPCheckbox>(
        AddTabControl(a, 0, host::kControlCheckbox, u"Create Fixed Plane",
                      u"If disabled, plane uses 3 sketch points as reference; if enabled, plane is fixed in place.")
            .Get(),
        0);
    // The check box starts from the stored setting, which OnClose writes back.
    fixedPlaneCheck->SetChecked(KLVSettings::Instance().createFixedPlane);
    undoControl = AddTabControl(a, kUndoLast, host::kControlButton, u"Undo Last");
    undoButton = Keep<host::IPMPButton>(undoControl.Get(), kUndoLast);
    // Nothing has been picked while the page is being built; UpdateButtonStates enables the two
    // buttons later.
    undoControl->SetEnabled(false);
    clearControl = AddTabControl(a, kClearAll, host::kControlButton, u"Clear All");
    clearButton = Keep<host::IPMPButton>(clearControl.Get(), kClearAll);
    clearControl->SetEnabled(false);
    AddTabControl(a, 0, host::kControlLabel, u"Offset:");
    {
        com::ComPtr<host::IPMPControl> control = AddTabControl(a, kOffsetBox, host::kControlNumberbox, u"0");
        control->SetStyle(32);
        offsetBox = Keep<host::IPMPNumberbox>(control.Get(), kOffsetBox);
        const NumberRange r = RangeA(true);
        offsetBox->SetRange(r.unit, r.minimum, r.maximum, r.inclusive, r.steps[0], r.steps[1], r.steps[2]);
        offsetBox->SetValue(offset);
    }

    AddTabControl(m, 0, host::kControlLabel, u"Point:");
    const char16_t* axes[3] = {u"X", u"Y", u"Z"};
    for (int i = 0; i < 3; ++i) pointBoxes[size_t(i)] = AddTabNumberBox(*this, m, kPointX + i, u"0", axes[i], RangeA(false), 0);
    AddTabControl(m, 0, host::kControlLabel, u"Normal:");
    for (int i = 0; i < 3; ++i)
        normalBoxes[size_t(i)] = AddTabNumberBox(*this, m, kNormalX + i, i == 2 ? u"1" : u"0", axes[i], RangeB(), i == 2 ? 1 : 0);
    AddTabControl(m, 0, host::kControlLabel, u"Size:");
    // With the size at 0, NumberChanged makes no preview; one appears once a size is entered here
    // or comes from the other tab.
    sizeBox = AddTabNumberBox(*this, m, kSizeBox, u"0", u"", RangeC(), 0);
}

// Setup changes draw modes and adds display entities, so it is queued as a task and not run during
// the host's call.
void PMPPlaneHandler::QueueSetupTask() {
    QueueTask([this] { Setup(); });
}

// Prepares the view and, when a reference plane is selected, starts the page on it. Wireframe
// meshes are shown filled first, whether or not a plane is selected.
void PMPPlaneHandler::Setup() {
    CSwDocument* tracked = GetActiveTrackedDocument();
    if (!tracked || !tracked->root) return;
    ShowWireframeAsMesh(*tracked->root, switchedEntities);
    com::ComPtr<host::IRefPlane> plane;
    GetSelectedRefPlane(plane);
    if (!plane) {
        planeFrame = LMX::Mat4Identity();
        return;
    }
    InitFromRefPlane(plane.Get());
    // The page may already be active (its host activates it before this frame): show the tool.
    if (toolCombo) {
        toolCombo->SetCurrentSelection(eFromExistingPlane);
        RefreshManualBoxes();
    }
}

// Shows one corner of the reference plane. The point joins pickedPoints, so it counts as a pick
// for the buttons and for the fit.
void PMPPlaneHandler::AddCornerPoint(Vec3 position) {
    LMX::LMXGeometryEntity* point = pickedPoints.Add(LMX::eGeometryPoint);
    if (!point) return;
    point->SetPoint("point", position, kCornerNormal, kPickedPointSize, kCornerColour);
    if (point->display) {
        point->display->onTop = true;
        point->display->SetShaderMode(kOnTopShader);
    }
    point->UpdateDisplayMesh();
}

// Starts afresh from the plane's corners: it replaces the picked points and places the preview at
// the plane plus the current offset. Callers that change the offset must store it before the call.
void PMPPlaneHandler::InitFromRefPlane(host::IRefPlane* plane) {
    if (!plane) return;
    const LMX::Mat4 placement = GetSelectedComponentTransform();
    refPlane = com::ComPtr<host::IRefPlane>(plane);
    // The plane and its frame are kept even if the corners below give no preview, so the
    // existing-plane tool can still respond to clicks.
    planeFrame = PlacedRefPlaneFrame(plane);
    pickedPoints.Clear();
    for (const com::ComPtr<host::IMathPoint>& corner : plane->CornerPoints()) {
        if (!corner) continue;
        const Vec3 p = LMX::Mat4TransformPoint(placement, ToVec3(corner->ArrayData()));
        if (IsFinite(p)) AddCornerPoint(p);
    }
    // The diagonal below uses the third corner and the fit expects a full outline; skipped
    // corners, null or non-finite, can leave fewer than four.
    if (pickedPoints.Count() < 4) return;
    const Vec3 normal = LMX::Normalize(Vec3{planeFrame[8], planeFrame[9], planeFrame[10]});
    if (!IsFinite(normal)) return;
    Preview();
    std::vector<LMX::LMXGeometryEntity*> corners = pickedPoints.Entities();
    // The fit may set previewPlane to a new entity, so it is adopted right afterwards; Preview()
    // would otherwise drop a pointer that previews does not hold.
    FitPlaneToPickedPoints(corners, previewPlane);
    previews.Adopt(previewPlane);
    // The copy lies on the reference plane (the corners' centre), faces the way it does and is as
    // large as its corners span. Corners that span nothing (a plane shown without a size) fit no
    // plane: the copy is then made from the plane's frame, as large as the meshes.
    const std::vector<Vec3> centres = pickedPoints.Centres();
    Vec3 centre{0, 0, 0};
    // The mean of the corners. For (0, 0), (2, 0), (2, 1) and (0, 1) it is (1, 0.5).
    for (const Vec3& c : centres) centre = centre + c / float(centres.size());
    // Corners 0 and 2 are opposite when the corners run round the outline; in a 2 by 1 rectangle
    // this gives the square root of 5, about 2.236.
    const float diagonal = LMX::Length(centres[2] - centres[0]);
    LMX::LMXGeometryEntity* preview = Preview();
    if (!preview) preview = previewPlane = previews.Add(LMX::eGeometryPlane);
    if (!preview) return;
    // The order of preference is the fitted radius, the corners' diagonal, the meshes' diagonal,
    // then 1. A radius and a diagonal of 0 with meshes 3 across give 3.
    const float size = UsablePlaneSize(preview->radius, UsablePlaneSize(diagonal, MeshesDiagonal()));
    // The offset is measured from the corners' centre and not from the preview's present position,
    // so repeated calls do not add up.
    SetPreview(*preview, centre + normal * float(offset), normal, size);
}

HRESULT PMPPlaneHandler::InstallClickCallback() {
    return PageCall("PMPPlaneHandler::InstallClickCallback", [&] {
        InstallPickCallback();
        // This covers the case where Setup has run before the page became active; when it runs
        // later, refPlane is still null here and Setup selects the tool itself.
        if (refPlane && toolCombo) {
            toolCombo->SetCurrentSelection(eFromExistingPlane);
            RefreshManualBoxes();
        }
        return com::S_OK;
    });
}

void PMPPlaneHandler::InstallPickCallback() {
    // The callback holds the handler until AfterClose (or disconnect) clears it.
    SetClickCallback([this] { OnViewClick(); });
}

// Handles one mouse event according to the tool chosen. Each tool may renew the preview and sets
// fitted when it does; the manual boxes and buttons are refreshed at the end.
void PMPPlaneHandler::OnViewClick() {
    KLVGlobals& g = Globals();
    const int code = g.pendingButton;
    const std::int32_t tool = CurrentTool();
    bool fitted = false;

    if (tool == ePickPoints && code == eLeftDown) {
        SetOverlayCallback(nullptr);
        Preview();
        std::vector<LMX::LMXGeometryEntity*> list = pickedPoints.Entities();
        const size_t before = list.size();
        PickPlanePoint(list, previewPlane);
        // PickPlanePoint works on a plain list, so a point it adds becomes the page's own through
        // Adopt.
        for (LMX::LMXGeometryEntity* e : list) pickedPoints.Adopt(e);
        previews.Adopt(previewPlane);
        // The offset moves a new fit only: a click that adds no point leaves the preview alone.
        if (list.size() > before && list.size() >= 3 && Preview()) {
            fitted = true;
            ApplyOffsetToPreview();
        }
    }

    CSwDocument* tracked = GetActiveTrackedDocument();
    if (!tracked || !tracked->root) return;
    DocumentNode& root = *tracked->root;

    if (tool == eRegion) {
        if (code == eLeftDown) {
            // A new drag discards the old preview but keeps the region, whose points the coming
            // pick can build on.
            RemovePreview();
            StartRegionDrag(*this);
        } else if (code == eRightDown) {
            // Other even codes can end the drag. EndRegionDrag is called last in the condition, so
            // it is not reached for odd codes or for eButtonNone.
            CancelRegionDrag(*this);
        } else if (code % 2 == 0 && code != eButtonNone && EndRegionDrag(*this)) {
            // However the pick ends, the drag is over afterwards.
            struct EndDrag {
                ~EndDrag() { LMX::ResetSelectionDrag(); }
            } end;
            const HeldKeys keys = ReadHeldKeys();
            LMX::LMXRender& render = LMX::LMXRender::Instance();
            render.BeginDraw();
            if (render.clearBackground) render.ClearBuffers(render.backgroundColor);
            // Depth left by the normal drawing is cleared, so the pass that follows fills the
            // buffer from the primary meshes alone.
            glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            DrawPrimaryEntitiesForRegionPick(root);
            render.EndDraw();

            LMX::LMXEntity* region = Region();
            std::vector<Vec3> points;
            // The pick works on a copy that starts with the earlier points. If it returns false,
            // the region's own vertices are untouched.
            if (region) points = region->mesh.vertices;
            if (LMX::PickPointsInRegion(points, {g.mouseX, g.mouseY}, keys.shift, keys.alt)) {
                // The region's entity is made on the first successful pick and reused after that;
                // regionProject lets Region() check later that it still exists.
                if (!region && tracked->mainProject) {
                    region = regionEntity = tracked->mainProject->AddEntity(LMX::eProcessList, nullptr);
                    regionProject = tracked->mainProject;
                    region->SetShaderMode(kOnTopShader);
                }
                if (region) {
                    region->mesh.vertices = std::move(points);
                    // These arrays described the previous vertices and would no longer match the
                    // new ones by index.
                    region->mesh.normals.clear();
                    region->mesh.colours.clear();
                    region->mesh.texcoords.clear();
                    region->mesh.UpdateBoundingBox();
                    // Uploaded first: an upload with a new vertex count drops the selection.
                    region->UploadMesh(region->mesh);
                    // The complement of an empty set is every index, so the whole region is shown
                    // selected: three vertices give 0, 1 and 2.
                    region->mesh.selection = LMX::ComplementIndices({}, region->mesh.vertices.size());
                    region->UpdateSelectionBuffer();
                    // The old preview goes first, so the fit starts from nothing and the offset is
                    // applied once to a new centre.
                    RemovePreview();
                    FitPlaneToRegion(previewPlane, region->mesh);
                    previews.Adopt(previewPlane);
                    if (Preview()) {
                        fitted = true;
                        ApplyOffsetToPreview();
                    }
                }
            }
            // The depth of the pick pass is discarded and the document's meshes are drawn again
            // over it.
            glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            DrawDocumentMeshes(tracked);
            // A pick can leave the region without vertices, and so can a change of tool; the empty
            // entity is then removed from its project.
            if (LMX::LMXEntity* r = Region(); r && r->mesh.vertices.empty()) RemoveRegion();
        }
    } else if (tool == eFromExistingPlane && refPlane) {
        SetOverlayCallback(nullptr);
        if (code == eLeftDown) {
            pickedPoints.Clear();
            if (const std::optional<Vec3> picked = PickPointAtMouse(root)) {
                const Vec3 p = *picked;
                planeFrame = PlacedRefPlaneFrame(refPlane.Get());
                LMX::Mat4 toPlane;
                LMX::Mat4Inverse(planeFrame, toPlane);
                const float x = p.x, y = p.y, z = p.z;
                // Just the third and fourth rows of the transform are needed: z in the plane's
                // frame is the signed distance along its normal. For a plane at z = 2 facing +z,
                // toPlane[14] is -2, so a pick at (5, 1, 3.5) gives 3.5 - 2 = 1.5 with qw = 1.
                const float qz = toPlane[2] * x + toPlane[6] * y + toPlane[10] * z + toPlane[14];
                const float qw = toPlane[3] * x + toPlane[7] * y + toPlane[11] * z + toPlane[15];
                const double d = double(qz / qw);
                // A frame without an inverse or a zero qw gives no finite distance; the box, the
                // offset and the preview then stay as they were.
                if (std::isfinite(d)) {
                    if (offsetBox) offsetBox->SetValue(RoundTo4Decimals(d));
                    // Stored before the next call, which places the preview from this member and
                    // not from the box.
                    offset = d;
                    InitFromRefPlane(refPlane.Get());
                    // Added after InitFromRefPlane, because that call clears pickedPoints and the
                    // clicked point would be lost.
                    if (LMX::LMXGeometryEntity* point = pickedPoints.Add(LMX::eGeometryPoint))
                        point->SetPoint("point", p, kCornerNormal, kPickedPointSize, kCornerColour);
                    fitted = true;
                }
            }
        }
    }

    if (fitted && Preview()) RefreshManualBoxes();
    UpdateButtonStates();
}

// Copies the preview's centre, normal and size into the boxes. Without a preview they keep their
// last values.
void PMPPlaneHandler::RefreshManualBoxes() {
    LMX::LMXGeometryEntity* p = Preview();
    if (!p) return;
    const float point[3] = {p->center.x, p->center.y, p->center.z};
    const float normal[3] = {p->normal.x, p->normal.y, p->normal.z};
    for (size_t i = 0; i < 3; ++i) {
        if (pointBoxes[i]) pointBoxes[i]->SetValue(RoundTo4Decimals(point[i]));
        if (normalBoxes[i]) normalBoxes[i]->SetValue(RoundTo4Decimals(normal[i]));
    }
    if (sizeBox) sizeBox->SetValue(RoundTo4Decimals(p->radius));
}

void PMPPlaneHandler::UpdateButtonStates() {
    const bool picks = pickedPoints.Count() > 0;
    LMX::LMXEntity* region = Region();
    if (undoControl) undoControl->SetEnabled(picks);
    // A region that exists but has no vertices leaves nothing to clear, so it does not enable the
    // button.
    if (clearControl) clearControl->SetEnabled(picks || (region && !region->mesh.vertices.empty()));
}

HRESULT PMPPlaneHandler::OnButtonPress(std::int32_t id) {
    return PageCall("PMPPlaneHandler::OnButtonPress", [&] {
        if (id == kClearAll) {
            // The entities are changed in a task; the button update after the branches still sees
            // the old state, so the task repeats it at its end.
            QueueTask([this] {
                pickedPoints.Clear();
                RemovePreview();
                RemoveRegion();
                UpdateButtonStates();
            });
        } else if (id == kUndoLast) {
            if (pickedPoints.Count() > 0)
                QueueTask([this] {
                    pickedPoints.RemoveLast();
                    // After undoing one of three points two remain and the fit is called again;
                    // after undoing one of two the preview is removed.
                    if (pickedPoints.Count() >= 2) {
                        Preview();
                        std::vector<LMX::LMXGeometryEntity*> list = pickedPoints.Entities();
                        FitPlaneToPickedPoints(list, previewPlane);
                        previews.Adopt(previewPlane);
                        RefreshManualBoxes();
                    } else {
                        RemovePreview();
                    }
                    UpdateButtonStates();
                });
        } else {
            // Ids of other buttons leave here, before the button update and the redraw.
            return com::E_NOTIMPL;
        }
        UpdateButtonStates();
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT PMPPlaneHandler::OnComboboxSelectionChanged(std::int32_t, std::int32_t) {
    return PageCall("PMPPlaneHandler::OnComboboxSelectionChanged", [&] {
        // A change of tool discards what the previous tool picked, including the preview.
        QueueTask([this] {
            SetOverlayCallback(nullptr);
            pickedPoints.Clear();
            if (LMX::LMXEntity* region = Region()) {
                // The region is emptied and uploaded but its entity stays, so the next region pick
                // can fill it again.
                region->Clear();
                region->mesh.UpdateBoundingBox();
                region->UploadMesh(region->mesh);
            }
            RemovePreview();
            UpdateButtonStates();
        });
        return com::S_OK;
    });
}

// The automatic tab listens to view clicks; the manual tab removes the callback, so a click in the
// view cannot replace typed values.
HRESULT PMPPlaneHandler::OnTabClicked(std::int32_t id, std::int16_t* allow) {
    return PageCall("PMPPlaneHandler::OnTabClicked", [&] {
        LMX::LogInfo("PMPPlaneHandler::OnTabClicked: " + std::to_string(id));
        if (id == kAutomaticTab)
            InstallPickCallback();
        else if (id == kManualTab)
            Globals().ClickCallback = nullptr;
        // -1 is the true value of a COM Boolean (VARIANT_TRUE, with every bit set).
        if (allow) *allow = -1;
        return com::S_OK;
    });
}

// Ignores which box changed and rebuilds the plane from all of them, so edits of the point,
// normal, size and offset share one path.
HRESULT PMPPlaneHandler::NumberChanged(std::int32_t, double) {
    return PageCall("PMPPlaneHandler::NumberChanged", [&] {
        auto value = [this](const com::ComPtr<host::IPMPNumberbox>& box) {
            const double v = box ? ValueOf(box.Get()) : 0.0;
            return std::isfinite(v) ? v : 0.0;
        };
        const Vec3 p{float(value(pointBoxes[0])), float(value(pointBoxes[1])), float(value(pointBoxes[2]))};
        const Vec3 n{float(value(normalBoxes[0])), float(value(normalBoxes[1])), float(value(normalBoxes[2]))};
        const float t = float(value(sizeBox));
        // A zero normal has no direction and a zero size shows nothing, so a half-entered plane
        // leaves the preview alone.
        if ((n.x == 0 && n.y == 0 && n.z == 0) || t == 0) return com::S_OK;
        const Vec3 m = n / LMX::Length(n);
        // The point boxes show the centre with the old offset in it, so that is taken out before
        // the member is overwritten. With the normal along z, a point at z = 1.5, an old offset of
        // 0.5 and a new one of 2, p1 is at 1 and p2 at 3. When another box changed, both offsets
        // are equal and the point stays put.
        const Vec3 p1 = p - m * float(offset);
        offset = OffsetBoxValue();
        const Vec3 p2 = p1 + m * float(offset);
        if (!IsFinite(m) || !IsFinite(p2)) return com::S_OK;
        // Queued ahead of the task that shapes the preview, which needs it to exist.
        QueueTask([this] {
            if (!Preview()) previewPlane = previews.Add(LMX::eGeometryPlane);
        });
        // The values are captured by copy, so the task uses what the boxes held at this call. The
        // refresh writes the shifted point and the unit normal back, which the next call's
        // subtraction relies on.
        QueueTask([this, p2, m, t] {
            if (LMX::LMXGeometryEntity* preview = Preview()) {
                SetPreview(*preview, p2, m, t);
                RefreshManualBoxes();
            }
        });
        return com::S_OK;
    });
}

HRESULT PMPPlaneHandler::OnClose(std::int32_t reason) {
    return PageCall("PMPPlaneHandler::OnClose", [&] {
        // Just the decision is recorded here; AfterClose makes the plane.
        accepted = reason == host::kPageCloseOkay;
        if (fixedPlaneCheck) KLVSettings::Instance().createFixedPlane = CheckedOf(fixedPlaneCheck.Get());
        // CreateReferencePlane takes the offset path whenever refPlane is set, so a plane selected
        // before the user switched tools must be dropped.
        if (CurrentTool() != eFromExistingPlane) refPlane = nullptr;
        return com::S_OK;
    });
}

HRESULT PMPPlaneHandler::AfterClose() {
    return AfterCloseCall("PMPPlaneHandler::AfterClose", [&] {
        // Clearing the click callback and ClosePageOf can both release a reference to this
        // handler, so one is held until the call ends.
        com::ComPtr<PMPPlaneHandler> keep(this);
        KLVGlobals& g = Globals();
        g.ClickCallback = nullptr;
        CancelRegionDrag(*this);
        SetOverlayCallback(nullptr);
        // However the creation ends, the page's scratch goes and the page host lets the page go.
        HRESULT result = com::S_OK;
        std::exception_ptr failure;
        if (accepted) {
            // The plane is made from the preview as the work queued before OK leaves it.
            const auto made = std::make_shared<HRESULT>(com::S_OK);
            try {
                AfterQueuedWork([this, made] { *made = CreateReferencePlane(); });
            } catch (...) {
                // The failure is kept and rethrown at the end, so the clean-up is still queued and
                // the page host still lets the page go.
                failure = std::current_exception();
            }
            result = *made;
        }
        // Queued after the creation, which needs the preview that CleanUp removes.
        QueueTask([this] { CleanUp(); });
        if (CUserPropertyManagerPage* pages = g.pageHost) pages->ClosePageOf(this);
        if (failure) std::rethrow_exception(failure);
        return result;
    });
}

void PMPPlaneHandler::CleanUp() {
    // The vertex selections are cleared in the active document's whole tree, not just on entities
    // this page touched.
    if (CSwDocument* tracked = GetActiveTrackedDocument())
        if (tracked->root) ClearVertexSelections(*tracked->root);
    RemoveRegion();
    if (LMX::LMXGeometryEntity* preview = Preview()) {
        preview->draw = false;
        if (preview->display) preview->display->draw = false;
    }
    RemovePreview();
    pickedPoints.Clear();
    // Meshes the page drew filled go back to wireframe, unless they have gone meanwhile.
    for (LMX::LMXEntity* e : switchedEntities)
        if (IsLiveEntity(e)) e->SetDrawMode(LMX::eDrawWireframe);
    switchedEntities.clear();
}

HRESULT PMPPlaneHandler::OpenHelp(std::int16_t* result) {
    return PageCall("PMPPlaneHandler::OpenHelp", [&] { return OpenHelpAt("#heading=h.74uqzin3dyzd", result); });
}

// ---- the host reference plane ----

HRESULT PMPPlaneHandler::CreateReferencePlane() {
    com::ComPtr<host::IModelDoc> doc;
    GetActiveDocument(doc);
    if (!doc) {
        LMX::LogInfo("Could not get swModel in PMPPlaneHandler::OnClose.");
        return com::E_FAIL;
    }
    // The change bracket closes and the selection is cleared on every way out.
    doc->BeginChange();
    // The destructor also runs while an exception unwinds, and an exception leaving it would end
    // the program, so host errors are swallowed here. The raw pointer stays valid because doc is
    // declared earlier and is released later.
    struct Bracket {
        host::IModelDoc* doc;
        ~Bracket() {
            try {
                doc->EndChange();
                doc->ClearSelection(false);
            } catch (...) {
            }
        }
    } bracket{doc.Get()};

    LMX::LMXGeometryEntity* preview = Preview();
    if (!preview) return com::S_OK;
    LMX::LogInfo("Creating reference plane in SW");
    com::ComPtr<host::IModelDocExtension> extension = doc->Extension();
    if (!extension) {
        LMX::LogInfo("Could not get swExt in PMPPlaneHandler::OnClose.");
        return com::E_FAIL;
    }
    com::ComPtr<host::IFeatureManager> features = doc->FeatureManager();
    if (!features) {
        LMX::LogInfo("Could not get swFeatMgr in PMPPlaneHandler::OnClose.");
        return com::E_FAIL;
    }
    com::ComPtr<host::ISketchManager> sketches = doc->SketchManager();
    if (!sketches) {
        LMX::LogInfo("Could not get swSkMgr in PMPPlaneHandler::OnClose.");
        return com::E_FAIL;
    }
    // Reports a failure to both the log and the user; the branches that call it return S_OK or
    // S_FALSE themselves.
    auto failed = [](const std::string& text) {
        LMX::LogInfo(text);
        Notify(kPlaneTitle, text, kSeverityError, false);
    };

    if (refPlane) {
        const std::vector<com::ComPtr<host::IMathPoint>> corners = refPlane->CornerPoints();
        const std::array<double, 3> c0 =
            !corners.empty() && corners.front() ? corners.front()->ArrayData() : std::array<double, 3>{0, 0, 0};
        doc->ClearSelection(false);
        if (!extension->SelectByID(u"", u"PLANE", c0[0], c0[1], c0[2], true, 0, nullptr, 0))
            Notify("Create Offset Plane",
                   "The existing plane must be unsuppressed and visible in order to create an offset plane from it.",
                   kSeverityError, false);
        // Read again from the box, so the host's plane gets the offset shown on the page.
        offset = OffsetBoxValue();
        // The distance is passed without its sign, so the extra bit carries the direction: -0.02
        // gives 264 with 0.02, while 0.02 gives 8 with 0.02.
        const int constraint = offset < 0 ? 8 | 256 : 8;
        com::ComPtr<host::IFeature> made = features->InsertRefPlane(constraint, std::fabs(offset), 0, 0.0, 0, 0.0);
        if (made)
            LMX::LogInfo("Reference plane created from existing plane.");
        else
            failed("Failed to create reference plane from existing plane.");
        return com::S_OK;
    }

    auto* plane = dynamic_cast<LMX::LMXPlaneGeometryEntity*>(preview);
    if (!plane) return com::E_NOTIMPL;
    // Elements 0 to 2 and 3 to 5 are the preview's two in-plane axes, from which the three points
    // are laid out.
    const LMX::Mat3& r = plane->rotation;
    const Vec3 x{r.m[0], r.m[1], r.m[2]}, y{r.m[3], r.m[4], r.m[5]};
    // A preview without a size still defines its plane: three distinct points need some spread.
    const std::array<Vec3, 3> p = PlanePreviewPoints(plane->center, x, y, UsablePlaneSize(plane->radius, 1.0f));
    auto xyz = [](Vec3 v) { return std::array<double, 3>{v.x, v.y, v.z}; };

    if (KLVSettings::Instance().createFixedPlane) {
        if (doc->CreatePlaneFixed(xyz(p[0]), xyz(p[1]), xyz(p[2]), false))
            LMX::LogInfo("Fixed plane created.");
        else
            failed("Failed to create fixed plane from preview plane.");
        return com::S_OK;
    }

    const bool opened = com::Succeeded(sketches->Insert3DSketch(true));
    for (const Vec3& point : p) {
        if (!sketches->CreatePoint(point.x, point.y, point.z)) {
            // The sketch opened above is closed before leaving, so the document does not stay in
            // sketch editing after a failed point.
            if (opened) sketches->Insert3DSketch(false);
            failed("Failed to create reference plane from preview plane.");
            return com::S_FALSE;
        }
    }
    sketches->Insert3DSketch(false);
    // The selection has to hold just the three points when InsertRefPlane runs, since it takes its
    // references from there.
    doc->ClearSelection(false);
    // The points are found by position, which is why they must lie apart; true adds each to the
    // selection, and i tells the three references apart.
    for (int i = 0; i < 3; ++i)
        extension->SelectByID(u"", u"EXTSKETCHPOINT", p[size_t(i)].x, p[size_t(i)].y, p[size_t(i)].z, true, i, nullptr, 0);
    // One constraint and value pair for each of the three selected points.
    com::ComPtr<host::IFeature> made = features->InsertRefPlane(4, 0.0, 4, 0.0, 4, 0.0);
    if (!made) {
        failed("Failed to create reference plane from preview plane.");
        return com::S_OK;
    }
    // EditSelectedSketch acts on the selection, so the new sketch is selected first, through the
    // position of its first point.
    extension->SelectByID(u"", u"SKETCH", p[0].x, p[0].y, p[0].z, true, 0, nullptr, 0);
    doc->EditSelectedSketch();
    LMX::LogInfo("Reference plane created.");
    return com::S_OK;
}

}  // namespace KLV
