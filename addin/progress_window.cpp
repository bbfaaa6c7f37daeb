/*
 * Shows a small progress window on a worker thread of its own, so it keeps painting while the
 * starting thread is busy. The window class has to be registered before a start, because the
 * worker creates its window from that class by name. Starting stores the settings and launches the
 * worker, which builds the window and bar and then pumps messages. Stopping sets an atomic flag,
 * posts a wake message and waits for the worker to destroy its window and exit.
 */
#include "addin/progress_window.h"

#include "platform/win32/window.h"

namespace KLV {

namespace {

// Zero means not registered; a failed registration leaves it zero, so a later call tries again.
win32::ATOM gClassAtom = 0;
// The message the stop request posts to the window thread so that its loop wakes up even when
// nothing else arrives (a marquee control of this platform sends no timer messages).
constexpr win32::UINT kWakeMessage = win32::WM_USER + 0x4B1;

win32::LRESULT ProgressWindowProc(win32::HWND hwnd, win32::UINT msg, win32::WPARAM wParam, win32::LPARAM lParam) {
    switch (msg) {
    case win32::WM_DESTROY:
        win32::PostQuitMessage(0);
        return 0;
    case win32::WM_PAINT: {
        // The BeginPaint/EndPaint pair validates the dirty region even though nothing is drawn;
        // without it Windows would keep generating WM_PAINT.
        win32::PAINTSTRUCT ps;
        win32::BeginPaint(hwnd, &ps);
        win32::EndPaint(hwnd, &ps);
        return 0;
    }
    case win32::WM_COMMAND:
        return 0;
    default:
        return win32::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterProgressWindowClass() {
    win32::INITCOMMONCONTROLSEX init;
    init.dwSize = sizeof(init);
    init.dwICC = win32::ICC_PROGRESS_CLASS;
    win32::InitCommonControlsEx(&init);
    if (gClassAtom != 0) return;

    win32::HINSTANCE process = win32::GetModuleHandleA(nullptr);
    win32::WNDCLASSEXA wc;
    wc.cbSize = sizeof(wc);
    wc.style = win32::CS_HREDRAW | win32::CS_VREDRAW;
    wc.lpfnWndProc = ProgressWindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = process;
    wc.hIcon = win32::LoadIconA(process, win32::MAKEINTRESOURCEA(32516));
    wc.hIconSm = win32::LoadIconA(process, win32::MAKEINTRESOURCEA(32516));
    wc.hCursor = win32::LoadCursorA(nullptr, win32::MAKEINTRESOURCEA(win32::IDC_ARROW));
    // Win32 takes a system colour index plus one as a brush here, which keeps index 0 distinct
    // from a null brush.
    wc.hbrBackground = reinterpret_cast<win32::HBRUSH>(static_cast<std::intptr_t>(win32::COLOR_WINDOW + 1));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kProgressWindowClass;
    gClassAtom = win32::RegisterClassExA(&wc);
}

win32::ATOM ProgressWindowClassAtom() { return gClassAtom; }

// The worker holds a raw pointer to this object, so it must have finished before the members go
// away.
VAZudoruvuRev::~VAZudoruvuRev() { Stop(); }

void VAZudoruvuRev::Start(int newMode, const std::string& text, win32::HWND newOwner) {
    // A second start is ignored until Stop() clears the handle, even if the worker has already
    // ended because its window could not be created.
    if (thread) return;
    // These fields are written before the thread exists, so the worker reads them without a lock.
    mode = newMode;
    owner = newOwner ? newOwner : win32::GetActiveWindow();
    title = text;
    stopRequested.store(false);
    thread = win32::CreateThread(nullptr, 0, &VAZudoruvuRev::ThreadMain, this, 0, &threadId);
}

bool VAZudoruvuRev::Stop() {
    if (!thread) return false;
    stopRequested.store(true);
    // Wake the loop: the flag is read after each message.
    win32::PostThreadMessageW(threadId, kWakeMessage, 0, 0);
    win32::WaitForSingleObject(thread, win32::INFINITE);
    win32::CloseHandle(thread);
    thread = nullptr;
    threadId = 0;
    stopRequested.store(false);
    return true;
}

win32::DWORD VAZudoruvuRev::ThreadMain(void* param) {
    auto* self = static_cast<VAZudoruvuRev*>(param);
    if (!self->CreateWindows()) return 0;
    win32::MSG msg;
    while (win32::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        win32::TranslateMessage(&msg);
        win32::DispatchMessageW(&msg);
        // The wake message has no window, so dispatching it does nothing; this check after it does
        // the work. DestroyWindow must run on the thread that created the window, hence the flag.
        // Clearing the handle first keeps messages still queued before WM_QUIT from destroying it
        // twice.
        win32::HWND w = self->window.load();
        if (self->stopRequested.load() && w) {
            win32::ShowWindow(w, win32::SW_MINIMIZE);
            self->window.store(nullptr);
            self->bar.store(nullptr);
            win32::DestroyWindow(w);  // WM_DESTROY ends the loop
        }
    }
    return 0;
}

bool VAZudoruvuRev::CreateWindows() {
    float scale = 1.0f;
    win32::HMONITOR monitor = win32::MonitorFromWindow(win32::GetDesktopWindow(), win32::MONITOR_DEFAULTTONEAREST);
    win32::UINT dpiX = 0, dpiY = 0;
    // 96 DPI is 100 percent scaling: 144 gives 1.5 and a 375 by 150 window. If the query fails,
    // the scale stays 1.
    if (monitor && win32::GetDpiForMonitor(monitor, win32::MDT_EFFECTIVE_DPI, &dpiX, &dpiY) == 0 && dpiX > 0)
        scale = float(dpiX) / 96.0f;

    int cx, cy;
    win32::RECT r;
    // The owner only supplies the centre point; the window is created without a parent. An owner
    // spanning 100 to 900 gives cx 500, so a 250 wide window starts at x 375.
    if (owner && win32::GetWindowRect(owner, &r)) {
        cx = r.left + (r.right - r.left) / 2;
        cy = r.top + (r.bottom - r.top) / 2;
    } else {
        cx = win32::GetSystemMetrics(win32::SM_CXSCREEN) / 2;
        cy = win32::GetSystemMetrics(win32::SM_CYSCREEN) / 2;
    }
    const int width = int(250.0f * scale);
    const int height = int(100.0f * scale);

    win32::HINSTANCE process = win32::GetModuleHandleA(nullptr);
    win32::HWND w = win32::CreateWindowExA(0, kProgressWindowClass, title.c_str(), win32::WS_DLGFRAME,
                                           cx - width / 2, cy - height / 2, width, height, nullptr, nullptr,
                                           process, nullptr);
    if (!w) return false;
    window.store(w);
    win32::ShowWindow(w, win32::SW_SHOW);
    win32::UpdateWindow(w);

    win32::RECT client;
    win32::GetClientRect(w, &client);
    const int h = win32::GetSystemMetrics(win32::SM_CYVSCROLL);
    const win32::DWORD style = win32::WS_CHILD | win32::WS_VISIBLE | win32::WS_DISABLED |
                               (mode == 1 ? win32::PBS_MARQUEE : win32::PBS_SMOOTH);
    // Client coordinates start at 0, so 10 on the left and a width reduced by 20 leave equal side
    // margins.
    win32::HWND b = win32::CreateWindowExA(0, win32::PROGRESS_CLASSA, "", style, client.left + 10, client.top + h,
                                           client.right - 20, h, w, nullptr, process, nullptr);
    if (b) {
        if (mode == 1) {
            win32::SendMessageW(b, win32::PBM_SETMARQUEE, 1, 0);
        } else {
            win32::SendMessageW(b, win32::PBM_SETRANGE, 0, win32::MAKELPARAM(0, 100));
            win32::SendMessageW(b, win32::PBM_SETSTEP, 1, 0);
            win32::SendMessageW(b, win32::PBM_SETPOS, 0, 0);
        }
        win32::ShowWindow(b, win32::SW_SHOW);
    }
    // May be null: a missing bar still counts as success, and the window is shown without it.
    bar.store(b);
    return true;
}

}  // namespace KLV
