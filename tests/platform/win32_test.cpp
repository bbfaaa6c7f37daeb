#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/types.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/files.h"
#include "platform/win32/system_info.h"
#include "platform/win32/window.h"
#include "support/temp_dir.h"

using namespace win32;

namespace {
std::vector<UINT> g_seen;
LRESULT BaseProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_seen.push_back(m);
  if (m == WM_USER + 7) return 70;
  return DefWindowProcW(h, m, w, l);
}
WNDPROC g_prev = nullptr;
LRESULT SubclassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_MOUSEWHEEL) return GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA;  // consumed
  return CallWindowProcW(g_prev, h, m, w, l);
}
struct Reset : ::testing::Test {
  void SetUp() override { sim::Reset(); g_seen.clear(); sim::ClearRecords(); }
  void TearDown() override { sim::Reset(); }
};
}  // namespace

using Win32Windows = Reset;

TEST_F(Win32Windows, SubclassedProcedureConsumesOrForwards) {
  WNDCLASSEXA wc;
  wc.lpfnWndProc = BaseProc;
  wc.lpszClassName = "TestView";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  EXPECT_EQ(RegisterClassExA(&wc), 0);  // once per process
  HWND h = CreateWindowExA(0, "testview", "View", WS_VISIBLE, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(h);
  EXPECT_EQ(g_seen.back(), UINT(WM_CREATE));
  RECT r;
  GetClientRect(h, &r);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 200);

  g_prev = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
  EXPECT_EQ(g_prev, &BaseProc);
  SetWindowLongPtrW(h, GWLP_USERDATA, 1234);
  EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 1234);
  g_seen.clear();
  EXPECT_EQ(SendMessageW(h, WM_MOUSEWHEEL, WPARAM(std::uint16_t(-240)) << 16, 0), -2);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(SendMessageW(h, WM_USER + 7, 0, 0), 70);
  EXPECT_EQ(g_seen, std::vector<UINT>{WM_USER + 7});

  InvalidateRect(h, nullptr, 0);
  g_seen.clear();
  UpdateWindow(h);
  EXPECT_EQ(g_seen, std::vector<UINT>{WM_PAINT});
  g_seen.clear();
  UpdateWindow(h);  // validated by the paint
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(sim::InvalidateCount(h), 1);

  HDC dc = GetDC(h);
  EXPECT_EQ(WindowFromDC(dc), h);
  EXPECT_EQ(ReleaseDC(h, dc), 1);
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessageW(h, WM_USER + 7, 0, 0), 0);
}

TEST_F(Win32Windows, KeyStateAndDpi) {
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  sim::SetKeyDown(0xA2, true);  // left Ctrl
  EXPECT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
  sim::SetMonitorDpi(144);
  UINT x = 0, y = 0;
  EXPECT_EQ(GetDpiForMonitor(MonitorFromWindow(GetDesktopWindow(), MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &x, &y), 0);
  EXPECT_EQ(x, 144u);
}

namespace {
struct WindowThread {
  std::atomic<bool> stop{false};
  std::atomic<HWND> window{nullptr};
  std::atomic<HWND> bar{nullptr};
};
LRESULT ProgressWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DESTROY) { PostQuitMessage(0); return 0; }
  return DefWindowProcW(h, m, w, l);
}
DWORD ThreadMain(void* p) {
  auto* t = static_cast<WindowThread*>(p);
  HWND w = CreateWindowExA(0, "ProgressTest", "Working", WS_DLGFRAME, 0, 0, 250, 100, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE | WS_DISABLED | PBS_MARQUEE, 10, 17, 230, 17, w,
                           nullptr, nullptr, nullptr);
  SendMessageW(b, PBM_SETMARQUEE, 1, 0);
  t->bar = b;
  t->window = w;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (t->stop && t->window) {
      DestroyWindow(t->window);
      t->window = nullptr;
    }
  }
  return 5;
}
}  // namespace

TEST_F(Win32Windows, WindowThreadWithItsOwnMessageLoop) {
  INITCOMMONCONTROLSEX icc;
  icc.dwICC = ICC_PROGRESS_CLASS;
  ASSERT_TRUE(InitCommonControlsEx(&icc));
  WNDCLASSEXA wc;
  wc.lpfnWndProc = ProgressWindowProc;
  wc.lpszClassName = "ProgressTest";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  WindowThread t;
  DWORD id = 0;
  HANDLE th = CreateThread(nullptr, 0, ThreadMain, &t, 0, &id);
  ASSERT_TRUE(th);
  EXPECT_NE(id, GetCurrentThreadId());
  while (!t.window) Sleep(1);
  ProgressState ps;
  ASSERT_TRUE(GetProgressState(t.bar, &ps));
  EXPECT_TRUE(ps.marquee);
  EXPECT_EQ(FindWindowA("ProgressTest", "Working"), t.window.load());
  // Cross-thread send runs on the window's thread.
  EXPECT_EQ(SendMessageW(t.bar, PBM_GETPOS, 0, 0), 0);
  t.stop = true;
  PostThreadMessageW(id, WM_NULL, 0, 0);  // wake the loop
  EXPECT_EQ(WaitForSingleObject(th, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(th, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(th);
  EXPECT_FALSE(FindWindowA("ProgressTest", nullptr));
}

TEST_F(Win32Windows, DialogsAreAnsweredAndRecorded) {
  EXPECT_EQ(MessageBoxA(nullptr, "Update now?", "Update", MB_YESNO | MB_ICONQUESTION), IDNO);  // nobody answers yes
  sim::SetMessageBoxHandler([](const MessageBoxCall& c) { return c.caption == "Update" ? IDYES : IDOK; });
  EXPECT_EQ(MessageBoxW(nullptr, u"Update now?", u"Update", MB_YESNO), IDYES);
  auto boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "Update now?");
  EXPECT_EQ(boxes[1].answer, IDYES);
  sim::SetMessageBoxHandler(nullptr);

  CHOOSECOLORW cc;
  cc.rgbResult = RGB(1, 2, 3);
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(1, 2, 3));
  sim::SetColorChooserHandler([](const ColorChooserCall&, COLORREF& c) { c = RGB(200, 100, 0); return true; });
  EXPECT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(200, 100, 0));
  sim::SetColorChooserHandler(nullptr);

  sim::SetShellLaunch(false);
  auto r = ShellExecuteA(nullptr, "open", "https://example.org/a b;rm -rf x", nullptr, nullptr, SW_SHOW);
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(r), 32u);
  ASSERT_EQ(sim::ShellCalls().size(), 1u);
  EXPECT_EQ(sim::ShellCalls()[0].file, "https://example.org/a b;rm -rf x");
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(ShellExecuteA(nullptr, "runas", "x", nullptr, nullptr, 1)), 32u);
}

class Win32Files : public kelvane::test::TempDirTest {};

TEST_F(Win32Files, TempNamesAreNewFilesAndUnpredictable) {
  std::string dir = tempDir().string();
  char a[260], b[260];
  ASSERT_NE(GetTempFileNameA(dir.c_str(), "dwn", 0, a), 0u);
  ASSERT_NE(GetTempFileNameA(dir.c_str(), "dwn", 0, b), 0u);
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_EQ(std::filesystem::path(a).filename().string().rfind("dwn", 0), 0u);
  EXPECT_EQ(std::filesystem::path(a).extension(), ".tmp");
  EXPECT_EQ(GetTempFileNameA((dir + "/missing").c_str(), "dwn", 0, a), 0u);
  char tmp[300];
  DWORD n = GetTempPathA(sizeof tmp, tmp);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(tmp[n - 1], '/');
  EXPECT_EQ(GetTempPathA(1, tmp), n + 1);
}

// A server that accepts the connection and never answers: only the status callback ends the wait.
TEST_F(Win32Files, StatusCallbackCancelsAStalledDownload) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/manifest.json";

  struct GiveUp : IBindStatusCallback {
    int calls = 0;
    com::HRESULT OnProgress(std::uint64_t, std::uint64_t) override { return ++calls >= 2 ? com::E_ABORT : com::S_OK; }
  } giveUp;
  const std::string dst = (tempDir() / "manifest.json").string();
  EXPECT_EQ(URLDownloadToFileA(nullptr, url.c_str(), dst.c_str(), 0, &giveUp), com::E_ABORT);
  EXPECT_GE(giveUp.calls, 2);
  EXPECT_FALSE(std::filesystem::exists(dst));
  EXPECT_FALSE(std::filesystem::exists(dst + ".part"));
  ::close(listener);
}

TEST_F(Win32Files, DownloadsVerifyAndLeaveNothingOnFailure) {
  auto src = tempDir() / "source.bin";
  std::ofstream(src, std::ios::binary) << "abc";
  std::string url = "file://" + src.string();
  std::string dst = (tempDir() / "Kelvane 2 Installer.exe").string();
  // https only by default.
  EXPECT_LT(URLDownloadToFileA(nullptr, url.c_str(), dst.c_str(), 0, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(dst));
  SetAllowedDownloadProtocols("https,file");
  EXPECT_EQ(URLDownloadToFileA(nullptr, url.c_str(), dst.c_str(), 0, nullptr), 0);
  EXPECT_EQ(FileSha256Hex(dst), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string missing = "file://" + (tempDir() / "nope").string();
  std::string dst2 = (tempDir() / "other.bin").string();
  EXPECT_LT(URLDownloadToFileA(nullptr, missing.c_str(), dst2.c_str(), 0, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(dst2));
  EXPECT_FALSE(std::filesystem::exists(dst2 + ".part"));
  SetAllowedDownloadProtocols("https");
  EXPECT_FALSE(FileSha256Hex(tempDir() / "nope"));
  Sha256 empty;
  auto d = empty.Final();
  ASSERT_TRUE(d);
  EXPECT_EQ(ToHex(d->data(), 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

namespace {
void LocalFunction() {}
}  // namespace

TEST(Win32Services, ModulePathCounterTextAndSystemInfo) {
  HMODULE self = ModuleFromAddress(reinterpret_cast<const void*>(&LocalFunction));
  ASSERT_TRUE(self);
  EXPECT_EQ(std::filesystem::canonical(ModulePath(self)), std::filesystem::canonical("/proc/self/exe"));
  HMODULE platform = ModuleFromAddress(reinterpret_cast<const void*>(&QuerySystemInfo));
  ASSERT_TRUE(platform);
  EXPECT_EQ(FindLoadedModule(ModulePath(platform).filename().string()), platform);
  EXPECT_NE(platform, self);
  HMODULE libc = FindLoadedModule("libc.so.6");
  ASSERT_TRUE(libc);
  EXPECT_EQ(ModulePath(libc).filename(), "libc.so.6");
  EXPECT_FALSE(FindLoadedModule("Kelvadd.dll"));

  std::int64_t a, b, f;
  QueryPerformanceCounter(&a);
  Sleep(2);
  QueryPerformanceCounter(&b);
  QueryPerformanceFrequency(&f);
  EXPECT_GE(double(b - a) / double(f), 0.002);

  char16_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA9t\xC3\xA9", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA9t\xC3\xA9", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"été");
  EXPECT_EQ(WideToAnsi(u"été"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(WideToLocale(u"ab"), "ab");

  SystemInfo info = QuerySystemInfo();
  EXPECT_GE(info.logicalProcessors, 1u);
  EXPECT_FALSE(info.cpuBrand.empty());
  EXPECT_GT(info.osMajor, 0u);
  EXPECT_FALSE(info.machineName.empty());
  EXPECT_GT(info.totalPhysicalMemory, 0u);
  EXPECT_FALSE(info.localeName.empty());
  EXPECT_EQ(FormatTimeZone(-330, false), "+05:30");
  EXPECT_EQ(FormatTimeZone(0, false), "+00:00");
  EXPECT_EQ(FormatTimeZone(480, true), "-08:00DST");
}
