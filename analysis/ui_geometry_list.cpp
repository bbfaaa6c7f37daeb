/*
 * Runs the list of geometry entities: its header, the labels drawn over the scene, the context
 * menu, and the commands that move the camera or change meshes by a selected axis or plane.
 * Selection is read from the document's geometry whenever it is needed, so labels, rows and menu
 * work on the same state. An entity may have a display object with its own mesh, draw flag and
 * colour; Draw copies the entity's flag and colour to it, and code that needs the display checks
 * for null first. The view switches are function-level statics handed out by reference.
 */
#include "analysis/ui_geometry_list.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "analysis/geometry_entity.h"
#include "analysis/profiles.h"
#include "analysis/sections.h"
#include "framework/mesh_edit.h"
#include "viewer/camera.h"
#include "viewer/icons.h"
#include "viewer/project.h"
#include "viewer/ui_utils.h"

namespace LMX {

namespace {

constexpr float kLabelWrapWidth = 300.0f;
constexpr float kLabelAlphaSelected = 0.5f;
constexpr float kLabelAlphaUnselected = 0.8f;
constexpr float kPointLookSize = 10.0f;
// The window sizes itself to the name, and neither appearing nor being clicked lets a label take
// the focus or rise above other windows on its own.
constexpr ImGuiWindowFlags kLabelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

LMXProjectGeometry& Geometry() { return DocumentGeometry(); }

// Reads the display's flag, not the entity's; an entity without a display counts as not drawn.
bool Drawn(const LMXGeometryEntity* e) { return e->display != nullptr && e->display->draw; }

// May return fewer meshes than entities, or none. The pointers lead into the displays and are good
// only as long as those live.
std::vector<LMXMeshExt*> DisplayMeshes(const std::vector<LMXGeometryEntity*>& entities) {
    std::vector<LMXMeshExt*> meshes;
    for (LMXGeometryEntity* e : entities)
        if (e->display != nullptr) meshes.push_back(&e->display->mesh);
    return meshes;
}

// The one selected geometry entity when it is of that kind, else null.
LMXGeometryEntity* OnlySelected(int32_t kind) {
    const std::vector<LMXGeometryEntity*> selected = Geometry().GetEntitiesBySelected(true);
    return selected.size() == 1 && selected[0]->kind == kind ? selected[0] : nullptr;
}

void RebaseOnto(LMXEntity* mesh, const LMXGeometryEntity& axis) {
    if (mesh != nullptr && axis.display != nullptr) RebaseMeshOntoFrame(*mesh, axis.display->mesh.GetModelMatrix());
}

}  // namespace

UIGeometryList::UIGeometryList() : UIListBase(eUIListGeometry) { showDrawPicker = showColorPicker = true; }

UIGeometryList& GeometryUIList() {
    static UIGeometryList list;
    return list;
}

bool& ShowGeometryLabels() {
    static bool show = true;
    return show;
}

bool& UseGeometryColor() {
    static bool use = true;
    return use;
}

// The menu's Edit entry only raises this flag; the reference lets its reader lower it again.
bool& GeometryEditRequested() {
    static bool requested = false;
    return requested;
}

// Gives the mesh the axis frame A as its model matrix without moving it in the world. With T =
// M^-1 A the new matrix M T is A, and the vertices go through T^-1 to make up for it. If M shifts
// x by 10 and A by 4, T is -6, a vertex at 1 moves to 7, and 4 + 7 is still 11.
bool RebaseMeshOntoFrame(LMXEntity& entity, const Mat4& axisFrame) {
    LMXMeshExt& mesh = entity.mesh;
    const Mat4 m = mesh.GetModelMatrix();
    // M has to be invertible; the negated comparison also turns away a NaN determinant.
    if (!IsFinite(axisFrame) || !(std::fabs(Mat4Determinant(m)) > 0)) return false;
    if (std::equal(std::begin(m.m), std::end(m.m), std::begin(axisFrame.m))) return true;  // already there
    Mat4 inverseM, t, inverseT, placement;
    Mat4Inverse(m, inverseM);
    Mat4Multiply(inverseM, t, axisFrame);  // T = M^-1 A
    Mat4Inverse(t, inverseT);
    // Up to here only local matrices were written, so a false return leaves the mesh as it was.
    if (!IsFinite(inverseT)) return false;
    Mat4Multiply(m, placement, t);
    mesh.SetModelMatrix(placement);
    mesh.TransformVertices(inverseT, 0);
    // The box and the upload have to follow the vertex change, or they would still describe the
    // old coordinates.
    mesh.UpdateBoundingBox();
    entity.UploadMesh(mesh);
    return true;
}

// Returns false, with no window opened, when the centre projects outside the depth range or the
// viewport.
bool DrawGeometryLabel(LMXGeometryEntity& entity) {
    const LMXCamera& camera = LMXCamera::Instance();
    const Vec3 p = camera.WorldToScreen(entity.center);
    const std::array<int32_t, 4> viewport = camera.GetViewport();
    if (!(p.z > 0 && p.z < 1)) return false;
    if (!(p.x >= 0 && p.x <= float(viewport[2]) && p.y >= 0 && p.y <= float(viewport[3]))) return false;
    const ImVec2 text = ImGui::CalcTextSize(entity.name.c_str(), nullptr, false, kLabelWrapWidth);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImVec2 at(p.x, p.y);
    // Flips the label to the other side of its anchor when it would run off the display: at x 700
    // with 120 of text on a display 800 wide, it starts at 580.
    if (at.x + text.x >= display.x) at.x -= text.x;
    if (at.y + text.y >= display.y) at.y -= text.y;
    ImGui::SetNextWindowPos(at, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(entity.IsSelected() ? kLabelAlphaSelected : kLabelAlphaUnselected);
    // The address keeps entities of the same name in separate windows, and what follows ## is not
    // shown.
    const std::string id = "##GeometryEntityLabel_" + std::to_string(reinterpret_cast<uintptr_t>(&entity));
    if (ImGui::Begin(id.c_str(), nullptr, kLabelFlags)) {
        ImGui::TextUnformatted(entity.name.c_str());
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            if (ImGui::GetIO().KeyCtrl) {
                entity.ToggleSelected();
            } else {
                entity.Select();
                Geometry().SetSelectedAllExcept(false, &entity);
            }
        }
    }
    // ImGui wants End after Begin even when Begin returned false.
    ImGui::End();
    return true;
}

// The copy comes after the base list has run, so a flag or colour changed there reaches the
// display in the same call.
void UIGeometryList::Draw() {
    UIListBase::Draw();
    for (LMXGeometryEntity* e : Geometry().GetEntities()) {
        if (e->display == nullptr) continue;
        e->display->draw = e->draw;
        e->display->color = e->color;
    }
}

// Null exempts no entity, so the whole geometry is hidden before the base class moves the
// selection.
LMXEntityBase* UIGeometryList::SelectNext(bool forward) {
    Geometry().SetDrawAllExcept(false, nullptr);
    return UIListBase::SelectNext(forward);
}

void UIGeometryList::DrawHeader() {
    // Without its texture a toggle is skipped together with its SameLine, so the count below keeps
    // its place in the row.
    if (GpuTexture* off = GetIconTexture(eIconColorOn)) {
        if (IconToggle("##_SM", off, UseGeometryColor(), GetIconTexture(eIconColorOff)))
            UseGeometryColor() = !UseGeometryColor();
        ImGui::SameLine();
    }
    if (GpuTexture* off = GetIconTexture(eIconLabelOff)) {
        if (IconToggle("##ShowLabel", off, ShowGeometryLabels(), GetIconTexture(eIconLabelOn)))
            ShowGeometryLabels() = !ShowGeometryLabels();
        ImGui::SameLine();
    }
    LMXProjectGeometry& geometry = Geometry();
    ImGui::Text("%zu / %zu", geometry.GetEntitiesBySelected(true).size(), geometry.entities.size());
}

// A label is submitted only when its entity's row passes through here; rows of another type fail
// the cast and get none.
void UIGeometryList::AfterRow(LMXProjectBase_I* rowProject, LMXEntityBase* base) {
    UIListBase::AfterRow(rowProject, base);
    auto* entity = dynamic_cast<LMXGeometryEntity*>(base);
    if (entity != nullptr && ShowGeometryLabels() && Drawn(entity)) DrawGeometryLabel(*entity);
}

void UIGeometryList::DeselectAll() { Geometry().SetSelectedAllExcept(false, nullptr); }

void UIGeometryList::LookAtSelection() {
    LMXProjectGeometry& geometry = Geometry();
    // Prefers what is both drawn and selected, and falls back to everything drawn.
    std::vector<LMXGeometryEntity*> list = geometry.GetEntitiesByDrawAndSelected(true, true);
    if (list.empty()) list = geometry.GetEntitiesByDraw(true);
    // A lone point gives no useful extent to fit, so the view is set from its centre and normal at
    // a fixed size.
    if (list.size() == 1 && list[0]->kind == eGeometryPoint) {
        LMXCamera::Instance().LookAtPoint(list[0]->center, kPointLookSize, list[0]->normal, Vec3{0, -1, 0});
        return;
    }
    const std::vector<LMXMeshExt*> meshes = DisplayMeshes(list);
    // Entities without a display may leave nothing to fit; the camera then stays where it is.
    if (!meshes.empty()) FitCameraToMeshes(meshes);
}

void UIGeometryList::ToggleDrawSelected() {
    const std::vector<LMXGeometryEntity*> selected = Geometry().GetEntitiesBySelected(true);
    const bool show = std::none_of(selected.begin(), selected.end(), Drawn);
    for (LMXGeometryEntity* e : selected)
        if (e->display != nullptr) e->display->draw = show;
}

void UIGeometryList::ResetSelected() {
    for (LMXGeometryEntity* e : Geometry().GetEntitiesBySelected(true)) {
        e->Deselect();
        if (e->display != nullptr) e->display->draw = true;
    }
}

void UIGeometryList::FocusEntity(size_t index) {
    LMXProjectGeometry& geometry = Geometry();
    if (index + 1 > geometry.entities.size()) return;
    // The cast is unchecked: it relies on this container holding geometry entities only.
    auto* entity = static_cast<LMXGeometryEntity*>(*std::next(geometry.entities.begin(), std::ptrdiff_t(index)));
    geometry.SetDrawAllExcept(false, entity);
    if (entity->display == nullptr) return;
    entity->display->draw = true;
    FitCameraToMeshes({&entity->display->mesh});
}

void UIGeometryList::Duplicate(LMXEntityBase* base) {
    auto* source = dynamic_cast<LMXGeometryEntity*>(base);
    if (source == nullptr) return;
    LMXGeometryEntity* copy = Geometry().AddEntity(source->kind, eGeometryMainList);
    if (copy == nullptr) return;
    copy->CopyFrom(*source);
    // Set last, so the copy ends up with the suffix whatever CopyFrom does to the name: Plane
    // becomes Plane_C.
    copy->SetName(source->GetName() + "_C");
}

void UIGeometryList::DrawContextMenu() {
    UIListBase::DrawContextMenu();
    LMXProject& main = LMXProject::Global();
    // This block and the plane's below appear only when exactly one geometry entity is selected
    // and it is of that kind.
    if (LMXGeometryEntity* axis = OnlySelected(eGeometryAxis)) {
        if (ImGui::BeginMenu("Coordinate Axis")) {
            if (EnabledButton("Apply To Selected##ApplyCoordinateAxisGeometry", true))
                for (LMXEntity* mesh : main.GetEntitiesBySelected(true)) RebaseOnto(mesh, *axis);
            if (ImGui::BeginMenu("Apply To")) {
                size_t row = 0;
                for (LMXEntity* mesh : main.GetEntities()) {
                    // The row number keeps meshes of the same name apart, as ImGui tells items by
                    // their label.
                    const std::string label = mesh->GetName() + "##ApplyTo" + std::to_string(row++);
                    if (ImGui::MenuItem(label.c_str())) RebaseOnto(mesh, *axis);
                }
                ImGui::EndMenu();
            }
            ImGui::EndMenu();
        }
    }
    // Casting null gives null, so this one test covers both no plane and a wrong selection.
    if (auto* plane = dynamic_cast<LMXPlaneGeometryEntity*>(OnlySelected(eGeometryPlane))) {
        if (ImGui::MenuItem("Cut##CutAllMeshesBelowPlaneNormal")) {
            // Goes over the drawn meshes, selected or not, and changes each in place, so the box
            // and the upload are renewed afterwards.
            for (LMXEntity* mesh : main.GetEntitiesByDraw(true)) {
                CutMeshBelowPlane(plane->center, plane->normal, 0.0f, &mesh->mesh, mesh->mesh.GetModelMatrix());
                mesh->mesh.UpdateBoundingBox();
                mesh->UploadMesh(mesh->mesh);
            }
        }
        if (ImGui::BeginMenu("Create")) {
            if (ImGui::MenuItem("Profile")) CreateProfilesFromPlane(Mat4FromRotationTranslation(plane->rotation, plane->center));
            if (ImGui::MenuItem("Clean Cut Plane")) {
                for (LMXEntity* mesh : main.GetEntitiesByDraw(true)) {
                    // A fresh result per mesh, so the source is not written while it is being
                    // clipped.
                    LMXMeshExt clipped;
                    ClipMeshByPlane(clipped, mesh->mesh, plane->center, plane->normal);
                    mesh->SetMesh(&clipped);
                }
            }
            ImGui::EndMenu();
        }
    }
    if (ImGui::MenuItem("Look At")) LookAtSelection();
    if (ImGui::MenuItem("Edit...")) GeometryEditRequested() = true;
    if (ImGui::BeginMenu("Select...")) {
        if (ImGui::MenuItem("Visible")) {
            LMXProjectGeometry& geometry = Geometry();
            // Cleared first, so that Visible replaces the selection instead of adding to it.
            geometry.SetSelectedAllExcept(false, nullptr);
            for (LMXGeometryEntity* e : geometry.GetEntities())
                if (Drawn(e)) e->Select();
        }
        ImGui::EndMenu();
    }
}

}  // namespace LMX
