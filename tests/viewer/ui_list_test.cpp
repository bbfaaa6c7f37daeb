// The entity list base driven through real ImGui frames: rows and header, click, Ctrl and Shift
// selection, double-click after the hover delay, the context menu (rename, delete behind the
// confirmation, order) and the pointers it keeps across frames.
#include <memory>
#include <string>
#include <vector>

#include "support/panel_driver.h"
#include "viewer/icons.h"
#include "viewer/modal_popup.h"
#include "viewer/project.h"
#include "viewer/ui_list.h"

namespace {

using namespace LMX;

class NamedEntity : public LMXEntityBase {
public:
    explicit NamedEntity(std::string n) : name(std::move(n)) {}
    std::string name;
    int activations = 0;
    const std::string GetName() const override { return name; }
    void SetName(const std::string& value) override { name = value; }
    void Activate() override { ++activations; }
};

class NamedProject : public LMXProjectBase<NamedEntity> {};

// Records where each row was drawn, and the double-clicks.
class RecordingList : public UIListBase {
public:
    using UIListBase::UIListBase;
    std::vector<ImRect> rows;
    std::vector<LMXEntityBase*> doubleClicked;
    void AfterRow(LMXProjectBase_I* p, LMXEntityBase* e) override {
        rows.emplace_back(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        UIListBase::AfterRow(p, e);
    }
    void OnDoubleClick(LMXEntityBase* e) override { doubleClicked.push_back(e); }
};

class UIListTest : public kelvane::test::PanelTest {
protected:
    NamedProject project;
    RecordingList list{eUIListDefault};
    std::string drawn;  // what the list drew in the last frame, its popups aside
    bool withGL = false;  // a GL context, for tests that draw the icons

    void SetUp() override {
        GetModalPopup() = ModalPopup();
        StartImGui(withGL, 800, 600);
        project.name = "P";
        list.project = &project;
        body = [this] {
            list.rows.clear();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 500));
            ImGui::Begin("Lists", nullptr, ImGuiWindowFlags_NoSavedSettings);
            drawn = CaptureDrawn([this] { list.Draw(); });
            ImGui::End();
            DrawModalPopup();
        };
    }
    void TearDown() override {
        ReleaseIconTextures();
        PanelTest::TearDown();
        GetModalPopup() = ModalPopup();
    }
    void Add(std::initializer_list<const char*> names) {
        for (const char* n : names) project.entities.push_back(new NamedEntity(n));
    }
    NamedEntity* At(int i) { return static_cast<NamedEntity*>(*std::next(project.entities.begin(), i)); }
    std::string Selection() {
        std::string s;
        for (LMXEntityBase* e : project.entities) s += e->IsSelected() ? '1' : '0';
        return s;
    }
    std::string Names() {
        std::string s;
        for (LMXEntityBase* e : project.entities) s += (s.empty() ? "" : ",") + e->GetName();
        return s;
    }
    ImVec2 Row(int i) {
        if (list.rows.empty()) Step();
        return list.rows.at(size_t(i)).GetCenter();
    }
    // Right-click on a row: the context menu opens on it.
    void OpenMenuOn(int row) {
        Press(Row(row), 1);
        ASSERT_NE(PopupWindow(0), nullptr);
    }
};

TEST_F(UIListTest, EmptyProjectDrawsNothingAndRowsKeepEqualNamesApart) {
    Step();
    EXPECT_EQ(drawn, "");
    Add({"Scan", "Scan", "a", "b", "c", "d", "e", "f", "g", "h"});
    At(4)->selected = At(7)->selected = true;
    Step();
    EXPECT_NE(drawn.find("2 / 10"), std::string::npos) << drawn;
    ASSERT_EQ(list.rows.size(), 10u);
    EXPECT_LT(list.rows[0].Max.y, list.rows[1].Max.y);  // two rows, not one item drawn twice
    At(4)->selected = At(7)->selected = false;
    ClickWith(Row(1), 0);
    EXPECT_EQ(Selection(), "0100000000");
}

TEST_F(UIListTest, ClickCtrlAndShiftSelection) {
    Add({"a", "b", "c", "d", "e"});
    Step();
    ClickWith(Row(1), 0);  // plain click: only this row, and it becomes the anchor
    EXPECT_EQ(Selection(), "01000");
    ClickWith(Row(3), ui::kVkShift);  // range from the anchor
    EXPECT_EQ(Selection(), "01110");
    ClickWith(Row(0), ui::kVkControl);  // Ctrl flips one row, the anchor stays
    EXPECT_EQ(Selection(), "11110");
    ClickWith(Row(2), ui::kVkShift);
    EXPECT_EQ(Selection(), "01100");
    ClickWith(Row(2), 0);  // plain click on a selected row... (two selected: only it stays)
    EXPECT_EQ(Selection(), "00000");
    EXPECT_FALSE(project.HasAnchor());
    ClickWith(Row(4), ui::kVkShift);  // no anchor: the clicked row becomes it, its state kept
    EXPECT_EQ(Selection(), "00000");
    ClickWith(Row(4), 0);
    ClickWith(Row(4), 0);  // plain click on the only selected row leaves nothing selected
    EXPECT_EQ(Selection(), "00000");
}

TEST_F(UIListTest, DoubleClickAfterTheHoverDelayActivates) {
    Add({"a", "b", "c"});
    At(0)->selected = At(2)->selected = true;
    DoubleClick(Row(1));
    EXPECT_EQ(At(1)->activations, 1);
    ASSERT_EQ(list.doubleClicked.size(), 1u);
    EXPECT_EQ(list.doubleClicked[0], At(1));
    EXPECT_FALSE(At(0)->selected);
    EXPECT_FALSE(At(2)->selected);
}

TEST_F(UIListTest, DeleteAllAsksAndOnlyOkDeletes) {
    Add({"a", "b", "c"});
    for (int key : {ui::kVkEscape, ui::kVkReturn}) {
        OpenMenuOn(0);
        HoverMenu(0, 3);  // Copy, Rename, Select..., Delete
        ClickMenu(1, 1);  // Delete Selected, Delete All
        ASSERT_TRUE(GetModalPopup().open);
        EXPECT_EQ(GetModalPopup().title, "Delete Entities?");
        EXPECT_EQ(GetModalPopup().message, "Are you sure you want to delete 3 entities?");
        Key(key);
        EXPECT_FALSE(GetModalPopup().open);
    }
    EXPECT_TRUE(project.entities.empty());
}

TEST_F(UIListTest, EntitiesRemovedWhileTheConfirmationWaitsAreNotRemovedAgain) {
    Add({"a", "b", "c"});
    for (int i = 0; i < 3; ++i) At(i)->selected = true;
    list.DeleteSelected();
    Step();
    // "b" goes by other means, and a new entity may even take its address.
    LMXEntityBase* b = At(1);
    list.contextTarget = b;
    list.scrollTarget = b;
    project.RemoveEntity(b);
    EXPECT_EQ(list.contextTarget, nullptr);
    EXPECT_EQ(list.scrollTarget, nullptr);
    project.entities.push_back(new NamedEntity("late"));
    Key(ui::kVkReturn);
    EXPECT_EQ(Names(), "late");
}

// A part's project closed while its confirmation waits (its entities moved elsewhere first, or
// deleted with it): the answer touches neither the project nor the entities.
TEST_F(UIListTest, AProjectGoneWhileTheConfirmationWaitsIsLeftAlone) {
    for (const bool movedOut : {false, true}) {
        SCOPED_TRACE(movedOut ? "entities moved out first" : "entities deleted with it");
        auto closing = std::make_unique<NamedProject>();
        closing->entities.push_back(new NamedEntity("x"));
        LMXEntityBase* x = closing->entities.front();
        ShowDeleteConfirmation({x}, closing.get());
        ASSERT_TRUE(GetModalPopup().open);
        if (movedOut) {
            closing->entities.clear();
            project.entities.push_back(x);
        }
        closing.reset();
        Key(ui::kVkReturn);
        EXPECT_FALSE(GetModalPopup().open);
        EXPECT_EQ(Names(), movedOut ? "x" : "");
        project.Clear();
    }
}

TEST_F(UIListTest, RenameCutsAtACharacterBoundary) {
    Add({"old"});
    At(0)->selected = true;
    OpenMenuOn(0);
    HoverMenu(0, 1);  // Rename
    ImGuiWindow* menu = PopupWindow(1);
    ASSERT_NE(menu, nullptr);
    Press(MenuRow(menu, 0));  // into the field; its text is all selected
    // 99 ASCII bytes, then "é" (two bytes) across the 100-byte limit.
    const std::string typed = std::string(99, 'x') + "\xC3\xA9" + "yz";
    Type(typed);
    Key(ui::kVkReturn);
    EXPECT_EQ(At(0)->name, std::string(99, 'x'));
    EXPECT_EQ(CutUtf8("ab\xE2\x82\xAC", 4), "ab");
    EXPECT_EQ(CutUtf8("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
}

TEST_F(UIListTest, OrderSortsBytewiseAndStably) {
    Add({"b", "B", "a", "B"});
    NamedEntity* secondB = At(3);
    OpenMenuOn(0);
    HoverMenu(0, 4);  // Order
    ClickMenu(1, 0);  // A-Z
    EXPECT_EQ(Names(), "B,B,a,b");
    EXPECT_EQ(At(1), secondB);
    OpenMenuOn(0);
    HoverMenu(0, 4);
    ClickMenu(1, 1);  // Reverse
    EXPECT_EQ(Names(), "b,a,B,B");
}

TEST_F(UIListTest, MenuItemsFollowTheListSwitches) {
    Add({"a"});
    list.allowCopy = false;
    list.showOrderMenu = false;
    OpenMenuOn(0);
    Steps(2);  // a popup takes its size from the frames after it opened
    EXPECT_EQ(MenuRows(PopupWindow(0)), 3);  // Rename, Select..., Delete
    list.allowCopy = list.showOrderMenu = true;
    Steps(2);
    EXPECT_EQ(MenuRows(PopupWindow(0)), 5);
    EXPECT_EQ(list.contextTarget, At(0));
    EXPECT_TRUE(At(0)->selected);  // the right click selects
}

TEST_F(UIListTest, SelectNextAndMoveSelected) {
    Add({"a", "b", "c"});
    EXPECT_EQ(list.SelectNext(true), At(0));  // nothing selected: the first
    EXPECT_EQ(list.scrollTarget, At(0));
    At(2)->selected = true;
    At(0)->selected = false;
    EXPECT_EQ(list.SelectNext(true), At(2));  // the last stays
    EXPECT_EQ(Selection(), "001");
    EXPECT_EQ(list.SelectNext(false), At(1));
    EXPECT_EQ(Selection(), "010");
    At(0)->selected = true;
    NamedEntity* a = At(0);
    EXPECT_EQ(list.MoveSelected(true), a);  // at the top: order kept, others deselected
    EXPECT_EQ(Names(), "a,b,c");
    EXPECT_EQ(Selection(), "100");
    EXPECT_EQ(list.MoveSelected(false), a);
    EXPECT_EQ(Names(), "b,a,c");
    EXPECT_EQ(Selection(), "010");
    project.SetSelectedAllExcept(false, nullptr);
    EXPECT_EQ(list.MoveSelected(true), nullptr);
    list.project = nullptr;
    EXPECT_EQ(list.SelectNext(true), nullptr);
}

}  // namespace

namespace {

class UIListIconTest : public UIListTest {
protected:
    void SetUp() override {
        withGL = true;
        UIListTest::SetUp();
    }
};

// The draw and lock toggles stand in front of each row only once the icons exist; a toggle on a
// selected row sets every selected row, with Ctrl only its own.
TEST_F(UIListIconTest, DrawAndLockTogglesAppearWithTheIcons) {
    Add({"a", "b", "c"});
    list.showDrawPicker = list.showLockPicker = true;
    Step();
    const float plain = list.rows.at(0).Min.x;
    ASSERT_EQ(BuildIconTextures(16), int(kIconCount));
    Step();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float toggle = 16 + 2 * ImGui::GetStyle().FramePadding.x;
    EXPECT_NEAR(list.rows.at(0).Min.x, plain + 2 * (toggle + spacing), 1.0f);

    At(0)->selected = At(1)->selected = true;
    const float y = Row(1).y;
    const ImVec2 drawToggle{plain + toggle / 2, y}, lockToggle{plain + toggle + spacing + toggle / 2, y};
    ClickWith(drawToggle, 0);
    EXPECT_TRUE(At(0)->draw && At(1)->draw);
    EXPECT_FALSE(At(2)->draw);
    ClickWith(lockToggle, ui::kVkControl);
    EXPECT_FALSE(At(0)->locked);
    EXPECT_TRUE(At(1)->locked);
    EXPECT_EQ(Selection(), "110");  // the toggles do not change the selection
}

}  // namespace
