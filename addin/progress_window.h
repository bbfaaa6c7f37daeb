// The progress window: a small window with an animated progress bar, shown on a thread of its own
// (with its own message loop) while a long operation keeps the host's user-interface thread busy.
// The framework's busy bracket drives it through the hooks installed at connect.
#pragma once

#include <atomic>
#include <string>

#include "platform/win32/types.h"

namespace KLV {

// Name of the window class, and of the component.
constexpr const char* kProgressWindowClass = "VAZudoruvuRev";

// Initialises the progress control class and registers the window class once per process (a
// failed registration is tried again at the next call). Called at every connect.
void RegisterProgressWindowClass();
// The stored class atom (0 while not registered).
win32::ATOM ProgressWindowClassAtom();

class VAZudoruvuRev {
public:
    VAZudoruvuRev() = default;
    // Stops a running window thread (waiting for it).
    ~VAZudoruvuRev();
    VAZudoruvuRev(const VAZudoruvuRev&) = delete;
    VAZudoruvuRev& operator=(const VAZudoruvuRev&) = delete;

    // Starts the window thread: mode 1 shows an endless marquee, any other mode a bar from 0 to
    // 100. Owner null: the calling thread's active window. Ignored while a thread runs.
    void Start(int mode, const std::string& text, win32::HWND owner);
    // False when no window thread runs; otherwise closes the window, waits until its thread has
    // ended and answers true.
    bool Stop();

    bool Running() const { return thread != nullptr; }
    // The window while it exists (owned by the window thread).
    win32::HWND Window() const { return window.load(); }
    win32::HWND Bar() const { return bar.load(); }
    const std::string& Title() const { return title; }
    int Mode() const { return mode; }

private:
    static win32::DWORD ThreadMain(void* self);
    bool CreateWindows();

    int mode = 0;
    win32::HWND owner = nullptr;
    std::string title;
    std::atomic<bool> stopRequested{false};
    std::atomic<win32::HWND> window{nullptr};
    std::atomic<win32::HWND> bar{nullptr};
    win32::HANDLE thread = nullptr;
    win32::DWORD threadId = 0;
};

}  // namespace KLV
