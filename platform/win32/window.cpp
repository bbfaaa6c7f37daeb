/*
 * Keeps windows, classes, message queues, keys and screen values in process memory and serves the
 * Win32 window calls from them. One State object holds the shared data under a lock, and each
 * message queue has a lock of its own. To deliver a message, the code looks the handle up under
 * the state lock, copies the procedure out and releases the lock before calling it, so that
 * procedures may call back in. Posted messages wait in the queue of the window's thread. Sent ones
 * run at once on that thread, or pass through its queue when sent from another, and then that
 * thread must be pumping messages.
 */
#include "platform/win32/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/variant.h"

namespace win32 {

// The addresses of such objects serve as handles; the member is never read.
struct HWND__ { int unused = 0; };
struct HDC__ { int unused = 0; };
struct HINSTANCE__ { int unused = 0; };
struct HICON__ { int unused = 0; };
struct HBRUSH__ { int unused = 0; };
struct HMONITOR__ { int unused = 0; };

namespace {

// wc is the caller's structure with the class name pointer cleared. name is the owned copy in the
// caller's letter case, while the map key is lower case.
struct ClassData {
  WNDCLASSEXA wc;
  std::string name;
  ATOM atom = 0;
};

// Owned by State::windows and freed by DestroyWindow, so a pointer to it is good only while the
// state lock is held.
struct WindowData {
  std::string className;
  std::string text;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;
  RECT rect;
  // Id of the creating thread: its queue receives the window's posted messages, and sent messages
  // run on it.
  DWORD thread = 0;
  // Starts from WS_VISIBLE in the style; afterwards ShowWindow changes this flag and leaves that
  // style bit alone.
  bool visible = false;
  bool enabled = true;
  // Set by InvalidateRect and cleared by BeginPaint; UpdateWindow sends WM_PAINT only while it is
  // set.
  bool invalid = false;
  int invalidateCount = 0;
  // Zero means that the window follows State::monitorDpi.
  UINT dpi = 0;
  // Made by the first GetDC and kept until the window is destroyed; dcRefs counts the holders but
  // does not end its life.
  std::unique_ptr<HDC__> dc;
  int dcRefs = 0;
  ProgressState progress;
  // Creation number, needed because the window map is sorted by handle and not by age.
  std::uint64_t order = 0;
};

// Quitting is a flag and not a queued message, so WM_QUIT is reported only when no message
// matching the filter is left.
struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<MSG> msgs;
  bool quit = false;
  int quitCode = 0;
};

// A thread HANDLE points to one of these. The future is shared so that it can be waited on any
// number of times, also after the thread function has returned.
struct ThreadRecord {
  std::thread thread;
  DWORD id = 0;
  std::shared_ptr<std::promise<void>> doneSet;
  std::shared_future<void> done;
  std::atomic<DWORD> exitCode{259};  // STILL_ACTIVE
};

// The mutex is recursive because calls nest under it: InitCommonControlsEx holds it while
// RegisterClassExA takes it again.
struct State {
  std::recursive_mutex m;
  std::map<std::string, ClassData> classes;  // by lower-case name
  std::map<HWND, std::unique_ptr<WindowData>> windows;
  std::map<HDC, HWND> dcs;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::map<DWORD, HWND> active;
  std::map<int, bool> keys;
  ATOM nextAtom = 0xC000;
  std::uint64_t nextOrder = 1;
  int screenW = 1920, screenH = 1080;
  UINT monitorDpi = 96;
  bool commonControls = false;
};

State& S() {
  static State* s = new State;  // never destroyed: threads may outlive static destruction
  return *s;
}

HWND__ g_desktop;
HMONITOR__ g_monitor;
HINSTANCE__ g_processModule;
HICON__ g_icon;
HBRUSH__ g_brushes[32];
std::atomic<DWORD> g_nextThreadId{1};

// The cast to unsigned char matters for UTF-8 names: tolower is undefined for negative values,
// which bytes from 0x80 up become where char is signed.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The caller must hold the state lock, and keep it for as long as it uses the result. Null,
// destroyed and desktop handles all give nullptr, since none of them is in the map.
WindowData* Find(HWND h) {
  auto& s = S();
  auto it = s.windows.find(h);
  return it == s.windows.end() ? nullptr : it->second.get();
}

// Creates the queue on first use, so a message can be posted to a thread before that thread has
// looked for one. Callers lock the queue only after this has released the state lock; the two are
// not held together, which rules out a deadlock between them.
std::shared_ptr<Queue> QueueOf(DWORD thread) {
  auto& s = S();
  std::lock_guard lock(s.m);
  auto& q = s.queues[thread];
  if (!q) q = std::make_shared<Queue>();
  return q;
}

// Window procedure of the progress class. The setters return the previous value, and the state
// lives in WindowData, where GetProgressState reads it.
LRESULT ProgressProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto& s = S();
  std::unique_lock lock(s.m);
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  auto& p = d->progress;
  switch (msg) {
    case PBM_SETRANGE: {
      LRESULT prev = MAKELPARAM(static_cast<WORD>(p.low), static_cast<WORD>(p.high));
      // The range comes packed in l, minimum in the low word and maximum in the high word:
      // 0x00640000 gives low 0 and high 100.
      p.low = LOWORD(static_cast<std::uintptr_t>(l));
      p.high = HIWORD(static_cast<std::uintptr_t>(l));
      return prev;
    }
    case PBM_SETPOS: { int prev = p.pos; p.pos = std::clamp(static_cast<int>(w), p.low, p.high); return prev; }
    case PBM_SETSTEP: { int prev = p.step; p.step = static_cast<int>(w); return prev; }
    // Stepping past the end wraps round by the excess: with range 0 to 100, position 95 and step
    // 10, 105 becomes 0 + (105 - 100) = 5. Landing exactly on high does not wrap.
    case PBM_STEPIT: { int prev = p.pos; p.pos += p.step; if (p.pos > p.high) p.pos = p.low + (p.pos - p.high); return prev; }
    case PBM_GETPOS: return p.pos;
    case PBM_SETMARQUEE: p.marquee = w != 0; return 1;
    default: break;
  }
  // The default handling of WM_CLOSE destroys the window and so calls window procedures, which
  // must not run under the state lock.
  lock.unlock();
  return DefWindowProcW(hwnd, msg, w, l);
}

// Shared by both CreateWindowEx forms, with names already in UTF-8. Returns nullptr for an
// unregistered class, for a parent that is not a live window, or when WM_CREATE is refused.
HWND CreateWindowImpl(DWORD exStyle, const std::string& className, const std::string& title, DWORD style, int x,
                      int y, int w, int h, HWND parent, void* param) {
  WNDPROC proc;
  HWND hwnd;
  {
    auto& s = S();
    std::lock_guard lock(s.m);
    auto it = s.classes.find(Lower(className));
    if (it == s.classes.end()) return nullptr;
    if (parent && !Find(parent)) return nullptr;
    auto data = std::make_unique<WindowData>();
    data->className = it->second.name;
    data->text = title;
    data->proc = it->second.wc.lpfnWndProc;
    data->style = style;
    data->exStyle = exStyle;
    data->parent = parent;
    // Stored as edges and not as a size: x 10 and w 200 give left 10 and right 210. A negative
    // size counts as zero.
    data->rect = {x, y, x + std::max(w, 0), y + std::max(h, 0)};
    data->thread = GetCurrentThreadId();
    data->visible = (style & WS_VISIBLE) != 0;
    data->enabled = (style & WS_DISABLED) == 0;
    data->order = s.nextOrder++;
    data->progress.marquee = false;
    hwnd = new HWND__;
    proc = data->proc;
    // The window is entered in the map before its first message, so that the handlers can already
    // use the handle, for instance to store user data. proc has to be read before data is moved
    // away.
    s.windows[hwnd] = std::move(data);
  }
  if (proc) {
    if (proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(param)) == 0 && false) return nullptr;
    // The lParam is the caller's param itself and not a pointer to a creation structure. A result
    // of -1 cancels the creation, and the procedure then also sees WM_DESTROY and WM_NCDESTROY.
    if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
      DestroyWindow(hwnd);
      return nullptr;
    }
  }
  return hwnd;
}

}  // namespace

// ---- classes ----
ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  // Zero is the failure result, for a missing name or procedure as well as for a name already
  // taken in any letter case.
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) return 0;
  auto& s = S();
  std::lock_guard lock(s.m);
  std::string key = Lower(wc->lpszClassName);
  if (s.classes.count(key)) return 0;  // already registered
  ClassData c;
  c.wc = *wc;
  c.name = wc->lpszClassName;
  // The caller's string may not outlive this call, so the pointer is dropped; GetClassInfoExA
  // therefore hands out a structure with a null class name.
  c.wc.lpszClassName = nullptr;
  c.atom = s.nextAtom++;
  s.classes[key] = c;
  return c.atom;
}

BOOL UnregisterClassA(const char* className, HINSTANCE) {
  if (!className) return 0;
  auto& s = S();
  std::lock_guard lock(s.m);
  std::string key = Lower(className);
  // Windows refer to their class by name, so each one has to be checked before the class may go.
  for (auto& [h, d] : s.windows)
    if (Lower(d->className) == key) return 0;  // still in use
  return s.classes.erase(key) ? 1 : 0;
}

BOOL GetClassInfoExA(HINSTANCE, const char* className, WNDCLASSEXA* out) {
  if (!className || !out) return 0;
  auto& s = S();
  std::lock_guard lock(s.m);
  auto it = s.classes.find(Lower(className));
  if (it == s.classes.end()) return 0;
  *out = it->second.wc;
  return 1;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int w,
                     int h, HWND parent, HMENU, HINSTANCE, void* param) {
  if (!className) return nullptr;
  return CreateWindowImpl(exStyle, className, title ? title : "", style, x, y, w, h, parent, param);
}

HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* title, DWORD style, int x, int y,
                     int w, int h, HWND parent, HMENU, HINSTANCE, void* param) {
  if (!className) return nullptr;
  return CreateWindowImpl(exStyle, com::Utf16ToUtf8(className), title ? com::Utf16ToUtf8(title) : "", style, x, y,
                          w, h, parent, param);
}

// Destroys the children first, then sends WM_DESTROY and WM_NCDESTROY, and only then removes the
// data, so the handle still works inside both handlers. Returns 0 for an unknown handle.
BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> children;
  WNDPROC proc;
  {
    auto& s = S();
    std::lock_guard lock(s.m);
    WindowData* d = Find(hwnd);
    if (!d) return 0;
    proc = d->proc;
    // The children are collected first because each nested DestroyWindow erases from this map,
    // which would upset a loop still running over it.
    for (auto& [h, c] : s.windows)
      if (c->parent == hwnd) children.push_back(h);
  }
  for (HWND c : children) DestroyWindow(c);
  if (proc) {
    proc(hwnd, WM_DESTROY, 0, 0);
    // The procedure may have been replaced by WM_DESTROY's handler; the current one gets the last message.
    WNDPROC last = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    if (last) last(hwnd, WM_NCDESTROY, 0, 0);
  }
  auto& s = S();
  std::lock_guard lock(s.m);
  auto it = s.windows.find(hwnd);
  // The procedures ran without the lock, so the window may be gone by now; returning here avoids
  // deleting the handle twice.
  if (it == s.windows.end()) return 1;
  // The map is keyed by a DC that WindowData owns, so its entry must go before the window is
  // erased.
  if (it->second->dc) s.dcs.erase(it->second->dc.get());
  for (auto& [t, a] : s.active)
    if (a == hwnd) a = nullptr;
  s.windows.erase(it);
  delete hwnd;
  return 1;
}

BOOL IsWindow(HWND hwnd) {
  // The desktop has no entry in the window map and needs a test of its own, as in GetClientRect
  // and GetWindowRect.
  if (hwnd == &g_desktop) return 1;
  std::lock_guard lock(S().m);
  return Find(hwnd) ? 1 : 0;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  return d && d->visible ? 1 : 0;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  return d && d->enabled ? 1 : 0;
}

// Returns the previous visibility, not success. A minimized window still counts as visible; only
// SW_HIDE hides.
BOOL ShowWindow(HWND hwnd, int cmd) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  BOOL was = d->visible;
  d->visible = cmd != SW_HIDE;
  if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) d->style |= 0x20000000u;  // WS_MINIMIZE
  return was;
}

// The result tells whether the window was disabled before, so 0 means either that it was enabled
// or that the handle is unknown.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  BOOL wasDisabled = !d->enabled;
  d->enabled = enable != 0;
  return wasDisabled;
}

// Marks the whole window, whatever the rectangle. No WM_PAINT is queued; it is UpdateWindow that
// sends it.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  d->invalid = true;
  ++d->invalidateCount;
  return 1;
}

BOOL UpdateWindow(HWND hwnd) {
  bool paint;
  {
    std::lock_guard lock(S().m);
    WindowData* d = Find(hwnd);
    if (!d) return 0;
    paint = d->invalid;
  }
  // Sent after the lock is released. If the handler does not reach BeginPaint, the window stays
  // invalid and the next UpdateWindow paints again.
  if (paint) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  HDC dc = GetDC(hwnd);
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  if (!d) return nullptr;
  if (ps) {
    ps->hdc = dc;
    ps->fErase = 0;
    // The paint area is the full client area moved to the origin: edges 10 to 210 become 0 to 200.
    ps->rcPaint = {0, 0, d->rect.right - d->rect.left, d->rect.bottom - d->rect.top};
  }
  d->invalid = false;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) ReleaseDC(hwnd, ps->hdc);
  return 1;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) return 0;
  auto& s = S();
  std::lock_guard lock(s.m);
  if (hwnd == &g_desktop) { *rect = {0, 0, s.screenW, s.screenH}; return 1; }
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  *rect = {0, 0, d->rect.right - d->rect.left, d->rect.bottom - d->rect.top};
  return 1;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return 0;
  auto& s = S();
  std::lock_guard lock(s.m);
  if (hwnd == &g_desktop) { *rect = {0, 0, s.screenW, s.screenH}; return 1; }
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  *rect = d->rect;
  return 1;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL) {
  {
    std::lock_guard lock(S().m);
    WindowData* d = Find(hwnd);
    if (!d) return 0;
    d->rect = {x, y, x + std::max(w, 0), y + std::max(h, 0)};
  }
  SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(w), static_cast<WORD>(h)));
  return 1;
}

BOOL SetWindowTextA(HWND hwnd, const char* text) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  d->text = text ? text : "";
  return 1;
}

std::string GetWindowTextUtf8(HWND hwnd) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  return d ? d->text : std::string();
}

std::string GetClassNameUtf8(HWND hwnd) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  return d ? d->className : std::string();
}

HWND GetParent(HWND hwnd) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  return d ? d->parent : nullptr;
}

DWORD GetWindowStyle(HWND hwnd) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  return d ? d->style : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(d->proc);
  if (index == GWLP_USERDATA) return d->userData;
  return 0;
}

// Setting GWLP_WNDPROC subclasses the window. The returned procedure should be kept and called
// through CallWindowProcW for messages the new one does not handle. Other indices than the two
// here change nothing and return 0.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  LONG_PTR prev = 0;
  if (index == GWLP_WNDPROC) {
    prev = reinterpret_cast<LONG_PTR>(d->proc);
    d->proc = reinterpret_cast<WNDPROC>(value);
  } else if (index == GWLP_USERDATA) {
    prev = d->userData;
    d->userData = value;
  }
  return prev;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      // The pair does no drawing, but BeginPaint clears the invalid flag; without it each
      // UpdateWindow would send WM_PAINT again.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCCREATE: return 1;
    default: return 0;
  }
}

HWND GetActiveWindow() {
  auto& s = S();
  std::lock_guard lock(s.m);
  auto it = s.active.find(GetCurrentThreadId());
  return it == s.active.end() ? nullptr : it->second;
}

// A null handle clears the calling thread's active window. A null result can mean a dead handle or
// that no window was active before.
HWND SetActiveWindow(HWND hwnd) {
  auto& s = S();
  std::lock_guard lock(s.m);
  if (hwnd && !Find(hwnd)) return nullptr;
  HWND& slot = s.active[GetCurrentThreadId()];
  HWND prev = slot;
  slot = hwnd;
  return prev;
}

HWND GetDesktopWindow() { return &g_desktop; }

// Returns a snapshot, sorted by creation number. The lock is released on return, so a handle in it
// may die before the caller uses it.
std::vector<HWND> EnumerateWindows() {
  auto& s = S();
  std::lock_guard lock(s.m);
  std::vector<std::pair<std::uint64_t, HWND>> v;
  for (auto& [h, d] : s.windows) v.emplace_back(d->order, h);
  std::sort(v.begin(), v.end());
  std::vector<HWND> r;
  for (auto& p : v) r.push_back(p.second);
  return r;
}

// A null argument matches anything, and the oldest match wins. Class names ignore letter case,
// titles do not.
HWND FindWindowA(const char* className, const char* title) {
  for (HWND h : EnumerateWindows()) {
    if (className && Lower(GetClassNameUtf8(h)) != Lower(className)) continue;
    if (title && GetWindowTextUtf8(h) != title) continue;
    return h;
  }
  return nullptr;
}

// ---- messages ----
namespace {
constexpr UINT kSentMessage = 0x7FFF0001u;  // internal: a cross-thread SendMessage
struct SentCall {
  MSG msg;
  std::promise<LRESULT> result;
};

// Sent messages pass every filter, because their sender is blocked until they run. Otherwise hwnd
// null means any window, and lo and hi both 0 mean any message.
bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (m.message == kSentMessage) return true;
  if (hwnd && m.hwnd != hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// Copies the procedure under the lock and calls it without, so it may block or send to other
// threads without holding up the rest.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  WNDPROC proc;
  {
    std::lock_guard lock(S().m);
    WindowData* d = Find(hwnd);
    if (!d) return 0;
    proc = d->proc;
  }
  return proc ? proc(hwnd, msg, w, l) : 0;
}

// Runs a cross-thread sent message on the receiving thread.
void RunSent(const MSG& m) {
  // The SentCall lives on the sender's stack, and set_value is what lets the sender go on, so call
  // must not be touched afterwards.
  auto* call = reinterpret_cast<SentCall*>(m.lParam);
  call->result.set_value(CallProc(call->msg.hwnd, call->msg.message, call->msg.wParam, call->msg.lParam));
}
}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD thread;
  {
    std::lock_guard lock(S().m);
    WindowData* d = Find(hwnd);
    if (!d) return 0;
    thread = d->thread;
  }
  // On the window's own thread the procedure is called directly, ahead of anything waiting in the
  // queue.
  if (thread == GetCurrentThreadId()) return CallProc(hwnd, msg, wParam, lParam);
  SentCall call;
  call.msg = {hwnd, msg, wParam, lParam, 0, {}};
  auto fut = call.result.get_future();
  auto q = QueueOf(thread);
  {
    std::lock_guard lock(q->m);
    MSG carrier;
    carrier.message = kSentMessage;
    carrier.lParam = reinterpret_cast<LPARAM>(&call);
    q->msgs.push_back(carrier);
  }
  q->cv.notify_all();
  // Blocks until the owning thread takes the carrier out in GetMessageW or PeekMessageW, which
  // also keeps call alive for that long.
  return fut.get();
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD thread;
  {
    std::lock_guard lock(S().m);
    // Without a window the message goes to the calling thread's own queue.
    if (!hwnd) {
      thread = GetCurrentThreadId();
    } else {
      WindowData* d = Find(hwnd);
      if (!d) return 0;
      thread = d->thread;
    }
  }
  auto q = QueueOf(thread);
  {
    std::lock_guard lock(q->m);
    q->msgs.push_back({hwnd, msg, wParam, lParam, 0, {}});
  }
  q->cv.notify_all();
  return 1;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto q = QueueOf(threadId);
  {
    std::lock_guard lock(q->m);
    q->msgs.push_back({nullptr, msg, wParam, lParam, 0, {}});
  }
  q->cv.notify_all();
  return 1;
}

void PostQuitMessage(int exitCode) {
  auto q = QueueOf(GetCurrentThreadId());
  {
    std::lock_guard lock(q->m);
    q->quit = true;
    q->quitCode = exitCode;
  }
  q->cv.notify_all();
}

// Does not wait. Sent messages found on the way are removed and run even with PM_NOREMOVE, since
// they are not for the caller to see.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  if (!msg) return 0;
  auto q = QueueOf(GetCurrentThreadId());
  while (true) {
    std::unique_lock lock(q->m);
    auto it = std::find_if(q->msgs.begin(), q->msgs.end(), [&](const MSG& m) { return Matches(m, hwnd, lo, hi); });
    if (it == q->msgs.end()) {
      if (q->quit) {
        *msg = {nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, 0, {}};
        if (remove & PM_REMOVE) q->quit = false;
        return 1;
      }
      return 0;
    }
    MSG m = *it;
    if (m.message == kSentMessage) {
      q->msgs.erase(it);
      // The procedure may post to this same queue, so the lock is released first; the search then
      // starts afresh because the queue may have changed.
      lock.unlock();
      RunSent(m);
      continue;
    }
    if (remove & PM_REMOVE) q->msgs.erase(it);
    *msg = m;
    return 1;
  }
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) return -1;
  auto q = QueueOf(GetCurrentThreadId());
  while (true) {
    std::unique_lock lock(q->m);
    q->cv.wait(lock, [&] {
      return q->quit || std::any_of(q->msgs.begin(), q->msgs.end(), [&](const MSG& m) { return Matches(m, hwnd, lo, hi); });
    });
    auto it = std::find_if(q->msgs.begin(), q->msgs.end(), [&](const MSG& m) { return Matches(m, hwnd, lo, hi); });
    // Nothing matched, so the wait ended because of the quit flag. Clearing it makes WM_QUIT
    // arrive once per PostQuitMessage.
    if (it == q->msgs.end()) {
      *msg = {nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, 0, {}};
      q->quit = false;
      return 0;
    }
    MSG m = *it;
    q->msgs.erase(it);
    if (m.message == kSentMessage) {
      lock.unlock();
      RunSent(m);
      continue;
    }
    *msg = m;
    return m.message == WM_QUIT ? 0 : 1;
  }
}

// Posts WM_CHAR behind the messages already queued, using the key state at this moment. Key 0x41
// without Shift becomes 0x41 - 0x41 + 0x61 = 'a'; Shift does not affect digits. Keys not listed
// here give 0 and post nothing.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return 0;
  int vk = static_cast<int>(msg->wParam & 0xFF);
  char16_t ch = 0;
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  if (vk >= 'A' && vk <= 'Z') ch = static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
  else if (vk >= '0' && vk <= '9') ch = static_cast<char16_t>(vk);
  else if (vk == VK_SPACE) ch = u' ';
  else if (vk == VK_RETURN) ch = u'\r';
  else if (vk == VK_BACK) ch = 8;
  else if (vk == VK_TAB) ch = u'\t';
  if (!ch) return 0;
  return PostMessageW(msg->hwnd, WM_CHAR, ch, msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// ---- threads ----
namespace {
thread_local DWORD t_threadId = 0;
}

DWORD GetCurrentThreadId() {
  // Threads not started by CreateThread get their id on first asking, from the same counter, so
  // the two kinds do not collide.
  if (!t_threadId) t_threadId = g_nextThreadId++;
  return t_threadId;
}

HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE start, void* param, DWORD, DWORD* threadId) {
  if (!start) return nullptr;
  auto rec = new ThreadRecord;
  rec->id = g_nextThreadId++;
  rec->doneSet = std::make_shared<std::promise<void>>();
  rec->done = rec->doneSet->get_future().share();
  DWORD id = rec->id;
  auto done = rec->doneSet;
  try {
    rec->thread = std::thread([rec, start, param, id, done] {
      // Must come before start runs, so that GetCurrentThreadId and the thread's queue agree with
      // the id given to the creator.
      t_threadId = id;
      DWORD code = start(param);
      rec->exitCode = code;
      done->set_value();
    });
  } catch (...) {
    delete rec;
    return nullptr;
  }
  if (threadId) *threadId = id;
  return rec;
}

// The handle must come from CreateThread and not be closed yet, since it is cast without a check.
// A timeout of 0 only polls.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
  auto* rec = static_cast<ThreadRecord*>(handle);
  if (!rec) return WAIT_FAILED;
  if (ms == INFINITE) {
    rec->done.wait();
    return WAIT_OBJECT_0;
  }
  return rec->done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready ? WAIT_OBJECT_0
                                                                                         : WAIT_TIMEOUT;
}

// Reads 259 until the thread function has returned, so a thread returning 259 itself looks as if
// it were still running.
BOOL GetExitCodeThread(HANDLE handle, DWORD* code) {
  auto* rec = static_cast<ThreadRecord*>(handle);
  if (!rec || !code) return 0;
  *code = rec->exitCode;
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  auto* rec = static_cast<ThreadRecord*>(handle);
  if (!rec) return 0;
  if (rec->thread.joinable()) {
    if (rec->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) rec->thread.join();
    else rec->thread.detach();
  }
  delete rec;
  return 1;
}

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- device contexts ----
HDC GetDC(HWND hwnd) {
  auto& s = S();
  std::lock_guard lock(s.m);
  WindowData* d = Find(hwnd);
  if (!d) return nullptr;
  if (!d->dc) {
    d->dc = std::make_unique<HDC__>();
    s.dcs[d->dc.get()] = hwnd;
  }
  ++d->dcRefs;
  return d->dc.get();
}

// Only lowers the count. The DC stays valid, and WindowFromDC still finds its window until the
// window is destroyed.
int ReleaseDC(HWND hwnd, HDC hdc) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  if (!d || d->dc.get() != hdc || d->dcRefs <= 0) return 0;
  --d->dcRefs;
  return 1;
}

HWND WindowFromDC(HDC hdc) {
  auto& s = S();
  std::lock_guard lock(s.m);
  auto it = s.dcs.find(hdc);
  return it == s.dcs.end() ? nullptr : it->second;
}

// ---- keys ----
SHORT GetKeyState(int vk) {
  auto& s = S();
  std::lock_guard lock(s.m);
  auto it = s.keys.find(vk);
  bool down = it != s.keys.end() && it->second;
  if (!down && (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU)) {
    // The generic modifier is down while either side is.
    int left = vk == VK_SHIFT ? 0xA0 : vk == VK_CONTROL ? 0xA2 : 0xA4;
    // Each right-hand code follows its left-hand one: with only 0xA1 down, VK_SHIFT starts at
    // 0xA0, finds 0xA1 and reports down.
    for (int k : {left, left + 1}) {
      auto j = s.keys.find(k);
      if (j != s.keys.end() && j->second) down = true;
    }
  }
  return down ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int vk) { return GetKeyState(vk); }

// ---- screen and DPI ----
int GetSystemMetrics(int index) {
  auto& s = S();
  std::lock_guard lock(s.m);
  switch (index) {
    case SM_CXSCREEN: return s.screenW;
    case SM_CYSCREEN: return s.screenH;
    case SM_CYVSCROLL: return 17;
    default: return 0;
  }
}

HMONITOR MonitorFromWindow(HWND, DWORD) { return &g_monitor; }

HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpiX, UINT* dpiY) {
  if (monitor != &g_monitor || !dpiX || !dpiY) return com::E_INVALIDARG;
  std::lock_guard lock(S().m);
  *dpiX = *dpiY = S().monitorDpi;
  return com::S_OK;
}

UINT GetDpiForWindow(HWND hwnd) {
  auto& s = S();
  std::lock_guard lock(s.m);
  WindowData* d = Find(hwnd);
  if (!d) return 0;
  return d->dpi ? d->dpi : s.monitorDpi;
}

// ---- modules and resources ----
HMODULE GetModuleHandleA(const char* name) { return name ? nullptr : &g_processModule; }
HICON LoadIconA(HINSTANCE, const char*) { return &g_icon; }
HCURSOR LoadCursorA(HINSTANCE, const char*) { return &g_icon; }
// Handles exist for indices 0 to 31. They are static objects and must not be deleted.
HBRUSH GetSysColorBrush(int index) { return index >= 0 && index < 32 ? &g_brushes[index] : nullptr; }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return 0;
  auto& s = S();
  std::lock_guard lock(s.m);
  // Registers the class once; sim::Reset clears the flag along with the classes, so that a later
  // call registers it again.
  if (!s.commonControls) {
    WNDCLASSEXA wc;
    wc.lpfnWndProc = ProgressProc;
    wc.lpszClassName = PROGRESS_CLASSA;
    RegisterClassExA(&wc);
    s.commonControls = true;
  }
  return 1;
}

bool GetProgressState(HWND hwnd, ProgressState* out) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  if (!d || !out || Lower(d->className) != PROGRESS_CLASSA) return false;
  *out = d->progress;
  out->marquee = d->progress.marquee || (d->style & PBS_MARQUEE && d->progress.marquee);
  return true;
}

namespace sim {
void SetKeyDown(int vk, bool down) {
  std::lock_guard lock(S().m);
  S().keys[vk] = down;
}
void ReleaseAllKeys() {
  std::lock_guard lock(S().m);
  S().keys.clear();
}
void SetScreenSize(int width, int height) {
  std::lock_guard lock(S().m);
  S().screenW = width;
  S().screenH = height;
}
void SetMonitorDpi(UINT dpi) {
  std::lock_guard lock(S().m);
  S().monitorDpi = dpi ? dpi : 96;
}
void SetWindowDpi(HWND hwnd, UINT dpi) {
  std::lock_guard lock(S().m);
  if (WindowData* d = Find(hwnd)) d->dpi = dpi;
}
int InvalidateCount(HWND hwnd) {
  std::lock_guard lock(S().m);
  WindowData* d = Find(hwnd);
  return d ? d->invalidateCount : 0;
}
// Destroying a parent takes its children along, so later handles in the list may be dead already;
// DestroyWindow then returns 0. Queues and the atom and order counters are kept.
void Reset() {
  for (HWND h : EnumerateWindows()) DestroyWindow(h);
  auto& s = S();
  std::lock_guard lock(s.m);
  s.classes.clear();
  s.keys.clear();
  s.active.clear();
  s.commonControls = false;
  s.monitorDpi = 96;
  s.screenW = 1920;
  s.screenH = 1080;
}
}  // namespace sim

}  // namespace win32
