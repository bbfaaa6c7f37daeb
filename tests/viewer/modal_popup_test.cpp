// The modal popup: requests recorded, bodies drawn each frame, Enter and Escape acting as OK and
// Cancel through ImGui 1.86's key state, and the progress bar's fraction.
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "framework/hooks.h"
#include "imgui_fixture.h"
#include "viewer/imgui_compat.h"
#include "viewer/modal_popup.h"

namespace {

using namespace LMX;

class ModalPopupTest : public kelvane::test::ImGuiTest {
protected:
    void SetUp() override {
        GetModalPopup() = ModalPopup();
        ResetProgress();
        StartImGui(false);
    }
    void TearDown() override {
        ImGuiTest::TearDown();
        GetModalPopup() = ModalPopup();
        ResetProgress();
    }
    // Whether the popup's window was drawn in the last frame.
    static bool Shown(const char* name) {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window && window->Active;
    }
    // Frames with the key held down then released.
    void PressKey(int code) {
        ui::SetVirtualKey(ImGui::GetIO(), code, true);
        Frame(DrawModalPopup);
        ui::SetVirtualKey(ImGui::GetIO(), code, false);
        Frame(DrawModalPopup);
    }
};

TEST_F(ModalPopupTest, EnterAndEscapeActAsOkAndCancel) {
    struct Case { int key; ePopupModalButton expected; } cases[] = {
        {ui::kVkReturn, ePopupOK}, {ui::kVkEscape, ePopupCancel},
    };
    for (const Case& c : cases) {
        std::vector<ePopupModalButton> pressed;
        ShowMessagePopup("Delete Entities?", "Are you sure you want to delete 3 entities?", 3, 0,
                         [&](ePopupModalButton b) { pressed.push_back(b); });
        Frame(DrawModalPopup);
        EXPECT_TRUE(Shown("Delete Entities?##LMXModalPopup"));
        PressKey(c.key);
        ASSERT_EQ(pressed.size(), 1u);
        EXPECT_EQ(pressed[0], c.expected);
        EXPECT_FALSE(GetModalPopup().open);
        Frame(DrawModalPopup);
        EXPECT_FALSE(Shown("Delete Entities?##LMXModalPopup"));
    }
}

TEST_F(ModalPopupTest, ClickOnOkClosesAndUnsetCallbackIsSkipped) {
    ShowMessagePopup("Done", "Finished.", 1, 0, nullptr);
    Frame(DrawModalPopup);
    Frame(DrawModalPopup);
    ImGuiWindow* window = ImGui::FindWindowByName("Done##LMXModalPopup");
    ASSERT_NE(window, nullptr);
    // "OK" is the last item of the window, at its bottom-left.
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    Click(window->Pos.x + pad.x + 5, window->Pos.y + window->Size.y - pad.y - 5, DrawModalPopup);
    EXPECT_FALSE(GetModalPopup().open);
}

TEST_F(ModalPopupTest, NoButtonsStaysOpenAndTheBarCycles) {
    ShowMessagePopup("Aligning", "Please wait", 0, 1, nullptr);
    for (int i = 0; i < 30; ++i) {
        Frame(DrawModalPopup);
        ui::SetVirtualKey(ImGui::GetIO(), i % 2 ? ui::kVkReturn : ui::kVkEscape, i % 4 < 2);
    }
    EXPECT_TRUE(GetModalPopup().open);
    const double t = ImGui::GetTime();
    EXPECT_NEAR(MessagePopupProgress(), t - std::floor(t), 1e-5);
}

TEST_F(ModalPopupTest, SharedProgressDrivesModeTwo) {
    ShowMessagePopup("Aligning", "", 0, 2, nullptr);
    Frame();
    const double t = ImGui::GetTime();
    EXPECT_NEAR(MessagePopupProgress(), t - std::floor(t), 1e-5);  // before the first step
    ProgressTotal = 8.0f;
    ProgressDone = 2.0f;
    EXPECT_FLOAT_EQ(MessagePopupProgress(), 0.25f);
    ProgressTotal = 0.0f;  // an infinite fraction shows a full bar
    EXPECT_FLOAT_EQ(MessagePopupProgress(), 1.0f);
}

TEST_F(ModalPopupTest, CustomBodyKeepsTheMessageStateAndGetsItsData) {
    ShowMessagePopup("First", "kept message", 3, 1, nullptr);
    int data = 0;
    int frames = 0;
    ShowPopup("Share", [&frames](void* user) {
        ++*static_cast<int*>(user);
        ImGui::Text("custom");
        return ++frames < 3;
    }, &data);
    EXPECT_EQ(GetModalPopup().message, "kept message");
    EXPECT_EQ(GetModalPopup().buttonMode, 3);
    EXPECT_EQ(GetModalPopup().progressMode, 1);
    EXPECT_EQ(GetModalPopup().title, "Share");
    for (int i = 0; i < 5; ++i) Frame(DrawModalPopup);
    EXPECT_EQ(data, 3);
    EXPECT_FALSE(GetModalPopup().open);
}

TEST_F(ModalPopupTest, RequestFromAClosingBodyIsShownNext) {
    ShowPopup("One", [](void*) {
        ShowMessagePopup("Two", "next", 1, 0, nullptr);
        return false;
    }, nullptr);
    Frame(DrawModalPopup);
    EXPECT_TRUE(GetModalPopup().open);
    Frame(DrawModalPopup);
    Frame(DrawModalPopup);
    EXPECT_TRUE(Shown("Two##LMXModalPopup"));
    EXPECT_FALSE(Shown("One##LMXModalPopup"));
}

}  // namespace
