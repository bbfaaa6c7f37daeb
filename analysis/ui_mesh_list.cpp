/*
 * Drives the mesh list through the process-wide main project: each command takes a fresh list of
 * entity pointers from it, changes flags or mesh data, and leaves ownership with the project.
 * Selection, draw flags and locks live in the entities, so header, rows, shortcuts and context
 * menu share state without copies here. Commands that edit a mesh's arrays call UploadMesh
 * afterwards. The process-wide switches are function-local statics handed out by reference, so
 * callers can both read and set them.
 */
#include "analysis/ui_mesh_list.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "analysis/profiles.h"
#include "viewer/camera.h"
#include "viewer/entity_info.h"
#include "viewer/icons.h"
#include "viewer/project.h"
#include "viewer/render.h"
#include "viewer/shaders.h"
#include "viewer/toasts.h"
#include "viewer/ui_settings.h"
#include "viewer/ui_state.h"
#include "viewer/ui_utils.h"

namespace LMX {

namespace {

// The basic choices are modes 0 to 5. The combo passes its row index straight to SetShaderMode, so
// this cut can only drop modes from the end of the enumeration.
constexpr int kBasicShaderModes = 6;

LMXProject& Main() { return LMXProject::Global(); }

// The thumbnail size in rows of text.
constexpr float kThumbnailRows = 3.0f;
constexpr float kThumbnailIndentRows = 4.0f;

// The vector is a snapshot of non-owning pointers, so callers may deselect entities while looping
// over it.
std::vector<LMXEntity*> Selected() { return Main().GetEntitiesBySelected(true); }

// For use after the arrays of these meshes were edited in place.
void UploadAll(const std::vector<LMXEntity*>& entities) {
    for (LMXEntity* e : entities) e->UploadMesh(e->mesh);
}

}  // namespace

UIMeshList::UIMeshList() : UIListBase(eUIListMesh) {
    showDrawPicker = showColorPicker = showLockPicker = true;
}

UIMeshList& MeshUIList() {
    static UIMeshList list;
    return list;
}

int32_t& MeshListVertexThreshold() {
    static int32_t threshold = 20000;
    return threshold;
}

bool& CrossSectionPreviewOpen() {
    static bool open = false;
    return open;
}

int ShaderModeChoiceCount() { return *GetAdvancedUiFlag() ? int(eShaderModeCount) : kBasicShaderModes; }

// The cast also turns away a null entity, and other entity types get no tooltip. The plot is a
// square of a quarter of the shorter display side: 1920 x 1080 gives 270 pixels.
void UIMeshList::DrawTooltip(LMXEntityBase* base) {
    auto* entity = dynamic_cast<LMXEntity*>(base);
    if (entity == nullptr || entity->type != eProfile) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float side = 0.25f * std::min(display.x, display.y);
    ImGui::BeginTooltip();
    DrawProfilePreviewPlot(entity, ImVec2(side, side));
    ImGui::EndTooltip();
}

LMXEntityBase* UIMeshList::SelectNext(bool forward) {
    LMXEntityBase* result = UIListBase::SelectNext(forward);
    if (auto* entity = dynamic_cast<LMXEntity*>(result)) {
        // The entity is passed below as the exception to hiding, so it has to be switched on here.
        // Otherwise stepping onto a hidden entity could leave nothing drawn.
        entity->draw = true;
        Main().SetDrawAllExcept(false, entity);
    }
    return result;
}

void UIMeshList::DrawHeader() {
    LMXRender& render = LMXRender::Instance();
    // Without its icon texture a switch is left out of the row, SameLine included, and its setting
    // keeps its value.
    if (GpuTexture* off = GetIconTexture(eIconColorOff)) {
        if (IconToggle("##_SM", off, render.showMeshColor, GetIconTexture(eIconColorOn)))
            render.showMeshColor = !render.showMeshColor;
        ImGui::SameLine();
    }
    bool& thumbnails = ShowThumbnailImage();
    if (GpuTexture* off = GetIconTexture(eIconThumbnailOff)) {
        if (IconToggle("##_SI", off, thumbnails, GetIconTexture(eIconThumbnailOn))) thumbnails = !thumbnails;
        ImGui::SameLine();
    }
    LMXProject& main = Main();
    const int names = ShaderModeChoiceCount();
    // A mode without a name in the offered list (6 to 9 without the advanced interface) shows no
    // preview rather than a name past the list.
    const char* preview = main.shaderMode >= 0 && main.shaderMode < names ? ShaderModeLabel(main.shaderMode) : "";
    ImGui::PushItemWidth(5 * ImGui::GetFontSize());
    if (ImGui::BeginCombo("##Shader", preview, 0)) {
        for (int i = 0; i < names; ++i)
            if (ImGui::Selectable(ShaderModeLabel(i), false)) main.SetShaderMode(i);
        ImGui::EndCombo();
    }
    ImGui::PopItemWidth();
    ImGui::SameLine();
    // Selected count, then the count of all entities in the project.
    ImGui::Text("%zu / %zu", main.GetEntitiesBySelected(true).size(), main.entities.size());
}

// Creates and frees thumbnails lazily, row by row: one is rendered the first time its row passes
// here with thumbnails on, and released the first time it passes with them off.
void UIMeshList::AfterRow(LMXProjectBase_I* rowProject, LMXEntityBase* base) {
    UIListBase::AfterRow(rowProject, base);
    auto* entity = dynamic_cast<LMXEntity*>(base);
    if (entity == nullptr) return;
    if (!ShowThumbnailImage()) {
        if (entity->thumbnail != nullptr) entity->ReleaseThumbnail();
        return;
    }
    const float h = ImGui::GetTextLineHeightWithSpacing();
    if (entity->thumbnail == nullptr) {
        // The row height is floored before scaling, so the side is a whole number of pixels: a
        // height of 17.6 gives 3 x 17 = 51.
        const int side = int(kThumbnailRows * std::floor(h));
        entity->RenderThumbnail(side, side, Vec4{0, 0, 0, 0});
    }
    ImGui::Indent(kThumbnailIndentRows * h);
    DrawTextureImage(entity->thumbnail);
    // Takes back exactly the indent added above; ImGui keeps an indent until it is undone, so the
    // following rows would shift right.
    ImGui::Unindent(kThumbnailIndentRows * h);
}

void UIMeshList::SelectAll() { Main().SetSelectedAllExcept(true, nullptr); }
void UIMeshList::DeselectAll() { Main().SetSelectedAllExcept(false, nullptr); }

void UIMeshList::LookAtSelection() {
    std::vector<LMXEntity*> meshes = Main().GetEntitiesByDrawAndSelected(true, true);
    // Also reached when entities are selected but all of them are hidden. With nothing drawn at
    // all the camera stays where it is.
    if (meshes.empty()) meshes = Main().GetEntitiesByDraw(true);
    if (!meshes.empty()) FitCameraToMeshes(ToMeshExtList(meshes));
}

void UIMeshList::ToggleDrawSelected() {
    const std::vector<LMXEntity*> selected = Selected();
    // Decided before the loop writes any flag, so all entities get the same value. With one of
    // three drawn, the first call hides all three and the next shows all three.
    const bool anyDrawn = std::any_of(selected.begin(), selected.end(), [](LMXEntity* e) { return e->draw; });
    for (LMXEntity* e : selected) e->draw = !anyDrawn;
}

void UIMeshList::ToggleLockSelected() {
    const std::vector<LMXEntity*> selected = Selected();
    // A mixed selection counts as not locked: one locked and one unlocked both become locked, and
    // the next call unlocks both.
    const bool allLocked = std::all_of(selected.begin(), selected.end(), [](LMXEntity* e) { return e->locked; });
    for (LMXEntity* e : selected) e->locked = !allLocked;
}

void UIMeshList::InvertLockSelected() {
    for (LMXEntity* e : Selected()) e->locked = !e->locked;
}

// Also ends the selection, so a second call finds nothing to reset. The context menu's "Reset
// Position" differs: it keeps the selection and unlocks instead.
void UIMeshList::ResetSelected() {
    for (LMXEntity* e : Selected()) {
        e->mesh.ResetTransform();
        e->Deselect();
        e->draw = true;
    }
}

bool UIMeshList::DeleteSelectedPoints() {
    // A separate list, so removing an entity from the project inside the loop does not disturb the
    // iteration.
    const std::vector<LMXEntity*> drawn = Main().GetEntitiesByDraw(true);
    if (std::none_of(drawn.begin(), drawn.end(), [](LMXEntity* e) { return !e->mesh.selection.empty(); }))
        return false;
    for (LMXEntity* e : drawn) {
        if (e->mesh.selection.empty()) continue;
        // Compares counts only, which relies on the selection holding each vertex index once. The
        // removed entity must not be touched again, hence the continue.
        if (e->mesh.selection.size() == e->mesh.vertices.size()) {
            Main().RemoveEntity(e);
            continue;
        }
        e->mesh.RemoveVertices(e->mesh.selection);
        // The indices refer to the array before removal, so they are dropped once RemoveVertices
        // has used them. The bounding box is then taken from the remaining vertices.
        e->mesh.selection.clear();
        e->mesh.UpdateBoundingBox();
        e->UploadMesh(e->mesh);
    }
    return true;
}

void UIMeshList::FocusEntity(size_t index) {
    LMXProject& main = Main();
    // Accepts 0 to size - 1: with five entities, index 4 passes and index 5 returns with nothing
    // changed. An empty project returns for index 0.
    if (index + 1 > main.entities.size()) return;
    auto* entity = static_cast<LMXEntity*>(*std::next(main.entities.begin(), std::ptrdiff_t(index)));
    entity->draw = true;
    main.SetDrawAllExcept(false, entity);
    FitCameraToMeshes({&entity->mesh});
}

void UIMeshList::Duplicate(LMXEntityBase* base) {
    auto* source = dynamic_cast<LMXEntity*>(base);
    if (source == nullptr) return;
    // The copy goes into the main project whichever list the source came from. Placement in the
    // view, colour and sizes are carried over one by one below; only the profile type is passed
    // on, other sources keep the type AddEntity gives.
    LMXEntity* copy = Main().AddEntity(eMainList, nullptr);
    copy->mesh.CopyFrom(source->mesh);
    if (source->type == eProfile) copy->type = eProfile;
    copy->color = source->color;
    copy->lineWidth = source->lineWidth;
    copy->pointSize = source->pointSize;
    copy->UploadMesh(copy->mesh);
    copy->SetName(source->GetName() + "_C");
}

void UIMeshList::DrawContextMenu() {
    UIListBase::DrawContextMenu();
    LMXProject& main = Main();
    // Taken after the base menu has run, and shared by the items below that act on the selection.
    const std::vector<LMXEntity*> selected = Selected();
    const bool any = !selected.empty();
    if (ImGui::MenuItem("Look At")) LookAtSelection();
    if (ImGui::MenuItem("Reset Position")) {
        for (LMXEntity* e : selected) {
            e->mesh.ResetTransform();
            e->locked = false;
        }
        // Comes after the transforms are reset, so the camera fits the meshes at their new
        // placement.
        LookAtSelection();
    }
    if (ImGui::BeginMenu("Delete")) {
        ImGui::Separator();
        struct Item {
            const char* label;
            void (*empty)(LMXMeshExt&);
        };
        // Lambdas without captures convert to plain function pointers, so one loop serves all four
        // items. Each empties a single array and leaves the vertices alone.
        static constexpr Item kItems[] = {
            {"Faces", [](LMXMeshExt& m) { m.faces.clear(); }},
            {"Normals", [](LMXMeshExt& m) { m.normals.clear(); }},
            {"Colors", [](LMXMeshExt& m) { m.colours.clear(); }},
            {"UVs", [](LMXMeshExt& m) { m.texcoords.clear(); }},
        };
        for (const Item& item : kItems)
            if (ImGui::MenuItem(item.label, nullptr, false, any)) {
                for (LMXEntity* e : selected) item.empty(e->mesh);
                UploadAll(selected);
            }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Draw")) {
        struct Item {
            const char* menu;
            // A pointer to member function, so the same Show and Hide buttons serve both the box
            // and the axis.
            void (LMXEntity::*show)(bool);
        };
        static constexpr Item kItems[] = {{"Bounding Box", &LMXEntity::ShowBoundingBox}, {"Axis", &LMXEntity::ShowAxis}};
        for (const Item& item : kItems) {
            if (!ImGui::BeginMenu(item.menu)) continue;
            if (EnabledButton("Show", true))
                for (LMXEntity* e : selected) (e->*item.show)(true);
            ImGui::SameLine();
            if (EnabledButton("Hide", true))
                for (LMXEntity* e : selected) (e->*item.show)(false);
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Select...")) {
        if (ImGui::MenuItem("Locked")) {
            // Clearing first makes the result replace the old selection rather than add to it;
            // "Visible" and "Search" do the same.
            main.SetSelectedAllExcept(false, nullptr);
            for (LMXEntity* e : main.GetEntities())
                if (e->locked) e->Select();
        }
        if (ImGui::MenuItem("Visible")) {
            main.SetSelectedAllExcept(false, nullptr);
            for (LMXEntity* e : main.GetEntities())
                if (e->draw) e->Select();
        }
        if (ImGui::BeginMenu("Search")) {
            ImGui::InputInt("Below N Vertices ", &MeshListVertexThreshold(), 1, 100);
            if (EnabledButton("Select", true)) {
                main.SetSelectedAllExcept(false, nullptr);
                int count = 0;
                // Signed 64-bit on both sides keeps a negative input harmless: -1 selects nothing,
                // where an unsigned comparison would select everything. The test is strict, so at
                // 20000 a mesh of exactly 20000 vertices is not selected.
                const int64_t threshold = MeshListVertexThreshold();
                for (LMXEntity* e : main.GetEntities())
                    if (int64_t(e->mesh.vertices.size()) < threshold) {
                        e->Select();
                        ++count;
                    }
                PushToast(Toast(eToastSuccess, "Meshes Selected %d / %d ", count, int(main.entities.size())));
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Information", any)) {
        DrawEntityInfoPanel(selected, dynamic_cast<LMXEntity*>(contextTarget));
        ImGui::EndMenu();
    }
    // The size test comes first because the indexing depends on it, and the menu item last, so it
    // appears only for exactly two selected profiles.
    if (selected.size() == 2 && selected[0]->type == eProfile && selected[1]->type == eProfile &&
        ImGui::MenuItem("Show Cross Sections")) {
        // Earlier previews are cleared before the new pair is added, so the two selected profiles
        // are compared on their own.
        ClearCrossSectionPreviews();
        AddCrossSectionPreviews(selected);
        CrossSectionPreviewOpen() = true;
    }
}

}  // namespace LMX
