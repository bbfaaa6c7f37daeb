// Windows as handles with window procedures (subclassable), message queues per thread, threads,
// device contexts, key state, DPI and the progress control.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace win32 {

// Class styles, window styles and indices.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_DLGFRAME = 0x00400000u;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_USERDATA = -21;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOW = 5;
constexpr int COLOR_WINDOW = 5;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYVSCROLL = 20;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
constexpr int IDI_APPLICATION = 32512;
constexpr int IDC_ARROW = 32512;

struct WNDCLASSEXA {
  UINT cbSize = sizeof(WNDCLASSEXA);
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  const char* lpszMenuName = nullptr;
  const char* lpszClassName = nullptr;
  HICON hIconSm = nullptr;
};

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = 0;
  RECT rcPaint;
};

// ---- classes and windows (class names and texts are UTF-8) ----
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
BOOL UnregisterClassA(const char* className, HINSTANCE instance);
BOOL GetClassInfoExA(HINSTANCE instance, const char* className, WNDCLASSEXA* out);
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int w,
                     int h, HWND parent, HMENU menu, HINSTANCE instance, void* param);
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* title, DWORD style, int x, int y,
                     int w, int h, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL UpdateWindow(HWND hwnd);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint);
BOOL SetWindowTextA(HWND hwnd, const char* text);
std::string GetWindowTextUtf8(HWND hwnd);
std::string GetClassNameUtf8(HWND hwnd);
HWND GetParent(HWND hwnd);
DWORD GetWindowStyle(HWND hwnd);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
inline LONG_PTR GetWindowLongPtrA(HWND h, int i) { return GetWindowLongPtrW(h, i); }
inline LONG_PTR SetWindowLongPtrA(HWND h, int i, LONG_PTR v) { return SetWindowLongPtrW(h, i, v); }
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT CallWindowProcA(WNDPROC p, HWND h, UINT m, WPARAM w, LPARAM l) { return CallWindowProcW(p, h, m, w, l); }
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT DefWindowProcA(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
HWND GetDesktopWindow();
// Every window alive, in creation order (for hosts and tests that look for a window).
std::vector<HWND> EnumerateWindows();
HWND FindWindowA(const char* className, const char* title);

// ---- messages ----
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline LRESULT SendMessageA(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageW(h, m, w, l); }
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessageA(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessageW(h, m, w, l); }
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Blocks until a message arrives; 0 for WM_QUIT, -1 on error.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
inline BOOL GetMessageA(MSG* m, HWND h, UINT a, UINT b) { return GetMessageW(m, h, a, b); }
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
inline LRESULT DispatchMessageA(const MSG* m) { return DispatchMessageW(m); }

// ---- threads ----
using LPTHREAD_START_ROUTINE = DWORD (*)(void* param);
HANDLE CreateThread(void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE start, void* param, DWORD flags,
                    DWORD* threadId);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
BOOL GetExitCodeThread(HANDLE handle, DWORD* code);
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);

// ---- device contexts ----
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HWND WindowFromDC(HDC hdc);

// ---- key state: high bit set while the key is down ----
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);

// ---- screen, monitors and DPI ----
int GetSystemMetrics(int index);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
enum MONITOR_DPI_TYPE { MDT_EFFECTIVE_DPI = 0, MDT_ANGULAR_DPI = 1, MDT_RAW_DPI = 2 };
HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY);
UINT GetDpiForWindow(HWND hwnd);

// ---- resources and modules of the process ----
HMODULE GetModuleHandleA(const char* name);
HICON LoadIconA(HINSTANCE instance, const char* name);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
HBRUSH GetSysColorBrush(int index);

// ---- common controls: the progress bar class "msctls_progress32" ----
struct INITCOMMONCONTROLSEX {
  DWORD dwSize = sizeof(INITCOMMONCONTROLSEX);
  DWORD dwICC = 0;
};
constexpr DWORD ICC_PROGRESS_CLASS = 0x00000020;
constexpr const char* PROGRESS_CLASSA = "msctls_progress32";
constexpr DWORD PBS_SMOOTH = 0x01;
constexpr DWORD PBS_MARQUEE = 0x08;
constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
constexpr UINT PBM_GETPOS = WM_USER + 8;
constexpr UINT PBM_SETMARQUEE = WM_USER + 10;
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(DWORD(lo) | DWORD(hi) << 16); }
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// State of a progress control, for hosts and tests.
struct ProgressState {
  int low = 0, high = 100, pos = 0, step = 10;
  bool marquee = false;
};
bool GetProgressState(HWND hwnd, ProgressState* out);

// ---- the simulated desktop, set by the host simulator and tests ----
namespace sim {
void SetKeyDown(int vk, bool down);
void ReleaseAllKeys();
void SetScreenSize(int width, int height);
void SetMonitorDpi(UINT dpi);
// A window's own DPI (0: the monitor's).
void SetWindowDpi(HWND hwnd, UINT dpi);
// Number of InvalidateRect calls a window has received.
int InvalidateCount(HWND hwnd);
// Destroys every window and class and forgets every key; for tests.
void Reset();
}  // namespace sim

}  // namespace win32
