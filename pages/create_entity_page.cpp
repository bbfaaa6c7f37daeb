/*
 * Previews points, a line, a spline or mesh centres, and converts the preview to sketch entities
 * when the page is accepted. Clicks, the buttons and the type list lead to RebuildPreview, which
 * starts from an empty preview and builds it for the type it is given. The picked points are kept
 * apart from the preview, so changing the type reuses them. On closing, AfterClose converts what
 * the preview then holds before it clears both sets, since the conversion works on the preview's
 * own entities.
 */
#include "pages/create_entity_page.h"

#include <exception>

#include "addin/document.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_geometry.h"
#include "addin/host_queries.h"
#include "addin/notification.h"
#include "analysis/fitting.h"
#include "analysis/geometry_entity.h"
#include "framework/log.h"
#include "pages/page_common.h"
#include "pages/page_host.h"

namespace KLV {

namespace {
constexpr float kLineWidth = 3.0f;
}  // namespace

void PMPCreateEntityHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    controlIds.clear();
    group = AddGroup(page.Get(), u"Create Entity");
    AddControl(group.Get(), 0, host::kControlLabel, u"Geometry Type:", u"Select geometry type");
    typeCombo = Keep<host::IPMPCombobox>(
        AddControl(group.Get(), kTypeCombo, host::kControlCombobox, u"Point",
                   u"Point: 1+; Line: 2+; Spline: 2+; Mesh Center: Plane selected and at least 1 mesh")
            .Get(),
        kTypeCombo);
    undoButton = Keep<host::IPMPButton>(
        AddControl(group.Get(), kUndoLast, host::kControlButton, u"Undo Last", u"Remove last preview point").Get(),
        kUndoLast);
    clearButton = Keep<host::IPMPButton>(
        AddControl(group.Get(), kClearAll, host::kControlButton, u"Clear All", u"Clear all preview points").Get(),
        kClearAll);
    // The selected row is used directly as the type, so these texts must be in the same order as
    // the eCreate values and minimumPoints.
    typeCombo->AddItems({typeTexts.begin(), typeTexts.end()});
}

// Gives -1 as well when the combo box was not created, so callers need no separate check;
// RebuildPreview treats -1 as no type.
std::int32_t PMPCreateEntityHandler::CurrentType() const { return typeCombo ? SelectionOf(typeCombo.Get()) : -1; }

HRESULT PMPCreateEntityHandler::InstallClickCallback() {
    return PageCall("PMPCreateEntityHandler::InstallClickCallback", [&] {
        SetClickCallback([this] { PickPoint(); });
        return com::S_OK;
    });
}

// With no type chosen a click still stores its point. Nothing is shown yet, but choosing a type
// later builds the preview from the points already picked.
void PMPCreateEntityHandler::PickPoint() {
    const std::int32_t type = CurrentType();
    if (type == eCreateMeshCenter) {
        // The centres follow the selected plane: every button event looks again.
        RebuildPreview(type);
        return;
    }
    if (Globals().pendingButton != eLeftDown) return;
    CSwDocument* tracked = GetActiveTrackedDocument();
    if (!tracked || !tracked->root) return;
    if (const std::optional<LMX::Vec3> p = PickPointAtMouse(*tracked->root)) AddPickedPoint(picked, *p);
    RebuildPreview(type);
}

// Leaves the preview empty whenever it stops early, so a preview of the former type or of points
// since removed cannot remain and be converted on OK.
void PMPCreateEntityHandler::RebuildPreview(std::int32_t type) {
    preview.Clear();
    // The type is checked before it indexes anything: a combo box with no current item says -1.
    if (type < 0 || type >= kCreateEntityTypeCount) return;
    if (float(picked.Count()) < minimumPoints[size_t(type)]) return;
    const std::vector<LMX::Vec3> centres = picked.Centres();
    const std::vector<LMX::Vec3> normals = picked.Normals();
    switch (type) {
    case eCreatePoint:
        // One entity per pick, with centre and normal matched by index, while the line and the
        // spline each make a single entity from the whole list.
        for (size_t i = 0; i < centres.size(); ++i)
            if (LMX::LMXGeometryEntity* e = preview.Add(LMX::eGeometryPoint))
                e->SetPoint("point", centres[i], normals[i], kPickedPointSize, kPickedPointColour);
        break;
    case eCreateLine: {
        LMX::Vec3 start, end;
        // The ends are used only after a successful fit with finite results. Otherwise the preview
        // stays empty, and OK then gives the warning in CreateFromPreview.
        if (!LMX::FitLineSegment(start, end, centres) || !IsFinite(start) || !IsFinite(end)) break;
        if (LMX::LMXGeometryEntity* e = preview.Add(LMX::eGeometryLine))
            e->SetLine("line", start, end, kLineWidth, LMX::kAutomaticColor);
        break;
    }
    // No fitting here: the centres are passed on in the order they are listed, so that order
    // shapes the curve.
    case eCreateSpline:
        if (LMX::LMXGeometryEntity* e = preview.Add(LMX::eGeometryMultiline))
            e->SetMultiline("spline", centres, kLineWidth, LMX::kAutomaticColor);
        break;
    case eCreateMeshCenter: {
        com::ComPtr<host::IRefPlane> plane;
        GetSelectedRefPlane(plane);
        if (!plane) {
            // This branch can run on each button event while no plane is selected; the flag keeps
            // the message from coming up every time.
            if (!planeWarningShown) {
                Notify("Create Entity", "Please select a Solidworks plane to calculate mesh centers on.",
                       kSeverityInformation);
                planeWarningShown = true;
            }
            return;
        }
        LMX::Mat4 frame;
        // The result is written to the middle argument. It combines the selected component's
        // transform with the plane's own matrix, and the centres are computed in that combined
        // frame.
        LMX::Mat4Multiply(GetSelectedComponentTransform(), frame, GetRefPlaneMatrix(plane.Get()));
        std::vector<LMX::Vec3> meshCentres, meshNormals;
        ComputeMeshCentersOnPlane(meshCentres, meshNormals, frame);
        // Stops at the shorter list, so 3 centres with 2 normals would give 2 points and no read
        // past the end.
        for (size_t i = 0; i < meshCentres.size() && i < meshNormals.size(); ++i)
            if (LMX::LMXGeometryEntity* e = preview.Add(LMX::eGeometryPoint))
                e->SetPoint("point", meshCentres[i], meshNormals[i], kPickedPointSize, kPickedPointColour);
        break;
    }
    default: break;
    }
}

HRESULT PMPCreateEntityHandler::OnButtonPress(std::int32_t id) {
    return PageCall("PMPCreateEntityHandler::OnButtonPress", [&] {
        LMX::LogInfo("Button pressed: " + std::to_string(id));
        // The type is read at the moment of the press, not when the task runs, so a later change
        // in the combo box does not alter what this press rebuilds.
        const std::int32_t type = CurrentType();
        QueueTask([this, id, type] {
            if (id == kUndoLast)
                picked.RemoveLast();
            else if (id == kClearAll)
                picked.Clear();
            RebuildPreview(type);
        });
        return com::S_OK;
    });
}

HRESULT PMPCreateEntityHandler::OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) {
    return PageCall("PMPCreateEntityHandler::OnComboboxSelectionChanged", [&] {
        // Uses the item reported by the event instead of asking the combo box again. After three
        // picks, going from Point to Line replaces three point entities with one segment, and the
        // picks themselves stay.
        if (id == kTypeCombo) QueueTask([this, item] { RebuildPreview(item); });
        return com::S_OK;
    });
}

HRESULT PMPCreateEntityHandler::OnClose(std::int32_t reason) {
    return PageCall("PMPCreateEntityHandler::OnClose", [&] {
        // Only remembered here; AfterClose decides by it whether to convert the preview or just
        // discard it.
        accepted = reason == host::kPageCloseOkay;
        return com::S_OK;
    });
}

HRESULT PMPCreateEntityHandler::AfterClose() {
    return AfterCloseCall("PMPCreateEntityHandler::AfterClose", [&] {
        // Keeps the handler alive until the end of the call, even if ClosePageOf releases the
        // page's reference.
        com::ComPtr<PMPCreateEntityHandler> keep(this);
        LMX::LogInfo("PMPCreateEntityHandler::AfterClose");
        KLVGlobals& g = Globals();
        // Cleared first, so that no further click changes the preview while it is being converted.
        g.ClickCallback = nullptr;
        // However the conversion ends, the page's scratch geometry goes and the page closes.
        std::exception_ptr failure;
        if (accepted) {
            try {
                // The preview as the work queued before OK leaves it.
                AfterQueuedWork([this] { CreateFromPreview(); });
            } catch (...) {
                // Stored rather than passed on at once, because leaving here would skip the
                // clearing and ClosePageOf below.
                failure = std::current_exception();
            }
        }
        // Queued only after the conversion, which uses raw pointers to entities that belong to the
        // preview.
        QueueTask([this] {
            picked.Clear();
            preview.Clear();
        });
        if (CUserPropertyManagerPage* pages = g.pageHost) pages->ClosePageOf(this);
        // Comes last, when the page has been closed, so that AfterCloseCall still receives the
        // failure.
        if (failure) std::rethrow_exception(failure);
        return com::S_OK;
    });
}

// Expects to run after the queued rebuilds, as AfterClose arranges; run earlier, it could convert
// a preview that an undo or a type change is about to replace.
void PMPCreateEntityHandler::CreateFromPreview() {
    // Only what this page made becomes sketch entities, never the user's other geometry.
    std::vector<LMX::LMXGeometryEntity*> made;
    // Entities that are not being drawn are passed over, so the sketch matches what is shown. If
    // that leaves none, the user gets the warning and ConvertGeometryToSketch is not called; mesh
    // centres without a selected plane end up there too.
    for (LMX::LMXGeometryEntity* e : preview.Entities())
        if (e->display && e->display->draw) made.push_back(e);
    // No type chosen, or too few points for it: nothing to make, not even an empty sketch.
    if (made.empty())
        Notify("Create Entity", "Nothing was created: pick enough points on a mesh for the chosen type.",
               kSeverityWarning);
    else
        ConvertGeometryToSketch(made);
}

HRESULT PMPCreateEntityHandler::OpenHelp(std::int16_t* result) {
    return PageCall("PMPCreateEntityHandler::OpenHelp", [&] { return OpenHelpAt("#heading=h.68dd4ayw2um2", result); });
}

}  // namespace KLV
