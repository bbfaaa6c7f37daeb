/*
 * Draws the entity lists as tabs of one ImGui window, binding the shared list objects to their
 * projects before the open tab's list is drawn.
 */
#include "addin/entity_panels.h"

#include <imgui.h>

#include "analysis/geometry_entity.h"
#include "analysis/ui_geometry_list.h"
#include "analysis/ui_mesh_list.h"
#include "viewer/project.h"
#include "viewer/saved_views.h"
#include "viewer/scans.h"
#include "viewer/ui_view_scan_lists.h"

namespace KLV {

namespace {
constexpr float kPanelWidthFraction = 0.25f;
}  // namespace

void DrawEntityPanels() {
    if (!ImGui::GetCurrentContext()) return;
    // Geometry and views follow the active document, so a binding kept from an earlier frame could
    // show another document's entities.
    LMX::MeshUIList().project = &LMX::LMXProject::Global();
    LMX::GeometryUIList().project = &LMX::DocumentGeometry();
    LMX::ViewUIList().project = &LMX::DocumentViews();
    LMX::ScanUIList().project = &LMX::LMXProjectScans::Global();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_FirstUseEver);
    // Applies only while ImGui has no stored size for this window, so a user's resize is kept; a
    // 1600 by 900 display gives 400 by 900.
    ImGui::SetNextWindowSize(ImVec2(kPanelWidthFraction * display.x, display.y), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Entities##KLVEntityPanels", nullptr, ImGuiWindowFlags_NoCollapse)) {
        struct Tab {
            const char* label;
            LMX::UIListBase& list;
        };
        const Tab tabs[] = {
            {"Meshes", LMX::MeshUIList()},
            {"Geometry", LMX::GeometryUIList()},
            {"Views", LMX::ViewUIList()},
            {"Scans", LMX::ScanUIList()},
        };
        if (ImGui::BeginTabBar("##KLVEntityLists")) {
            for (const Tab& tab : tabs)
                if (ImGui::BeginTabItem(tab.label)) {
                    tab.list.Draw();
                    ImGui::EndTabItem();
                }
            ImGui::EndTabBar();
        }
    }
    // ImGui needs End even when Begin returned false, unlike the tab calls above.
    ImGui::End();
}

}  // namespace KLV
