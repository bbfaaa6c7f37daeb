#include <imgui.h>

#include "addin/globals.h"
#include "addin_fixture.h"
#include "platform/win32/window.h"

using namespace kelvane::test;

using InputTest = AddinTest;

TEST_F(InputTest, MouseButtonsReachThePendingButtonImGuiAndTheClickCallbackOnce) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    hostsim::View* view = app->ActiveViewOf(part);
    ASSERT_TRUE(app->RunFrame(view));
    KLV::KLVGlobals& g = KLV::Globals();
    int clicks = 0;
    std::vector<int> codes;  // the code the callback sees
    g.ClickCallback = [&] {
        ++clicks;
        codes.push_back(g.pendingButton);
    };

    const int redraws = view->redrawRequests;
    app->MouseMove(40, 50, view);
    EXPECT_EQ(g.mouseX, 40.0f);
    EXPECT_EQ(g.mouseY, 50.0f);
    EXPECT_EQ(view->redrawRequests, redraws);  // no overlay: a move asks for no redraw

    app->MouseButton(0, true, 10, 20, view);
    EXPECT_EQ(g.pendingButton, 1);
    EXPECT_EQ(view->redrawRequests, redraws + 1);
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(g.pendingButton, 0);
    ImGui::SetCurrentContext(g.imguiContext);
    EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 10.0f);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, 20.0f);

    // Down and up before one frame: only the last code reaches the frame, the callback runs once.
    app->Click(1, 5, 6, view);
    EXPECT_EQ(g.pendingButton, 4);
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(clicks, 2);
    ImGui::SetCurrentContext(g.imguiContext);
    EXPECT_FALSE(ImGui::GetIO().MouseDown[1]);

    // A frame without a button event does not call it.
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(codes, (std::vector<int>{1, 4}));

    // With an overlay a move asks for a redraw.
    g.OverlayCallback = [] {};
    const int before = view->redrawRequests;
    app->MouseMove(41, 51, view);
    EXPECT_EQ(view->redrawRequests, before + 1);
    g.OverlayCallback = nullptr;
    g.ClickCallback = nullptr;
}

TEST_F(InputTest, KeysAndCharactersReachImGuiOnlyWhileItWantsTheKeyboard) {
    Connect();
    hostsim::Document* part = app->NewDocument(host::kDocPart, "P");
    hostsim::View* view = app->ActiveViewOf(part);
    ASSERT_TRUE(app->RunFrame(view));
    KLV::KLVGlobals& g = KLV::Globals();

    // No overlay: everything goes to the host's procedure.
    EXPECT_EQ(app->SendViewMessage(win32::WM_CHAR, 'a', 0, view), 0);
    ImGui::SetCurrentContext(g.imguiContext);
    EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 0);

    // An overlay with a focused text field: ImGui wants the keyboard.
    static char text[64] = "";
    g.OverlayCallback = [] {
        ImGui::SetCurrentContext(KLV::Globals().imguiContext);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Tool");
        ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", text, sizeof text);
        ImGui::End();
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(app->RunFrame(view));
    ImGui::SetCurrentContext(g.imguiContext);
    ASSERT_TRUE(ImGui::GetIO().WantCaptureKeyboard);

    EXPECT_EQ(app->SendViewMessage(win32::WM_KEYDOWN, 'A', 0, view), 0);
    EXPECT_TRUE(ImGui::GetIO().KeysDown['A']);
    EXPECT_EQ(app->SendViewMessage(win32::WM_KEYUP, 'A', 0, view), 0);
    EXPECT_FALSE(ImGui::GetIO().KeysDown['A']);
    EXPECT_EQ(app->SendViewMessage(win32::WM_CHAR, u'z', 0, view), 0);
    ASSERT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 1);
    EXPECT_EQ(ImGui::GetIO().InputQueueCharacters[0], u'z');
    const int invalidated = win32::sim::InvalidateCount(view->Window());
    EXPECT_GE(invalidated, 3);
    // A key outside the table (a modifier alone) goes to the host.
    app->SendViewMessage(win32::WM_KEYDOWN, win32::VK_SHIFT, 0, view);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[win32::VK_SHIFT]);
    ASSERT_TRUE(app->RunFrame(view));
    EXPECT_EQ(std::string(text), "z");
    g.OverlayCallback = nullptr;
}
