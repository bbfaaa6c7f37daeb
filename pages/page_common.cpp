/*
 * Builds number boxes with their ranges, tests whether a held mesh pointer is still listed in a
 * project, and finds the world point under the mouse. The liveness test works by searching project
 * lists, and DropDeadEntities applies it to a whole list.
 */
#include "pages/page_common.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/host_queries.h"
#include "viewer/project.h"
#include "viewer/offscreen.h"
#include "viewer/render.h"

namespace KLV {

// Only the steps follow the document's unit; the bounds pass through unchanged. In a millimetre
// document the scale is 0.001, so the first step is 0.0001 m.
NumberRange LengthRange(double minimum, double maximum) {
    const double s = GetDocumentUnitScale();
    return {host::kUnitLength, minimum, maximum, true, {0.1 * s, 0.2 * s, 0.3 * s}};
}

// The bounds are radians as given; the steps come to about 0.0175, 0.0349 and 0.0524.
NumberRange AngleRange(double minimum, double maximum) {
    constexpr double degree = std::numbers::pi / 180.0;
    return {host::kUnitAngle, minimum, maximum, true, {degree, 2.0 * degree, 3.0 * degree}};
}

com::ComPtr<host::IPMPNumberbox> AddNumberBox(CPMPageHandler& page, host::IPMPGroup* group, std::int32_t id,
                                              const std::u16string& caption, const std::u16string& tooltip,
                                              const NumberRange& range, double initial, double value, bool record,
                                              com::ComPtr<host::IPMPControl>* generic) {
    if (!group) com::ThrowComError(com::E_POINTER, "no group box");
    com::ComPtr<host::IPMPControl> control = group->AddControl(id, host::kControlNumberbox, caption, 1, 7, tooltip);
    if (!control) com::ThrowComError(com::E_POINTER, "the host gave no control");
    auto box = com::ComPtr<host::IPMPNumberbox>::QueryFrom(control.Get());
    if (!box) com::ThrowComError(com::E_POINTER, "the host's control has no number-box interface");
    if (record) {
        // The key is the number-box interface pointer, not the generic control's, so lookups must
        // use the same interface.
        page.controlIds[box.Get()] = id;
        page.RememberValueControl(box.Get());
    }
    box->SetValue(initial);
    box->SetRange(range.unit, range.minimum, range.maximum, range.inclusive, range.steps[0], range.steps[1],
                  range.steps[2]);
    box->SetValue(value);
    // Written last, so the caller's pointer is untouched if an earlier step throws.
    if (generic) *generic = control;
    return box;
}

namespace {

template <class List, class T>
bool ListHolds(const List& list, const T* entity) {
    return std::find(list.begin(), list.end(), entity) != list.end();
}

bool ProjectHolds(const LMX::LMXProject& project, const LMX::LMXEntity* entity) {
    return ListHolds(project.entities, static_cast<const LMX::LMXEntityBase*>(entity)) ||
           ListHolds(project.systemEntities, entity) || ListHolds(project.processEntities, entity);
}

}  // namespace

bool IsLiveEntity(const LMX::LMXEntity* entity) {
    if (!entity) return false;
    // The global project is searched first, so its meshes are found even when there is no event
    // sink.
    if (ProjectHolds(LMX::LMXProject::Global(), entity)) return true;
    CKLVEvents* events = Globals().eventSink;
    if (!events) return false;
    for (const auto& [doc, tracked] : events->documents) {
        if (!tracked) continue;
        if (tracked->mainProject && ProjectHolds(*tracked->mainProject, entity)) return true;
        // A mesh held in a document's removedProject still counts as live.
        if (tracked->removedProject && ProjectHolds(*tracked->removedProject, entity)) return true;
    }
    return false;
}

// The list keeps its length, so lists indexed alongside it stay matched; callers must skip the
// nulls.
void DropDeadEntities(std::vector<LMX::LMXEntity*>& entities) {
    for (LMX::LMXEntity*& e : entities)
        if (!IsLiveEntity(e)) e = nullptr;
}

std::optional<LMX::Vec3> PickPointAtMouse(DocumentNode& root) {
    LMX::LMXRender& render = LMX::LMXRender::Instance();
    render.BeginDraw();
    if (render.clearBackground) render.ClearBuffers(render.backgroundColor);
    root.DrawPrimaryEntities(false, true);
    render.EndDraw();

    const KLVGlobals& g = Globals();
    LMX::Vec3 normal{0, 0, 0};
    LMX::Vec3 p = LMX::PickGeometryPoint({g.mouseX, g.mouseY}, normal);
    // One NaN coordinate is enough to fall back to the surface pick. An infinite coordinate does
    // not trigger the fallback and ends as an empty result below.
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z))
        p = LMX::PickSurfacePoint(int32_t(g.mouseX), int32_t(g.mouseY));
    if (!IsFinite(p)) return std::nullopt;
    return p;
}

}  // namespace KLV
