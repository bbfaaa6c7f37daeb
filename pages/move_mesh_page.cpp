/*
 * Places meshes by composing a base matrix per mesh with one move read from six number boxes, so
 * each edit replaces the previous move and edits do not add up. Box edits and frame changes end in
 * ApplyNumberBoxes; a gizmo drag runs the other way, moving the mesh first and then letting
 * SyncNumberBoxes work out the box values. The two buttons queue work that rewrites mesh data and
 * resets the bases, and Cancel queues a restore. The mesh, base and saved lists share one index,
 * so SetMeshes must fill them first.
 */
#include "pages/move_mesh_page.h"

#include <imgui.h>

#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_geometry.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "addin/notification.h"
#include "framework/log.h"
#include "pages/page_common.h"
#include "pages/page_host.h"
#include "viewer/entity.h"
#include "viewer/gizmo.h"

namespace KLV {

namespace {

constexpr const char* kTitle = "Move Mesh";
constexpr double kTwoPi = 6.283185307179586;

// The window is a bare strip sized to its buttons. It takes no focus when it appears, and ImGui
// keeps no position for it between sessions, since DrawGizmoOverlay sets that every frame.
constexpr ImGuiWindowFlags kGizmoWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// Returns a times b. Translation sits in elements 12 to 14, so the right-hand factor acts on a
// vertex first; Moved and MoveBetween depend on this order.
LMX::Mat4 Multiply(const LMX::Mat4& a, const LMX::Mat4& b) {
    LMX::Mat4 out;
    LMX::Mat4Multiply(a, out, b);
    return out;
}

}  // namespace

PMPMoveMeshHandler::PMPMoveMeshHandler() : csMatrix(LMX::Mat4Identity()) {}

// A null entry still gets identity or blank placeholders, so index i names the same mesh in every
// list. The bases start equal to the saved matrices, and only the bases change later.
void PMPMoveMeshHandler::SetMeshes(std::vector<LMX::LMXEntity*> list) {
    meshes = std::move(list);
    for (LMX::LMXEntity* e : meshes) {
        savedMatrices.push_back(e ? e->mesh.GetModelMatrix() : LMX::Mat4Identity());
        savedPlacements.push_back(e ? Placement{e->mesh.translation, e->mesh.rotation}
                                    : Placement{{0, 0, 0}, {0, 0, 0, 1}});
        savedMeshes.push_back(e ? LMX::LMXMesh(e->mesh) : LMX::LMXMesh());
    }
    baseMatrices = savedMatrices;
    dataChanged = false;
}

// The order matches the ids given in BuildPage, so callers can index 0 to 2 for offsets and 3 to 5
// for angles. The pointers are borrowed from the ComPtr members. A missing box throws, which
// spares callers a null check.
std::vector<host::IPMPNumberbox*> PMPMoveMeshHandler::Boxes() const {
    std::vector<host::IPMPNumberbox*> boxes{translateXBox.Get(), translateYBox.Get(), translateZBox.Get(),
                                            rotateXBox.Get(),    rotateYBox.Get(),    rotateZBox.Get()};
    for (host::IPMPNumberbox* box : boxes)
        if (!box) com::ThrowComError(com::E_POINTER, "a number box of the page is missing");
    return boxes;
}

// The callback captures this, so it has to be cleared before the handler goes away; OnClose and
// AfterClose both do so. Passing false hands over an empty function.
void PMPMoveMeshHandler::SetGizmoOverlay(bool on) {
    SetOverlayCallback(on ? std::function<void()>([this] { DrawGizmoOverlay(); }) : nullptr);
}

void PMPMoveMeshHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    // The map is keyed by box pointer, so entries from an earlier build must not stay behind when
    // new boxes are added.
    controlIds.clear();
    host::IPropertyManagerPage* p = page.Get();
    moveGroup = AddGroup(p, u"Move Mesh");
    AddControl(moveGroup.Get(), 0, host::kControlLabel, u"Coordinate System");
    auto combo = com::ComPtr<host::IPMPCombobox>::QueryFrom(AddControl(moveGroup.Get(), 0, host::kControlCombobox, u"").Get());
    if (!combo) com::ThrowComError(com::E_POINTER, "the host's control has no combo-box interface");
    coordinateSystemCombo = combo;
    coordinateSystemCombo->AddItems({u"Local", u"Global", u"Selected Coordinate System"});
    // The page starts in the mesh's own frame: the box says so.
    coordinateSystemCombo->SetCurrentSelection(kLocal);
    autoCenterButton = Keep<host::IPMPButton>(
        AddControl(moveGroup.Get(), kAutoCenter, host::kControlButton, u"    Auto Center Mesh",
                   u"Re-center and rebase the mesh").Get(),
        kAutoCenter);
    rebaseButton = Keep<host::IPMPButton>(
        AddControl(moveGroup.Get(), kRebase, host::kControlButton, u"    Rebase Mesh", u"Rebase the mesh").Get(), kRebase);

    translateGroup = AddGroup(p, u"Translate");
    const NumberRange length = LengthRange(-10000.0, 10000.0);
    const char16_t* translate[3] = {u"Translate X\t", u"Translate Y\t", u"Translate Z\t"};
    com::ComPtr<host::IPMPNumberbox>* translateBoxes[3] = {&translateXBox, &translateYBox, &translateZBox};
    // Translate boxes take ids 0 to 2 and rotate boxes 3 to 5. Labels, the combo box and the
    // buttons reuse some of these numbers, so an id has meaning only within its own callback.
    for (int i = 0; i < 3; ++i) {
        AddControl(translateGroup.Get(), 0, host::kControlLabel, translate[i]);
        *translateBoxes[i] = AddNumberBox(*this, translateGroup.Get(), i, u"", u"", length, 0.0, 0.0);
    }
    rotateGroup = AddGroup(p, u"Rotate");
    const NumberRange angle = AngleRange(-kTwoPi, kTwoPi);
    const char16_t* rotate[3] = {u"Rotate X\t", u"Rotate Y\t", u"Rotate Z\t"};
    com::ComPtr<host::IPMPNumberbox>* rotateBoxes[3] = {&rotateXBox, &rotateYBox, &rotateZBox};
    for (int i = 0; i < 3; ++i) {
        AddControl(rotateGroup.Get(), 0, host::kControlLabel, rotate[i]);
        *rotateBoxes[i] = AddNumberBox(*this, rotateGroup.Get(), 3 + i, u"", u"", angle, 0.0, 0.0);
    }
    SetGizmoOverlay(true);
}

bool PMPMoveMeshHandler::KnownFrame() const {
    return coordinateSystem == kLocal || coordinateSystem == kGlobal || coordinateSystem == kSelectedCoordinateSystem;
}

// Local puts the move on the right, Global on the left. For a mesh at (10, 0, 0) turned 90 degrees
// about Z, an X offset of 5 gives (10, 5, 0) in Local and (15, 0, 0) in Global. Any other frame
// value falls through to the selected system, so callers test KnownFrame first.
LMX::Mat4 PMPMoveMeshHandler::Moved(const LMX::Mat4& base, const LMX::Mat4& move) const {
    if (coordinateSystem == kLocal) return Multiply(base, move);
    if (coordinateSystem == kGlobal) return Multiply(move, base);
    // The move expressed in the chosen frame, applied in the world as Global does: the offsets run
    // along the frame's axes and the turns pivot on its origin, whatever the mesh's own rotation.
    LMX::Mat4 inverse;
    LMX::Mat4Inverse(csMatrix, inverse);
    // Read from the right: place the mesh, go into the frame, move there, come back. With the
    // frame's origin at (10, 0, 0) and a half turn about its Z, a mesh at (12, 0, 0) lands at (8,
    // 0, 0).
    return Multiply(Multiply(Multiply(csMatrix, move), inverse), base);
}

// Solves Moved for the move, so the two must change together. In the selected frame, placed = C *
// move * inverse(C) * base, which gives move = inverse(C) * placed * inverse(base) * C.
LMX::Mat4 PMPMoveMeshHandler::MoveBetween(const LMX::Mat4& base, const LMX::Mat4& placed) const {
    LMX::Mat4 baseInverse;
    LMX::Mat4Inverse(base, baseInverse);
    if (coordinateSystem == kLocal) return Multiply(baseInverse, placed);
    if (coordinateSystem == kGlobal) return Multiply(placed, baseInverse);
    LMX::Mat4 inverse;
    LMX::Mat4Inverse(csMatrix, inverse);
    return Multiply(Multiply(Multiply(inverse, placed), baseInverse), csMatrix);
}

void PMPMoveMeshHandler::ApplyNumberBoxes() {
    const std::vector<host::IPMPNumberbox*> boxes = Boxes();
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = ValueOf(boxes[size_t(i)]);
    LMX::Mat3 r;
    LMX::EulerToMat3(r, {float(v[3]), float(v[4]), float(v[5])}, false);
    LMX::Mat4 m = LMX::Mat4Identity();
    // Copies the 3x3 rotation into the upper-left of the 4x4, column by column. Column 1, row 2
    // goes from index 5 to index 6, because each 4x4 column has one more element.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row];
    m[12] = float(v[0]);
    m[13] = float(v[1]);
    m[14] = float(v[2]);

    // Dead meshes become null without being removed, so meshes[i] still pairs with baseMatrices[i]
    // in the loop below.
    DropDeadEntities(meshes);
    if (KnownFrame())
        for (size_t i = 0; i < meshes.size() && i < baseMatrices.size(); ++i)
            if (LMX::LMXEntity* e = meshes[i]) e->mesh.SetModelMatrix(Moved(baseMatrices[i], m));
    // The matrices above were built from the unrounded values; rounding affects only what is
    // written back to the boxes.
    for (int i = 0; i < 6; ++i) boxes[size_t(i)]->SetValue(RoundTo4Decimals(v[i]));
}

void PMPMoveMeshHandler::SyncNumberBoxes() {
    // Six boxes can describe the move of one mesh only, so with several meshes, or a dead one,
    // they keep their values.
    if (meshes.size() != 1 || baseMatrices.empty() || !IsLiveEntity(meshes.front())) return;
    if (!KnownFrame()) return;
    const std::vector<host::IPMPNumberbox*> boxes = Boxes();
    // The boxes hold the move from the base placement, never the placement itself: the next box
    // edit composes them with the base again and must land where the gizmo left the mesh.
    const LMX::Mat4 move = MoveBetween(baseMatrices.front(), meshes.front()->mesh.GetModelMatrix());
    for (int i = 0; i < 3; ++i) boxes[size_t(i)]->SetValue(RoundTo4Decimals(move[12 + i]));
    LMX::Vec3 angles{0, 0, 0};
    LMX::Mat3ToEuler(angles, LMX::Mat4UpperLeft(move));
    boxes[3]->SetValue(RoundTo4Decimals(angles.x));
    boxes[4]->SetValue(RoundTo4Decimals(angles.y));
    boxes[5]->SetValue(RoundTo4Decimals(angles.z));
}

void PMPMoveMeshHandler::ResetNumberBoxes() {
    for (host::IPMPNumberbox* box : Boxes()) box->SetValue(0.0);
}

// Runs once per frame while the overlay callback is set, and does nothing unless exactly one live
// mesh is shown.
void PMPMoveMeshHandler::DrawGizmoOverlay() {
    if (meshes.size() != 1 || !IsLiveEntity(meshes.front()) || !ImGui::GetCurrentContext()) return;
    LMX::LMXEntity* mesh = meshes.front();
    const ImGuiIO& io = ImGui::GetIO();
    // The pivot (0.5, 1) anchors the window by its bottom centre. On a 1920 by 1080 display that
    // point is (960, 1070), which leaves 10 pixels below the window.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y - 10.0f), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.0f);
    if (ImGui::Begin("##GizmoMode", nullptr, kGizmoWindowFlags)) {
        // This is a reference to the shared gizmo mode, so assigning to it changes what the later
        // GizmoMode call in this function reads.
        int32_t& mode = LMX::GizmoMode();
        // The mode changes the moment a button is pressed, not when it is released.
        ImGui::RadioButton("Translate", mode == LMX::eGizmoTranslate);
        // IsItemActivated refers to the last item submitted, so this test must directly follow its
        // own radio button.
        if (ImGui::IsItemActivated()) mode = LMX::eGizmoTranslate;
        ImGui::SameLine();
        ImGui::RadioButton("Rotate", mode == LMX::eGizmoRotate);
        if (ImGui::IsItemActivated()) mode = LMX::eGizmoRotate;
    }
    // ImGui requires End after every Begin, even when Begin returns false, so it stays outside the
    // if.
    ImGui::End();
    LMX::DrawGizmo(mesh);
    // The boxes catch up on a button release, not during the drag. Any left or right release
    // counts, whether or not the gizmo was being dragged.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        SyncNumberBoxes();
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        if (LMX::GizmoMode() == LMX::eGizmoTranslate && active) ZoomDocumentToMeshes(active.Get());
    }
}

HRESULT PMPMoveMeshHandler::NumberChanged(std::int32_t, double) {
    return PageCall("PMPMoveMeshHandler::NumberChanged", [&] {
        // The boxes move from the placements the work queued before (Auto Center, Rebase) leaves.
        AfterQueuedWork([this] { ApplyNumberBoxes(); });
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT PMPMoveMeshHandler::OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) {
    return PageCall("PMPMoveMeshHandler::OnComboboxSelectionChanged", [&] {
        if (id != 0) return com::S_OK;
        coordinateSystem = item;
        LMX::LogInfo("PMPMoveMeshHandler::OnComboboxSelectionChanged: Id = " + std::to_string(id) +
                     ", Item = " + std::to_string(item));
        if (item == kLocal) {
            ResetNumberBoxes();
            SetGizmoOverlay(true);
        } else if (item == kSelectedCoordinateSystem) {
            com::ComPtr<host::IFeature> feature;
            com::ComPtr<host::ICoordinateSystemFeatureData> data;
            if (GetSelectedCoordinateSystem(feature, data) && data) {
                // The frame is read once, at the moment of choice; later changes to the feature do
                // not reach csMatrix until the entry is chosen again.
                csMatrix = HostTransformToMatrix(data->Transform().Get());
            } else {
                // Without a usable selection the page falls back to Global, and the combo box is
                // set to match so that it shows the frame really in use.
                coordinateSystem = kGlobal;
                if (coordinateSystemCombo) coordinateSystemCombo->SetCurrentSelection(kGlobal);
                Notify(kTitle, "Please select a SolidWorks Coordinate System feature first.", kSeverityWarning);
            }
            ResetNumberBoxes();
            SetGizmoOverlay(false);
        } else {
            ResetNumberBoxes();
            SetGizmoOverlay(false);
        }
        // The boxes were just zeroed, so the move is the identity and each live mesh returns to
        // its base placement. Changing frame therefore drops the move made in the previous one.
        ApplyNumberBoxes();
        RedrawActiveDocument();
        return com::S_OK;
    });
}

HRESULT PMPMoveMeshHandler::OnButtonPress(std::int32_t id) {
    return PageCall("PMPMoveMeshHandler::OnButtonPress", [&] {
        LMX::LogInfo("PMPMoveMeshHandler::OnButtonPress: Id = " + std::to_string(id));
        // Set before the work is queued, so a Cancel that follows also restores the mesh data and
        // not just the placement.
        if (id == kAutoCenter || id == kRebase) dataChanged = true;
        if (id == kAutoCenter) AutoCenter();
        if (id == kRebase) Rebase();
        return com::S_OK;
    });
}

// Zeroed boxes mean no move from the new base that AutoCenterRun records when the queued task
// runs.
void PMPMoveMeshHandler::AutoCenter() {
    ResetNumberBoxes();
    QueueTask([this] { AutoCenterRun(); });
    Notify(kTitle, "Mesh has been auto - centered and rebased.", kSeveritySuccess);
}

void PMPMoveMeshHandler::Rebase() {
    ResetNumberBoxes();
    QueueTask([this] { RebaseRun(); });
    Notify(kTitle, "Mesh has been rebased.", kSeveritySuccess);
}

void PMPMoveMeshHandler::AutoCenterRun() {
    DropDeadEntities(meshes);
    for (size_t i = 0; i < meshes.size(); ++i) {
        LMX::LMXEntity* e = meshes[i];
        if (!e) continue;
        const LMX::Vec3 c = e->mesh.GetCenter();
        e->mesh.TranslateVertices(-c, 0);
        // Only the translation is cleared. The rotation stays, and the base matrix read below
        // carries it on.
        e->mesh.translation = {0, 0, 0};
        e->mesh.UpdateBoundingBox();
        e->UploadMesh(e->mesh);
        if (i < baseMatrices.size()) baseMatrices[i] = e->mesh.GetModelMatrix();
    }
}

// The order matters: the bounding box and the upload need the transformed vertices, and the base
// must be read after ApplyTransform, or the next box edit would apply the old placement a second
// time.
void PMPMoveMeshHandler::RebaseRun() {
    DropDeadEntities(meshes);
    for (size_t i = 0; i < meshes.size(); ++i) {
        LMX::LMXEntity* e = meshes[i];
        if (!e) continue;
        e->mesh.ApplyTransform();
        e->mesh.UpdateBoundingBox();
        e->UploadMesh(e->mesh);
        if (i < baseMatrices.size()) baseMatrices[i] = e->mesh.GetModelMatrix();
    }
}

void PMPMoveMeshHandler::RestoreSavedState() {
    DropDeadEntities(meshes);
    for (size_t i = 0; i < meshes.size() && i < savedPlacements.size(); ++i) {
        LMX::LMXEntity* e = meshes[i];
        if (!e) continue;
        // The whole mesh is put back only if a button changed its data. The saved translation and
        // rotation are written afterwards in either case, so a plain move needs no new upload.
        if (dataChanged && i < savedMeshes.size()) static_cast<LMX::LMXMesh&>(e->mesh) = savedMeshes[i];
        e->mesh.translation = savedPlacements[i].translation;
        e->mesh.rotation = savedPlacements[i].rotation;
        if (dataChanged) {
            e->mesh.UpdateBoundingBox();
            e->UploadMesh(e->mesh);
        }
    }
}

HRESULT PMPMoveMeshHandler::OnClose(std::int32_t reason) {
    return PageCall("PMPMoveMeshHandler::OnClose", [&] {
        SetGizmoOverlay(false);
        // Cancel puts every mesh back, with or without an active document; the view is fitted to
        // the meshes where the close leaves them.
        std::function<void()> restore;
        // For any other close reason the function stays empty, and the meshes keep their current
        // placement.
        if (reason == host::kPageCloseCancel) restore = [this] { RestoreSavedState(); };
        QueueCloseWork(std::move(restore));
        return com::S_OK;
    });
}

HRESULT PMPMoveMeshHandler::AfterClose() {
    return AfterCloseCall("PMPMoveMeshHandler::AfterClose", [&] {
        // Holds a reference until the lambda returns, because ClosePageOf may release the page
        // host's hold on this handler.
        com::ComPtr<PMPMoveMeshHandler> keep(this);
        SetGizmoOverlay(false);
        LMX::LogInfo("PMPMoveMeshHandler::AfterClose");
        if (CUserPropertyManagerPage* pages = Globals().pageHost) pages->ClosePageOf(this);
        return com::S_OK;
    });
}

HRESULT PMPMoveMeshHandler::OpenHelp(std::int16_t* result) {
    return PageCall("PMPMoveMeshHandler::OpenHelp", [&] { return OpenHelpAt("#heading=h.h8x1ena9shvd", result); });
}

}  // namespace KLV
