/*
 * Answers message box, colour, file dialog and shell calls from code and keeps a copy of the calls
 * in one shared Records object. Message box and colour calls copy the handler under the mutex, run
 * it unlocked, then lock again to record the outcome. File dialogs take the next queued answer,
 * and shell requests are recorded before an optional launch. The sim functions set the answers up
 * beforehand and return the records as copies.
 */
#include "platform/win32/dialogs.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/com/variant.h"

extern char** environ;

namespace win32 {

namespace {
struct Records {
  std::mutex m;
  std::function<int(const MessageBoxCall&)> boxHandler;
  std::function<bool(const ColorChooserCall&, COLORREF&)> colorHandler;
  std::vector<MessageBoxCall> boxes;
  std::vector<ColorChooserCall> colors;
  std::vector<ShellCall> shell;
  std::vector<FileDialogRequest> fileDialogs;
  // One inner list per dialog; an empty inner list still uses up one dialog.
  std::vector<std::vector<std::string>> fileAnswers;
  int launch = -1;  // -1: from the environment
};
// Allocated on first use and never deleted, so calls made while static objects are destroyed at
// exit still find a live mutex.
Records& R() {
  static Records* r = new Records;
  return *r;
}
std::string U8(const char16_t* s) { return s ? com::Utf16ToUtf8(s) : std::string(); }
std::string S8(const char* s) { return s ? std::string(s) : std::string(); }

bool LaunchEnabled() {
  auto& r = R();
  if (r.launch >= 0) return r.launch == 1;
  const char* v = std::getenv("KELVANE_SHELL_LAUNCH");
  return v && std::string(v) == "1";
}

// Hands one file or address to the desktop opener as a single argument (never through a shell).
bool Launch(const std::string& target) {
  if (target.empty() || target[0] == '-') return false;  // never let a target read as an option
  char opener[] = "xdg-open";
  std::string arg = target;
  char* argv[] = {opener, arg.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) return false;
  // An exited child stays a zombie until it is waited for, and the detached thread does that
  // without blocking the caller. The opener's exit status is dropped, so true means started, not
  // opened.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}
}  // namespace

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  MessageBoxCall call{owner, S8(text), S8(caption), type, 0};
  std::function<int(const MessageBoxCall&)> handler;
  {
    // The handler is copied so that it runs without the lock: the mutex is not recursive, and a
    // handler that opens another box or reads the records would otherwise deadlock.
    std::lock_guard lock(R().m);
    handler = R().boxHandler;
  }
  // The low four bits select the buttons: MB_YESNO | MB_ICONQUESTION is 0x24, masked to 0x4, which
  // falls back to IDNO.
  UINT buttons = type & 0xF;
  int fallback = buttons == MB_OK ? IDOK : (buttons == MB_YESNO ? IDNO : IDCANCEL);
  call.answer = handler ? handler(call) : fallback;
  // A handler's 0 counts as no choice. Recording comes after the handler, so a box opened inside
  // it is listed before the outer one.
  if (call.answer == 0) call.answer = fallback;
  std::lock_guard lock(R().m);
  R().boxes.push_back(call);
  return call.answer;
}

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  std::string t = U8(text), c = U8(caption);
  return MessageBoxA(owner, t.c_str(), c.c_str(), type);
}

BOOL ChooseColorW(CHOOSECOLORW* cc) {
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLORW)) return 0;
  ColorChooserCall call{cc->rgbResult, cc->Flags, false, cc->rgbResult};
  std::function<bool(const ColorChooserCall&, COLORREF&)> handler;
  {
    std::lock_guard lock(R().m);
    handler = R().colorHandler;
  }
  // Starts as the caller's colour, so accepting without writing keeps it; whatever a declining
  // handler wrote is discarded.
  COLORREF chosen = cc->rgbResult;
  call.accepted = handler && handler(call, chosen);
  if (call.accepted) {
    cc->rgbResult = chosen;
    call.result = chosen;
  }
  std::lock_guard lock(R().m);
  R().colors.push_back(call);
  return call.accepted ? 1 : 0;
}

HINSTANCE ShellExecuteA(HWND, const char* verb, const char* file, const char* parameters, const char* directory,
                        int show) {
  ShellCall call{S8(verb), S8(file), S8(parameters), S8(directory), show};
  // A "print" request is still recorded but answers 2. With launching off, a valid request still
  // answers 42.
  bool ok = !call.file.empty() && (call.verb.empty() || call.verb == "open");
  {
    std::lock_guard lock(R().m);
    R().shell.push_back(call);
  }
  // Parameters are recorded, never passed on: nothing here runs a program with arguments.
  if (ok && LaunchEnabled()) ok = Launch(call.file);
  return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(ok ? 42 : 2));  // 2: file not found
}

HINSTANCE ShellExecuteW(HWND owner, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                        const char16_t* directory, int show) {
  std::string v = U8(verb), f = U8(file), p = U8(parameters), d = U8(directory);
  return ShellExecuteA(owner, verb ? v.c_str() : nullptr, file ? f.c_str() : nullptr,
                       parameters ? p.c_str() : nullptr, directory ? d.c_str() : nullptr, show);
}

std::vector<std::string> AnswerFileDialog(const FileDialogRequest& request) {
  std::lock_guard lock(R().m);
  R().fileDialogs.push_back(request);
  if (R().fileAnswers.empty()) return {};
  auto answer = std::move(R().fileAnswers.front());
  R().fileAnswers.erase(R().fileAnswers.begin());
  // Queued answers are not matched to a kind of dialog: the next request takes the front one, and
  // a Save given {a, b} returns just {a}.
  if (request.kind != FileDialogRequest::OpenMultiple && answer.size() > 1) answer.resize(1);
  return answer;
}

namespace sim {
void QueueFileDialogAnswer(std::vector<std::string> paths) {
  std::lock_guard lock(R().m);
  R().fileAnswers.push_back(std::move(paths));
}
std::vector<FileDialogRequest> FileDialogs() {
  std::lock_guard lock(R().m);
  return R().fileDialogs;
}
void SetMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler) {
  std::lock_guard lock(R().m);
  R().boxHandler = std::move(handler);
}
void SetColorChooserHandler(std::function<bool(const ColorChooserCall&, COLORREF&)> handler) {
  std::lock_guard lock(R().m);
  R().colorHandler = std::move(handler);
}
// After the first call the environment variable is no longer consulted.
void SetShellLaunch(bool launch) {
  std::lock_guard lock(R().m);
  R().launch = launch ? 1 : 0;
}
std::vector<MessageBoxCall> MessageBoxes() {
  std::lock_guard lock(R().m);
  return R().boxes;
}
std::vector<ColorChooserCall> ColorChoosers() {
  std::lock_guard lock(R().m);
  return R().colors;
}
std::vector<ShellCall> ShellCalls() {
  std::lock_guard lock(R().m);
  return R().shell;
}
// Queued file answers go too, but both handlers and the launch setting stay.
void ClearRecords() {
  std::lock_guard lock(R().m);
  R().boxes.clear();
  R().colors.clear();
  R().shell.clear();
  R().fileDialogs.clear();
  R().fileAnswers.clear();
}
}  // namespace sim

}  // namespace win32
