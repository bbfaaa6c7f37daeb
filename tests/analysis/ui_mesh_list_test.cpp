// The mesh list over the process-wide main project, in real frames: the shader-mode combo, the
// vertex-count search, the cross-section entry, and the commands on selected meshes.
#include "analysis/ui_mesh_list.h"
#include "support/panel_driver.h"
#include "viewer/modal_popup.h"
#include "viewer/project.h"
#include "viewer/render.h"
#include "viewer/toasts.h"
#include "viewer/ui_state.h"

namespace {

using namespace LMX;

// Drives the mesh list with simulated clicks in real ImGui frames, and also calls its commands
// directly, then checks the main project's entities, the toasts and the preview flag. The list,
// the project, the toast queue, the modal popup and the advanced flag are process-wide, so SetUp
// puts them in a known state before the first frame. Menu tests go through OpenMenu, which needs
// at least one entity in the project because it clicks the first row.
class MeshListTest : public kelvane::test::PanelTest {
protected:
    UIMeshList& list = MeshUIList();
    LMXProject& main = LMXProject::Global();

    void SetUp() override {
        ToastQueue().clear();
        GetModalPopup() = ModalPopup();
        StartImGui(true, 900, 700);
        ASSERT_TRUE(LMXRender::Instance().Init());
        main.Clear();
        main.name = "Main";
        main.shaderMode = 0;
        list.project = &main;
        *GetAdvancedUiFlag() = false;
        body = [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(500, 600));
            ImGui::Begin("Meshes", nullptr, ImGuiWindowFlags_NoSavedSettings);
            list.Draw();
            ImGui::End();
            DrawModalPopup();
        };
    }
    void TearDown() override {
        main.Clear();
        list.project = nullptr;
        PanelTest::TearDown();
        ToastQueue().clear();
        *GetAdvancedUiFlag() = false;
    }
    LMXEntity* AddCloud(const std::string& name, size_t points) {
        LMXMesh cloud;
        cloud.vertices.resize(points);
        // Each point's x is its index, so a test can tell which points survive a deletion.
        for (size_t i = 0; i < points; ++i) cloud.vertices[i] = {float(i), 0, 0};
        LMXEntity* e = main.AddEntity(eMainList, &cloud);
        e->SetName(name);
        e->draw = true;
        return e;
    }
    // The first list row: below the header line.
    ImVec2 FirstRow() {
        ImGuiWindow* w = ImGui::FindWindowByName("Meshes");
        return ImVec2(w->Pos.x + 120, w->DC.CursorStartPos.y + ImGui::GetFrameHeightWithSpacing() +
                                          ImGui::GetFrameHeight() * 0.5f);
    }
    void OpenMenu() {
        // A frame has to be drawn first: until then ImGui has no "Meshes" window for FirstRow to
        // find.
        Step();
        Press(FirstRow(), 1);
        Steps(2);
        ASSERT_NE(PopupWindow(0), nullptr);
    }
};

TEST_F(MeshListTest, ShaderComboOffersSixOrTenNamesAndNeverReadsPastThem) {
    AddCloud("a", 3);
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced);
        *GetAdvancedUiFlag() = advanced;
        // Mode 8 lies outside the six names (0 to 5) but inside the ten (0 to 9). It is set in
        // each pass because the click at the end of the previous one leaves 3.
        main.shaderMode = 8;  // no name among the six: no preview, nothing read past the list
        Step();
        ImGuiWindow* w = ImGui::FindWindowByName("Meshes");
        Press(ImVec2(w->DC.CursorStartPos.x + 10, w->DC.CursorStartPos.y + ImGui::GetFrameHeight() * 0.5f));
        Steps(2);
        ImGuiWindow* combo = PopupWindow(0);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(MenuRows(combo), advanced ? 10 : 6);
        EXPECT_EQ(ShaderModeChoiceCount(), advanced ? 10 : 6);
        ClickMenu(0, 3);  // "Normal"
        EXPECT_EQ(main.shaderMode, 3);
    }
}

TEST_F(MeshListTest, BelowNVerticesSelectsStrictlyBelowTheThreshold) {
    AddCloud("small", 19999);
    AddCloud("equal", 20000);
    AddCloud("large", 20001);
    OpenMenu();
    HoverMenu(0, 2);  // Select... (the base items and the mesh list's in one menu)
    HoverMenu(1, 5);  // All, None, Toggle, Locked, Visible, Search
    ImGuiWindow* search = PopupWindow(2);
    ASSERT_NE(search, nullptr);
    // No threshold is typed in, so the test relies on the value the search opens with. The three
    // clouds bracket 20000 by one vertex on each side.
    ASSERT_TRUE(PressItem(search, "Select", search->Pos.x + search->WindowPadding.x + 10));
    std::string selected;
    for (LMXEntityBase* e : main.entities) selected += e->IsSelected() ? '1' : '0';
    // One digit per entity in list order: 19999 is selected, 20000 and 20001 are not. A test for
    // "at or below" would give "110".
    EXPECT_EQ(selected, "100");
    ASSERT_FALSE(ToastQueue().empty());
    EXPECT_STREQ(ToastQueue().back().content, "Meshes Selected 1 / 3 ");
    EXPECT_EQ(ToastQueue().back().type, eToastSuccess);
}

TEST_F(MeshListTest, ShowCrossSectionsOnlyForTwoSelectedProfiles) {
    LMXEntity* a = AddCloud("a", 4);
    LMXEntity* b = AddCloud("b", 4);
    a->type = eProfile;
    // Both are selected from the start, so the type of b is the only thing that changes between
    // the two row counts.
    a->selected = b->selected = true;
    OpenMenu();
    const int withoutEntry = MenuRows(PopupWindow(0));
    b->type = eProfile;
    Steps(2);
    EXPECT_EQ(MenuRows(PopupWindow(0)), withoutEntry + 1);
    CrossSectionPreviewOpen() = false;
    // Rows count from 0, so the old row count is the index of the added last row: with 12 rows
    // before, the new one is row 12.
    ClickMenu(0, withoutEntry);
    EXPECT_TRUE(CrossSectionPreviewOpen());
}

TEST_F(MeshListTest, DeleteSelectedPointsOnDrawnMeshes) {
    LMXEntity* whole = AddCloud("whole", 4);
    LMXEntity* part = AddCloud("part", 4);
    LMXEntity* hidden = AddCloud("hidden", 4);
    EXPECT_FALSE(list.DeleteSelectedPoints());
    whole->mesh.selection = {0, 1, 2, 3};
    part->mesh.selection = {0, 2, 3};
    hidden->mesh.selection = {0};
    hidden->draw = false;
    EXPECT_TRUE(list.DeleteSelectedPoints());
    // All four points of "whole" were selected, so the entity itself is removed and its pointer
    // must not be used from here on. "part" loses points 0, 2 and 3 and keeps the one with x = 1;
    // "hidden" is not drawn and keeps its selected point.
    ASSERT_EQ(main.entities.size(), 2u);  // "whole" went
    EXPECT_EQ(part->mesh.vertices.size(), 1u);
    EXPECT_EQ(part->mesh.vertices[0].x, 1.0f);
    EXPECT_TRUE(part->mesh.selection.empty());
    EXPECT_EQ(hidden->mesh.vertices.size(), 4u);
}

TEST_F(MeshListTest, DuplicateAndLockCommands) {
    LMXEntity* scan = AddCloud("Scan", 3);
    scan->locked = true;
    scan->selected = true;
    scan->color = {0.1f, 0.2f, 0.3f};
    list.Duplicate(scan);
    list.Duplicate(scan);
    ASSERT_EQ(main.entities.size(), 3u);
    // Copies go to the end of the list, so the order is the source, "Scan_C", then the second
    // copy, which needs a different name because the first is taken.
    auto* copy = static_cast<LMXEntity*>(*std::next(main.entities.begin()));
    auto* second = static_cast<LMXEntity*>(main.entities.back());
    EXPECT_EQ(copy->GetName(), "Scan_C");
    EXPECT_NE(second->GetName(), "Scan_C");
    EXPECT_TRUE(copy->draw);
    EXPECT_FALSE(copy->locked);
    // The source is locked and selected, but the copy starts with neither; colour and vertices do
    // carry over.
    EXPECT_FALSE(copy->IsSelected());
    EXPECT_EQ(copy->color.z, 0.3f);
    EXPECT_EQ(copy->mesh.vertices.size(), 3u);

    copy->selected = true;  // one locked, one unlocked
    // A mixed selection is locked as a whole rather than flipped one by one, which would have
    // unlocked scan. Only when all selected meshes are locked does the next call unlock them.
    list.ToggleLockSelected();
    EXPECT_TRUE(scan->locked && copy->locked);
    list.ToggleLockSelected();
    EXPECT_FALSE(scan->locked || copy->locked);

    scan->mesh.translation = {1, 2, 3};
    scan->locked = true;
    // The lock does not hold back a reset: the locked mesh returns to zero translation and is
    // deselected as well.
    list.ResetSelected();
    EXPECT_EQ(scan->mesh.translation.x, 0.0f);
    EXPECT_FALSE(scan->IsSelected());
}

TEST_F(MeshListTest, SelectNextShowsOneMeshAtATime) {
    LMXEntity* a = AddCloud("a", 3);
    LMXEntity* b = AddCloud("b", 3);
    a->selected = true;
    // No frame runs in this test, so the changed draw flags and the scroll target come from
    // SelectNext itself, not from drawing the list.
    EXPECT_EQ(list.SelectNext(true), b);
    EXPECT_TRUE(b->draw);
    EXPECT_FALSE(a->draw);
    EXPECT_EQ(list.scrollTarget, b);
}

}  // namespace
