// Toasts: ages, phases and opacity on a controlled clock, and the stack drawn with real pixels.
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "imgui_fixture.h"
#include "viewer/toasts.h"
#include "viewer/ui_frame.h"

namespace {

using namespace LMX;

int64_t gNowTicks = 0;
int64_t FakeClock() { return gNowTicks; }
void SetNowMs(int64_t ms) { gNowTicks = ms * 10000; }

class ToastTest : public kelvane::test::ImGuiTest {
protected:
    void SetUp() override {
        SetNowMs(1000000);
        SetToastClockForTesting(FakeClock);
        ToastQueue().clear();
    }
    void TearDown() override {
        ImGuiTest::TearDown();
        ToastQueue().clear();
        SetToastClockForTesting(nullptr);
    }
    static ImGuiWindow* ToastWindow(int slot) {
        return ImGui::FindWindowByName(("##TOAST" + std::to_string(slot)).c_str());
    }
    // Whether the toast window of that slot was drawn in the last frame.
    static bool Drawn(int slot) {
        ImGuiWindow* w = ToastWindow(slot);
        return w && w->Active;
    }
};

TEST_F(ToastTest, PhasesAndOpacityFollowTheAge) {
    const int64_t t = 1000000;
    const Toast toast(eToastSuccess, "Saved");
    struct Case { int64_t ms; uint8_t phase; float opacity; } cases[] = {
        {0, eToastFadeIn, 0.0f},      {75, eToastFadeIn, 0.4f},      {150, eToastFadeIn, 0.8f},
        {151, eToastWait, 0.8f},      {3150, eToastWait, 0.8f},      {3225, eToastFadeOut, 0.4f},
        {3300, eToastFadeOut, 0.0f},  {3301, eToastExpired, 0.0f},
    };
    for (const Case& c : cases) {
        SetNowMs(t + c.ms);
        EXPECT_EQ(GetToastAgeMs(toast), c.ms);
        EXPECT_EQ(GetToastPhase(toast), c.phase) << c.ms;
        EXPECT_NEAR(GetToastOpacity(toast), c.opacity, 1e-6) << c.ms;
    }
    // Ages are whole milliseconds, truncated.
    gNowTicks = t * 10000 + 74 * 10000 + 9999;
    EXPECT_EQ(GetToastAgeMs(toast), 74);
}

TEST_F(ToastTest, ConstructionFormatsAndCutsTheText) {
    const Toast formatted(eToastSuccess, "Meshes Selected %d / %d ", 3, 7);
    EXPECT_STREQ(formatted.content, "Meshes Selected 3 / 7 ");
    EXPECT_EQ(formatted.dismissTime, 3000);
    EXPECT_EQ(formatted.title[0], '\0');
    EXPECT_EQ(formatted.buttonLabel[0], '\0');
    EXPECT_FALSE(formatted.buttonCallback);
    EXPECT_EQ(formatted.windowFlags, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);

    const std::string longText(5000, 'x');
    const Toast cut(eToastInfo, "%s", longText.c_str());
    EXPECT_EQ(std::strlen(cut.content), 4095u);

    const Toast empty(eToastError, nullptr);
    EXPECT_EQ(empty.content[0], '\0');
    const Toast percent(eToastInfo, "100%% done");
    EXPECT_STREQ(percent.content, "100% done");

    // Copies carry the callback; the queue holds copies.
    int calls = 0;
    Toast withButton(eToastInfo, "x");
    withButton.buttonCallback = [&calls] { ++calls; };
    PushToast(withButton);
    withButton.buttonCallback = nullptr;
    ASSERT_EQ(ToastQueue().size(), 1u);
    ToastQueue()[0].buttonCallback();
    EXPECT_EQ(calls, 1);
    RemoveToast(5);  // outside the queue: nothing
    RemoveToast(0);
    EXPECT_TRUE(ToastQueue().empty());
}

TEST_F(ToastTest, StackSitsInTheBottomRightCornerAndShowsSixAtMost) {
    StartImGui(true);
    for (int i = 0; i < 10; ++i) {
        SetNowMs(1000000 + i);  // each a millisecond younger than the one before
        PushToast(Toast(eToastSuccess, "Toast %d", i));
    }
    SetNowMs(1000000 + 1000);
    Frame();
    Frame();  // auto-resized windows take their size from the frame before
    for (int slot = 0; slot < 6; ++slot) EXPECT_TRUE(Drawn(slot)) << slot;
    EXPECT_EQ(ToastWindow(6), nullptr);
    EXPECT_EQ(ToastQueue().size(), 10u);

    // The oldest sits 20 pixels from the corner, each newer one above it with a 10-pixel gap.
    ImGuiWindow* bottom = ToastWindow(0);
    EXPECT_FLOAT_EQ(bottom->Pos.x + bottom->Size.x, float(Width() - 20));
    EXPECT_FLOAT_EQ(bottom->Pos.y + bottom->Size.y, float(Height() - 20));
    ImGuiWindow* next = ToastWindow(1);
    EXPECT_FLOAT_EQ(next->Pos.y + next->Size.y, bottom->Pos.y - 10.0f);

    // The success icon is drawn in green over the stack; the rest of the view stays clear.
    const auto pixels = Pixels();
    auto green = [](const uint8_t* p) { return p[1] > 120 && p[0] < 60 && p[2] < 60; };
    const int x0 = int(bottom->Pos.x), y0 = int(bottom->Pos.y);
    EXPECT_GT(kelvane::test::CountPixels(pixels, Width(), x0, y0, Width(), Height(), green), 10);
    auto lit = [](const uint8_t* p) { return p[0] + p[1] + p[2] > 0; };
    EXPECT_EQ(kelvane::test::CountPixels(pixels, Width(), 0, 0, Width() / 3, Height() / 3, lit), 0);

    // Past the first toast's life: it goes at the next frame, the one above takes its place in
    // the same frame, and the seventh appears.
    SetNowMs(1000000 + 3301);
    Frame();
    EXPECT_EQ(ToastQueue().size(), 9u);
    EXPECT_STREQ(ToastQueue()[0].content, "Toast 1");
    Frame();
    EXPECT_TRUE(Drawn(5));
    ImGuiWindow* moved = ToastWindow(0);
    EXPECT_FLOAT_EQ(moved->Pos.y + moved->Size.y, float(Height() - 20));

    // All expired, including those never shown.
    SetNowMs(1000000 + 10000);
    Frame();
    EXPECT_TRUE(ToastQueue().empty());
}

TEST_F(ToastTest, CloseGlyphRemovesTheToastWithoutSkippingTheNext) {
    StartImGui(true);
    PushToast(Toast(eToastNone, "Link copied to clipboard."));
    PushToast(Toast(eToastError, "Measure Failed: "));
    SetNowMs(1000000 + 500);
    Frame();
    Frame();
    // A type 0 toast has no icon and no title: its first item is the close glyph.
    ImGuiWindow* first = ToastWindow(0);
    ASSERT_NE(first, nullptr);
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    Click(first->Pos.x + pad.x + 4, first->Pos.y + pad.y + 4);
    ASSERT_EQ(ToastQueue().size(), 1u);
    EXPECT_EQ(ToastQueue()[0].type, eToastError);
    Frame();
    EXPECT_TRUE(Drawn(0));
    ImGuiWindow* now = ToastWindow(0);
    EXPECT_FLOAT_EQ(now->Pos.y + now->Size.y, float(Height() - 20));
    EXPECT_FALSE(Drawn(1));
}

TEST_F(ToastTest, ButtonCallbackRunsAndTheToastStays) {
    StartImGui(true);
    int calls = 0;
    Toast toast(eToastInfo, "Upload completed.");
    std::strcpy(toast.buttonLabel, "Open");
    toast.buttonCallback = [&calls] { ++calls; };
    PushToast(toast);
    SetNowMs(1000000 + 500);
    Frame();
    Frame();
    ImGuiWindow* w = ToastWindow(0);
    ASSERT_NE(w, nullptr);
    // The button is the last line of the window.
    const ImVec2 pad = ImGui::GetStyle().WindowPadding;
    Click(w->Pos.x + pad.x + 6, w->Pos.y + w->Size.y - pad.y - 6);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ToastQueue().size(), 1u);
}

TEST_F(ToastTest, NothingHappensWithoutAContext) {
    PushToast(Toast(eToastWarning, "%s: Has no UVs!", "mesh"));
    SetNowMs(1000000 + 10000);
    DrawToasts();
    FinishUIFrame();
    RenderUIDrawData();
    EXPECT_EQ(ToastQueue().size(), 1u);
}

}  // namespace
