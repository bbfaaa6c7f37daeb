/*
 * Checks a progress window from outside, through its handles: text, size, position, bar mode and
 * closing. The window runs on its own thread, so its handles may still be null when Start returns;
 * each test therefore polls Window() or Bar() before it inspects anything, and calls Stop() at the
 * end. The fixture registers the window class first, as the window is found by that class.
 */
#include <chrono>

#include "addin/progress_window.h"
#include "addin_fixture.h"
#include "platform/win32/window.h"

using namespace kelvane::test;

namespace {
win32::HWND FindProgressWindow() { return win32::FindWindowA(KLV::kProgressWindowClass, nullptr); }
}  // namespace

class ProgressWindowTest : public AddinTest {
protected:
    void SetUp() override {
        AddinTest::SetUp();
        KLV::RegisterProgressWindowClass();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // unregistered class.
        ASSERT_NE(KLV::ProgressWindowClassAtom(), 0);
    }
};

TEST_F(ProgressWindowTest, StartShowsAMarqueeWindowAndStopClosesItPromptly) {
    KLV::VAZudoruvuRev window;
    EXPECT_FALSE(window.Stop());
    window.Start(1, "Importing Meshes", nullptr);
    win32::HWND w = nullptr;
    // Waits at least a second in all (500 x 2 ms); on a timeout w stays null and the assert below
    // ends the test.
    for (int i = 0; i < 500 && !(w = window.Window()); ++i) win32::Sleep(2);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(win32::GetWindowTextUtf8(w), "Importing Meshes");
    win32::RECT r;
    ASSERT_TRUE(win32::GetWindowRect(w, &r));
    EXPECT_EQ(r.right - r.left, 250);
    EXPECT_EQ(r.bottom - r.top, 100);
    win32::ProgressState state;
    // Polled separately, since a window handle does not prove that its bar exists yet.
    for (int i = 0; i < 500 && !window.Bar(); ++i) win32::Sleep(2);
    ASSERT_TRUE(win32::GetProgressState(window.Bar(), &state));
    EXPECT_TRUE(state.marquee);

    // A second start while running is ignored: one window, the first text.
    window.Start(1, "Other", nullptr);
    EXPECT_EQ(win32::GetWindowTextUtf8(w), "Importing Meshes");

    // Nothing else arrives on the window's thread, yet stop returns at once.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(window.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(win32::IsWindow(w));
    EXPECT_EQ(FindProgressWindow(), nullptr);
    EXPECT_FALSE(window.Stop());
}

TEST_F(ProgressWindowTest, SizeFollowsTheMonitorScaleAndTheBarModeTheStartMode) {
    win32::sim::SetMonitorDpi(144);
    KLV::VAZudoruvuRev window;
    // Mode 0 gives a bar with a range and position, where mode 1 gives a marquee.
    window.Start(0, "Saving", nullptr);
    for (int i = 0; i < 500 && !window.Bar(); ++i) win32::Sleep(2);
    ASSERT_NE(window.Window(), nullptr);
    win32::RECT r;
    ASSERT_TRUE(win32::GetWindowRect(window.Window(), &r));
    // 144 dpi is 1.5 times 96, so 250 x 100 becomes 375 x 150.
    EXPECT_EQ(r.right - r.left, 375);
    EXPECT_EQ(r.bottom - r.top, 150);
    win32::ProgressState state;
    ASSERT_TRUE(win32::GetProgressState(window.Bar(), &state));
    EXPECT_FALSE(state.marquee);
    EXPECT_EQ(state.low, 0);
    EXPECT_EQ(state.high, 100);
    EXPECT_EQ(state.pos, 0);
    EXPECT_TRUE(window.Stop());
    win32::sim::SetMonitorDpi(96);
}

TEST_F(ProgressWindowTest, CentredOnTheOwnerWindow) {
    win32::WNDCLASSEXA wc;
    wc.lpfnWndProc = win32::DefWindowProcW;
    wc.lpszClassName = "OwnerForTest";
    win32::RegisterClassExA(&wc);
    win32::HWND owner = win32::CreateWindowExA(0, "OwnerForTest", "Owner", win32::WS_VISIBLE, 100, 200, 600, 400,
                                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    KLV::VAZudoruvuRev window;
    window.Start(1, "Working", owner);
    for (int i = 0; i < 500 && !window.Window(); ++i) win32::Sleep(2);
    ASSERT_NE(window.Window(), nullptr);
    win32::RECT r;
    ASSERT_TRUE(win32::GetWindowRect(window.Window(), &r));
    // The owner's centre is 100 + 600 / 2 = 400 across and 200 + 400 / 2 = 400 down.
    EXPECT_EQ((r.left + r.right) / 2, 400);
    EXPECT_EQ((r.top + r.bottom) / 2, 400);
    // Stopped before the owner goes, so the window's thread never works with a destroyed owner.
    EXPECT_TRUE(window.Stop());
    win32::DestroyWindow(owner);
}
