/*
 * Draws the entities of a project as selectable ImGui rows and turns clicks, menu choices and
 * selection commands into calls on that project. Draw emits the header, then for each entity its
 * pickers, its row, a tooltip or activation, and AfterRow; the context menu shared by the rows
 * comes last. Deletion only files a request: ShowDeleteConfirmation hands it to a popup, and the
 * entities are removed when the answer arrives. Two process-wide registries, one of live lists and
 * one of waiting requests, let the destruction listeners clear entity pointers that outlast a
 * frame.
 */
#include "viewer/ui_list.h"

#include <algorithm>
#include <memory>

#include <imgui.h>
#include <imgui_internal.h>

#include "viewer/icons.h"
#include "viewer/imgui_compat.h"
#include "viewer/modal_popup.h"
#include "viewer/project.h"
#include "viewer/ui_utils.h"

namespace LMX {

namespace {

// Every live list object, and every delete confirmation still waiting for its answer: the
// destroyed-entity listener drops the entity from both.
std::vector<UIListBase*>& LiveLists() {
    // Allocated once and never freed, so a list with static storage can still unregister in its
    // destructor while the program exits.
    static auto* lists = new std::vector<UIListBase*>;
    return *lists;
}

// Shared between a waiting popup and the listeners. A null project means that the project is gone
// and the answer must do nothing.
struct PendingDelete {
    std::vector<LMXEntityBase*> entities;
    LMXProjectBase_I* project = nullptr;
};

// Weak references, so the registry does not prolong a request: the popup's callback holds the
// owning pointer, and the entry expires with it.
std::vector<std::weak_ptr<PendingDelete>>& PendingDeletes() {
    static auto* pending = new std::vector<std::weak_ptr<PendingDelete>>;
    return *pending;
}

// Compares addresses only and never dereferences the entity, so it asks nothing of the state of an
// object being destroyed. A second call for the same entity changes nothing more.
void ForgetEntity(const LMXEntityBase* entity) {
    for (UIListBase* list : LiveLists()) {
        if (list->contextTarget == entity) list->contextTarget = nullptr;
        if (list->scrollTarget == entity) list->scrollTarget = nullptr;
    }
    auto& pending = PendingDeletes();
    // Expired requests are swept here, when an entity is destroyed, and not when their popup
    // closes.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [](const std::weak_ptr<PendingDelete>& p) { return p.expired(); }),
                  pending.end());
    for (const auto& weak : pending)
        if (const auto request = weak.lock()) std::erase(request->entities, entity);
}

// A project gone while its confirmation waits: the answer deletes nothing.
void ForgetProject(const LMXProjectBase_I* project) {
    for (const auto& weak : PendingDeletes())
        if (const auto request = weak.lock(); request && request->project == project) {
            // The null project stops the popup's callback at its first test.
            request->project = nullptr;
            request->entities.clear();
        }
}

// The first in list order, not the first clicked; null when nothing is selected.
LMXEntityBase* FirstSelected(const LMXProjectBase_I& project) {
    for (LMXEntityBase* e : project.entities)
        if (e->IsSelected()) return e;
    return nullptr;
}

}  // namespace

std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte to be dropped, and it exists because the text is longer than
    // maxBytes. With the bytes 61 C3 A9 and a limit of 2, text[2] is the continuation byte A9, so
    // end falls to 1, where C3 is a lead byte, and only 61 remains.
    size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the lead byte of the character at the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void ShowDeleteConfirmation(const std::vector<LMXEntityBase*>& entities, LMXProjectBase_I* project) {
    if (entities.empty() || project == nullptr) return;
    auto request = std::make_shared<PendingDelete>();
    request->entities = entities;
    request->project = project;
    // Registered before the popup is shown, so a destruction at any later moment finds the
    // request.
    PendingDeletes().push_back(request);
    AddEntityDestroyedListener(ForgetEntity);
    AddProjectDestroyedListener(ForgetProject);
    const std::string message = "Are you sure you want to delete " + std::to_string(entities.size()) + " entities?";
    ShowMessagePopup("Delete Entities?", message, 3, 0, [request](ePopupModalButton button) {
        if (button != ePopupOK || request->project == nullptr) return;
        std::vector<LMXEntityBase*> alive;
        // The lookup skips entities that left the project without being destroyed, which the
        // entity listener would not have noticed.
        for (LMXEntityBase* e : request->entities)
            if (request->project->Find(e) != request->project->entities.end()) alive.push_back(e);
        request->entities.clear();
        // Destroying an entity makes ForgetEntity erase from request->entities. The removal works
        // on the separate vector, which no listener here changes while it is being used.
        request->project->RemoveEntities(alive);
    });
}

UIListBase::UIListBase(int32_t listKind) : kind(listKind) {
    LiveLists().push_back(this);
    AddEntityDestroyedListener(ForgetEntity);
}

// Without this, the next ForgetEntity would write through a dangling list pointer.
UIListBase::~UIListBase() { std::erase(LiveLists(), this); }

void UIListBase::Draw() {
    if (!ImGui::GetCurrentContext() || project == nullptr || project->entities.empty()) return;
    DrawHeader();
    // The rows share this one popup id, so a right click on any of them opens the same menu, drawn
    // once after the loop.
    const std::string popupId = "##Popup" + project->name;
    const std::string childId = "##EL_" + project->name;
    if (ImGui::BeginChild(childId.c_str(), ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        const ImGuiIO& io = ImGui::GetIO();
        LMXProjectBase_I* rows = project;
        size_t row = 0;
        // Code called from this loop must leave the current node in the list, because the iterator
        // is advanced afterwards. The context menu, which can reorder the list, runs after the
        // loop.
        for (auto it = rows->entities.begin(); it != rows->entities.end(); ++it, ++row) {
            LMXEntityBase* entity = *it;
            // ImGui shows the part before ## and hashes the whole label, so two entities named
            // Scan at rows 0 and 1 get the distinct ids Scan##0 and Scan##1.
            const std::string label = entity->GetName() + "##" + std::to_string(row);
            DrawRowControls(label, entity);
            if (ImGui::Selectable(label.c_str(), entity->IsSelected(), 0, ImVec2(0, 0))) {
                if (io.KeyShift) {
                    rows->SelectRange(it);
                } else if (io.KeyCtrl) {
                    entity->ToggleSelected();
                } else {
                    entity->ToggleSelected();
                    rows->SelectOnly(it);
                }
            }
            if (ui::IsItemHoveredDelayNormal()) {
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    rows->SetSelectedAllExcept(false, entity);
                    entity->Activate();
                    OnDoubleClick(entity);
                } else {
                    // A tooltip is a window of its own: the row stays the last item afterwards.
                    const ImGuiLastItemData rowItem = GImGui->LastItemData;
                    DrawTooltip(entity);
                    GImGui->LastItemData = rowItem;
                }
            }
            // Acts on the last submitted item, which must still be the row at this point; AfterRow
            // depends on the same condition.
            ImGui::OpenPopupOnItemClick(popupId.c_str(), ImGuiPopupFlags_MouseButtonRight);
            AfterRow(rows, entity);
        }
        if (ImGui::BeginPopupContextItem(popupId.c_str(), ImGuiPopupFlags_MouseButtonRight)) {
            DrawContextMenu();
            ImGui::EndPopup();
        }
    }
    // ImGui requires EndChild even when BeginChild returned false, so it stands outside the if.
    ImGui::EndChild();
}

void UIListBase::OnDoubleClick(LMXEntityBase*) {}
void UIListBase::DrawTooltip(LMXEntityBase*) {}

void UIListBase::DeleteSelected() {
    if (project == nullptr) return;
    ShowDeleteConfirmation(project->GetEntitiesBySelected(true), project);
}

LMXEntityBase* UIListBase::SelectNext(bool forward) {
    if (project == nullptr || project->entities.empty()) return nullptr;
    auto& list = project->entities;
    // The search must come before the deselection below, which would erase the starting point.
    // With A, B, C and B selected, forward gives C and backward gives A; from C, forward stays on
    // C.
    auto first = std::find_if(list.begin(), list.end(), [](LMXEntityBase* e) { return e->IsSelected(); });
    project->SetSelectedAllExcept(false, nullptr);
    auto result = list.begin();
    if (first != list.end()) {
        result = first;
        if (forward) {
            if (std::next(first) != list.end()) result = std::next(first);
        } else if (first != list.begin()) {
            result = std::prev(first);
        }
    }
    (*result)->Select();
    scrollTarget = *result;
    return *result;
}

LMXEntityBase* UIListBase::MoveSelected(bool up) {
    if (project == nullptr || project->entities.empty()) return nullptr;
    auto& list = project->entities;
    auto first = std::find_if(list.begin(), list.end(), [](LMXEntityBase* e) { return e->IsSelected(); });
    if (first == list.end()) return nullptr;
    // Saved because after a swap the iterator's node holds the neighbour. With A, B, C and B
    // selected, moving up exchanges the pointers in the first two nodes and gives B, A, C.
    LMXEntityBase* moved = *first;
    project->SetSelectedAllExcept(false, nullptr);
    if (up && first != list.begin())
        std::iter_swap(first, std::prev(first));
    else if (!up && std::next(first) != list.end())
        std::iter_swap(first, std::next(first));
    moved->Select();
    return moved;
}

void UIListBase::DrawHeader() {
    if (project == nullptr) return;
    const size_t selected = project->GetEntitiesBySelected(true).size();
    ImGui::Text("%zu / %zu", selected, project->entities.size());
}

void UIListBase::DrawRowControls(const std::string& rowLabel, LMXEntityBase* entity) {
    if (entity == nullptr || project == nullptr) return;
    const bool ctrl = ImGui::GetIO().KeyCtrl;
    // An icon toggle stands in front of the row only while its icons exist.
    auto toggle = [&](const char* prefix, int offIcon, int onIcon, bool LMXEntityBase::*flag) {
        GpuTexture* off = GetIconTexture(offIcon);
        if (off == nullptr) return;
        const std::string id = prefix + project->name + rowLabel;
        if (IconToggle(id.c_str(), off, entity->*flag, GetIconTexture(onIcon))) {
            // Selected entities receive the clicked row's new value, not their own inverse:
            // turning a drawn row off also leaves an already hidden one off. With Ctrl held, or on
            // an unselected row, only the clicked entity changes.
            const bool value = !(entity->*flag);
            entity->*flag = value;
            if (!ctrl && entity->IsSelected())
                for (LMXEntityBase* e : project->GetEntitiesBySelected(true)) e->*flag = value;
        }
        ImGui::SameLine();
    };
    if (showDrawPicker) toggle("##DrawPicker", eIconDrawnOff, eIconDrawnOn, &LMXEntityBase::draw);
    if (showColorPicker) {
        const std::string id = "##ColorPicker" + project->name + rowLabel;
        ImGui::ColorEdit3(id.c_str(), &entity->color.x, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoTooltip);
        ImGui::SameLine();
    }
    if (showLockPicker) toggle("##LockPicker", eIconLockedOff, eIconLockedOn, &LMXEntityBase::locked);
}

void UIListBase::AfterRow(LMXProjectBase_I*, LMXEntityBase* entity) {
    // ImGui opens the popup when the button is released, while this reacts to the press, so the
    // entity is already selected when the menu appears. The hover flag lets another row be picked
    // while a popup is open.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) &&
        ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup)) {
        contextTarget = entity;
        entity->Select();
    }
    // Uses the position of the row just drawn, and 0.5 centres it. Clearing the target makes this
    // a single jump, leaving the user free to scroll afterwards.
    if (entity == scrollTarget) {
        ImGui::SetScrollHereY(0.5f);
        scrollTarget = nullptr;
    }
}

void UIListBase::SelectAll() {
    if (project) project->SetSelectedAllExcept(true, nullptr);
}
void UIListBase::DeselectAll() {}
void UIListBase::ToggleSelectionAll() {
    if (project)
        for (LMXEntityBase* e : project->entities) e->ToggleSelected();
}
void UIListBase::LookAtSelection() {}
void UIListBase::ToggleDrawSelected() {}
void UIListBase::ToggleLockSelected() {}
void UIListBase::ResetSelected() {}
bool UIListBase::DeleteSelectedPoints() { return false; }
void UIListBase::InvertLockSelected() {}
void UIListBase::FocusEntity(size_t) {}
void UIListBase::Duplicate(LMXEntityBase*) {}

void UIListBase::DrawContextMenu() {
    if (project == nullptr) return;
    if (allowCopy && ImGui::MenuItem("Copy"))
        for (LMXEntityBase* e : project->GetEntitiesBySelected(true)) Duplicate(e);
    LMXEntityBase* first = FirstSelected(*project);
    // A disabled BeginMenu returns false, so first is not null inside the block.
    if (ImGui::BeginMenu("Rename", first != nullptr)) {
        // renameEditing still holds the previous frame's state here. While the field is idle the
        // text follows the entity's name; while it is active the typed text is kept.
        if (!renameEditing) renameText = first->GetName();
        InputTextString("##Rename", renameText, ImGuiInputTextFlags_AutoSelectAll);
        renameText = CutUtf8(renameText, kMaxRenameBytes);
        renameEditing = ImGui::IsItemActive();
        // The name is stored once, when the field loses focus after a change, not on each
        // keystroke.
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            first->SetName(renameText);
            renameEditing = false;
        }
        ImGui::EndMenu();
    } else {
        // A closed menu ends the edit, so the next opening starts from the entity's current name.
        renameEditing = false;
    }
    if (ImGui::BeginMenu("Select...")) {
        if (ImGui::MenuItem("All"))
            for (LMXEntityBase* e : project->entities) e->Select();
        if (ImGui::MenuItem("None"))
            for (LMXEntityBase* e : project->entities) e->Deselect();
        if (ImGui::MenuItem("Toggle"))
            for (LMXEntityBase* e : project->entities) e->ToggleSelected();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Delete")) {
        if (ImGui::MenuItem("Delete Selected")) ShowDeleteConfirmation(project->GetEntitiesBySelected(true), project);
        if (ImGui::MenuItem("Delete All")) ShowDeleteConfirmation(project->GetEntities(), project);
        ImGui::EndMenu();
    }
    if (showOrderMenu && ImGui::BeginMenu("Order")) {
        // Upper case sorts before lower case: Zed comes before apple, since Z is 0x5A and a is
        // 0x61.
        if (ImGui::MenuItem("A-Z")) {
            // std::list::sort is stable; std::string compares bytewise (as unsigned char).
            project->entities.sort(
                [](const LMXEntityBase* a, const LMXEntityBase* b) { return a->GetName() < b->GetName(); });
        }
        if (ImGui::MenuItem("Reverse")) project->entities.reverse();
        ImGui::EndMenu();
    }
}

}  // namespace LMX
