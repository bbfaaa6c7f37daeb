/*
 * Turns clicked points into a preview sphere and, when the page is accepted, into the clip sphere
 * of the tracked document. Clicks and the two buttons change the picked points, and both then go
 * through RebuildSphere, which discards the old preview and fits again. OnClose only records how
 * the page ended; AfterClose does the work, in a fixed order: stop the clicks, apply the sphere,
 * then clear the points and the preview it was read from.
 */
#include "pages/clip_sphere_page.h"

#include <cmath>

#include "addin/document.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "analysis/fitting.h"
#include "analysis/geometry_entity.h"
#include "framework/log.h"
#include "pages/page_common.h"
#include "pages/page_host.h"

namespace KLV {

namespace {
constexpr LMX::Vec3 kSphereColour{0.7f, 0.7f, 0.7f};
}  // namespace

std::optional<LMX::GeometrySphere> SphereThroughPoints(const std::vector<LMX::Vec3>& points) {
    if (points.size() < 2) return std::nullopt;
    LMX::GeometrySphere s;
    // The points (0, 0, 0) and (2, 0, 0) give centre (1, 0, 0) and radius 1.
    if (points.size() == 2) {
        s.center = (points[0] + points[1]) * 0.5f;
        s.radius = LMX::Length(points[1] - points[0]) * 0.5f;
    } else if (!LMX::FitSphere(s, points, 0.0f)) {
        return std::nullopt;
    }
    // Applies to both branches: two picks on the same spot give radius 0 and therefore no sphere,
    // and a fit that runs off to infinity is dropped as well.
    if (!IsFinite(s.center) || !std::isfinite(s.radius) || !(s.radius > 0)) return std::nullopt;
    return s;
}

void PMPClipSphereHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    controlIds.clear();
    group = AddGroup(page.Get(), u"Create Clip Sphere");
    AddControl(group.Get(), 0, host::kControlLabel, u"Select 2+ points to create a sphere.",
               u"Select 2+ points to create a sphere.");
    undoButton = Keep<host::IPMPButton>(
        AddControl(group.Get(), kUndoLast, host::kControlButton, u"Undo Last", u"Remove last preview point").Get(),
        kUndoLast);
    clearButton = Keep<host::IPMPButton>(
        AddControl(group.Get(), kClearAll, host::kControlButton, u"Clear All", u"Clear all preview points").Get(),
        kClearAll);
}

HRESULT PMPClipSphereHandler::InstallClickCallback() {
    return PageCall("PMPClipSphereHandler::InstallClickCallback", [&] {
        // The callback holds the handler until AfterClose (or disconnect) clears it.
        SetClickCallback([this] { PickPoint(); });
        return com::S_OK;
    });
}

void PMPClipSphereHandler::PickPoint() {
    // Other mouse events leave before the refit. A left press that hits no mesh adds no point but
    // still rebuilds the same preview.
    if (Globals().pendingButton != eLeftDown) return;
    CSwDocument* tracked = GetActiveTrackedDocument();
    if (!tracked || !tracked->root) return;
    if (const std::optional<LMX::Vec3> p = PickPointAtMouse(*tracked->root)) AddPickedPoint(picked, *p);
    RebuildSphere();
}

void PMPClipSphereHandler::RebuildSphere() {
    preview.Clear();
    // The pointer refers to an entity of the preview just cleared, so it must be reset with it. It
    // stays null when there is no fit or no entity could be added, which ApplySphere takes as
    // nothing to apply.
    sphere = nullptr;
    const std::optional<LMX::GeometrySphere> fit = SphereThroughPoints(picked.Centres());
    if (!fit) return;
    sphere = preview.Add(LMX::eGeometrySphere);
    if (sphere) sphere->SetSphere("Sphere", *fit, kSphereColour);
}

HRESULT PMPClipSphereHandler::OnButtonPress(std::int32_t id) {
    return PageCall("PMPClipSphereHandler::OnButtonPress", [&] {
        LMX::LogInfo("Button pressed: " + std::to_string(id));
        // The id is captured by value because the task can run after this call has returned.
        // Undoing from three points to two switches from the fit to the midpoint sphere; undoing
        // to one leaves no sphere.
        QueueTask([this, id] {
            if (id == kUndoLast)
                picked.RemoveLast();
            else if (id == kClearAll)
                picked.Clear();
            RebuildSphere();
        });
        return com::S_OK;
    });
}

HRESULT PMPClipSphereHandler::OnClose(std::int32_t reason) {
    return PageCall("PMPClipSphereHandler::OnClose", [&] {
        // Set here and read in AfterClose, so a page closed in another way applies nothing.
        accepted = reason == host::kPageCloseOkay;
        return com::S_OK;
    });
}

HRESULT PMPClipSphereHandler::AfterClose() {
    return AfterCloseCall("PMPClipSphereHandler::AfterClose", [&] {
        // Holds a reference for the rest of the call, so the handler outlives ClosePageOf below
        // even if that drops the page's own.
        com::ComPtr<PMPClipSphereHandler> keep(this);
        LMX::LogInfo("PMPClipSphereHandler::AfterClose");
        KLVGlobals& g = Globals();
        g.ClickCallback = nullptr;
        // The sphere as the work queued before OK leaves it; only the page's own points and preview
        // go afterwards, the user's geometry stays.
        if (accepted) AfterQueuedWork([this] { ApplySphere(); });
        // Must come after ApplySphere, which still reads the centre and radius from the preview
        // entity.
        QueueTask([this] {
            picked.Clear();
            preview.Clear();
            sphere = nullptr;
        });
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        // Zooms however the page was closed, provided a document is active.
        if (active) ZoomDocumentToMeshes(active.Get());
        if (CUserPropertyManagerPage* pages = g.pageHost) pages->ClosePageOf(this);
        return com::S_OK;
    });
}

void PMPClipSphereHandler::ApplySphere() {
    // The preview is read only while the geometry project still holds it.
    preview.Prune();
    // The sphere clips the views of the page's own part (the active one in its entries and tasks).
    CSwDocument* tracked = GetActiveTrackedDocument();
    // Holds is asked before the pointer is followed, since the entity may have left the preview in
    // the meantime. If one of the checks fails, the document keeps the clip sphere it had.
    if (sphere && preview.Holds(sphere) && tracked) tracked->clipSphere = {sphere->center, sphere->radius, true};
}

HRESULT PMPClipSphereHandler::OpenHelp(std::int16_t* result) {
    return PageCall("PMPClipSphereHandler::OpenHelp", [&] { return OpenHelpAt("#heading=h.hyxps1ohx16d", result); });
}

}  // namespace KLV
