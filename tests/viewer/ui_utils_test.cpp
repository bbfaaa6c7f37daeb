// The panels' ImGui helpers driven through real frames: click-or-drag, display-relative sizes,
// window centre, the std::string text field, the main menu bar's height and the buttons.
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "imgui_fixture.h"
#include "viewer/imgui_compat.h"
#include "viewer/ui_utils.h"

namespace {

using namespace LMX;

class UiUtilsTest : public kelvane::test::ImGuiTest {
protected:
    void SetUp() override {
        ResetClickTracking();
        StartImGui(false, 1600, 900);
    }
    void TearDown() override {
        ImGuiTest::TearDown();
        ResetClickTracking();
    }
    // One frame with the mouse at (x, y) and the left button in the given state; the answer of
    // IsClickWithoutDrag(2) in it. A window covers (0, 0)-(50, 50) so that the pointer can be put
    // over ImGui.
    bool ClickFrame(float x, float y, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        ui::SetMousePosition(io, x, y);
        ui::SetMouseButton(io, 0, down);
        bool answer = false;
        Frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(50, 50));
            ImGui::Begin("Cover");
            ImGui::End();
            answer = IsClickWithoutDrag(2.0f);
        });
        return answer;
    }
};

TEST_F(UiUtilsTest, ClickWithoutDragAllowsTheToleranceOnBothAxes) {
    struct Case {
        float releaseX, releaseY;
        bool click;
    } cases[] = {{100, 100, true}, {102, 99, true}, {98, 102, true}, {103, 100, false}, {100, 97, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "release at " << c.releaseX << ", " << c.releaseY);
        ClickFrame(100, 100, false);
        EXPECT_FALSE(ClickFrame(100, 100, true));  // the press itself is never a click
        EXPECT_FALSE(ClickFrame(c.releaseX, c.releaseY, true));
        EXPECT_EQ(ClickFrame(c.releaseX, c.releaseY, false), c.click);
        EXPECT_FALSE(ClickFrame(c.releaseX, c.releaseY, false));  // only the frame of the release
    }
}

TEST_F(UiUtilsTest, ReleaseWithoutItsPressOrOverImGuiIsNoClick) {
    // A release before any press was seen.
    ClickFrame(200, 200, true);
    ResetClickTracking();
    EXPECT_FALSE(ClickFrame(200, 200, false));

    // The press went to an ImGui window; the release outside it has no press of its own.
    ClickFrame(20, 20, false);
    ClickFrame(20, 20, true);
    ClickFrame(200, 200, true);
    EXPECT_FALSE(ClickFrame(200, 200, false));

    // Pressed outside, released over the window: ImGui wants the mouse.
    ClickFrame(60, 20, false);
    ClickFrame(60, 20, true);
    EXPECT_FALSE(ClickFrame(49, 20, false));
    // And that press does not turn a later lone release into a click.
    EXPECT_FALSE(ClickFrame(60, 20, false));
}

TEST_F(UiUtilsTest, SizesRelativeToTheDisplay) {
    Frame([] {
        const Vec2 square = ScaleToDisplaySquare(0.5f);
        EXPECT_FLOAT_EQ(square.x, 450.0f);
        EXPECT_FLOAT_EQ(square.y, 450.0f);
        const Vec2 scaled = ScaleToDisplay(0.25f, 0.5f);
        EXPECT_FLOAT_EQ(scaled.x, 400.0f);
        EXPECT_FLOAT_EQ(scaled.y, 450.0f);
    });
}

TEST_F(UiUtilsTest, WindowCenterAndMenuBarHeight) {
    Frame([] {
        ImGui::SetNextWindowPos(ImVec2(10, 20));
        ImGui::SetNextWindowSize(ImVec2(100, 50));
        ImGui::Begin("Panel");
        const Vec2 c = GetWindowCenter();
        ImGui::End();
        EXPECT_FLOAT_EQ(c.x, 60.0f);
        EXPECT_FLOAT_EQ(c.y, 45.0f);

        const float height = GetMainMenuBarHeight();
        EXPECT_GT(height, ImGui::GetFontSize());
        EXPECT_LT(height, 3 * ImGui::GetFontSize());
    });
}

TEST_F(UiUtilsTest, TextFieldGrowsItsString) {
    std::string text = "ab";
    const std::string typed(300, 'x');
    bool edited = false;
    for (int frame = 0; frame < 4; ++frame) {
        if (frame == 2)
            for (char c : typed) ui::AddInputCharacter(ImGui::GetIO(), unsigned(c));
        Frame([&] {
            ImGui::Begin("Form");
            if (frame == 0) ImGui::SetKeyboardFocusHere();
            edited |= InputTextString("##name", text, 0);
            ImGui::End();
        });
    }
    EXPECT_TRUE(edited);
    EXPECT_EQ(text, typed);  // focusing selected the old text, typing replaced it
}

TEST_F(UiUtilsTest, DisabledButtonsAreNeverPressed) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        int coloured = 0, plain = 0;
        auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("Buttons");
            if (ColoredButton("OK##ok", AcceptButtonColor, enabled)) ++coloured;
            if (EnabledButton("Apply##apply", enabled)) ++plain;
            ImGui::End();
        };
        Frame(body);
        const ImVec2 first = ImGui::FindWindowByName("Buttons")->DC.CursorStartPos;
        const float row = ImGui::GetFrameHeightWithSpacing();
        Click(first.x + 5, first.y + 5, body);
        Click(first.x + 5, first.y + row + 5, body);
        EXPECT_EQ(coloured, enabled ? 1 : 0);
        EXPECT_EQ(plain, enabled ? 1 : 0);
    }
}

}  // namespace
