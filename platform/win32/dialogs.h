// Message boxes, the colour chooser and the shell's open verb. No dialog is ever shown: the host
// simulator (or a test) answers each one through a handler, and every call is recorded. The
// shell never runs a command string: an open request is recorded and, only when launching is
// switched on, handed to the desktop opener as a separate argument.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace win32 {

// Message box types and answers.
constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

struct MessageBoxCall {
  HWND owner = nullptr;
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  UINT type = 0;
  int answer = 0;
};

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);

// Colour chooser.
constexpr DWORD CC_RGBINIT = 0x1, CC_FULLOPEN = 0x2;
struct CHOOSECOLORW {
  DWORD lStructSize = sizeof(CHOOSECOLORW);
  HWND hwndOwner = nullptr;
  HWND hInstance = nullptr;
  COLORREF rgbResult = 0;
  COLORREF* lpCustColors = nullptr;  // 16 entries
  DWORD Flags = 0;
};
BOOL ChooseColorW(CHOOSECOLORW* cc);
struct ColorChooserCall {
  COLORREF initial = 0;
  DWORD flags = 0;
  bool accepted = false;
  COLORREF result = 0;
};

// Shell open: answers a value above 32 on success (as the platform does).
struct ShellCall {
  std::string verb;  // empty: the default verb
  std::string file;
  std::string parameters;
  std::string directory;
  int show = 0;
};
HINSTANCE ShellExecuteA(HWND owner, const char* verb, const char* file, const char* parameters,
                        const char* directory, int show);
HINSTANCE ShellExecuteW(HWND owner, const char16_t* verb, const char16_t* file, const char16_t* parameters,
                        const char16_t* directory, int show);

// File dialogs: the platform has no dialog of its own; whoever shows an open, save or folder
// dialog asks here, and the host simulator (or a test) answers with the chosen paths (empty:
// cancelled). Every request is recorded.
struct FileDialogRequest {
  enum Kind { Open, OpenMultiple, Save, Folder } kind = Open;
  std::string title;
  std::string defaultPath;
  std::vector<std::string> filters;  // e.g. "Mesh files (*.stl *.ply)", "*.stl *.ply"
};
std::vector<std::string> AnswerFileDialog(const FileDialogRequest& request);

namespace sim {
// Queues the answer of the next file dialog (first in, first out); without a queued answer a
// dialog is cancelled.
void QueueFileDialogAnswer(std::vector<std::string> paths);
std::vector<FileDialogRequest> FileDialogs();
// The answer of a message box; without a handler a box is answered IDOK for OK boxes, IDCANCEL
// for OK/Cancel and IDNO for Yes/No boxes (nobody there to say yes).
void SetMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler);
// The answer of the colour chooser: return true with the colour to accept; without a handler
// the chooser is cancelled.
void SetColorChooserHandler(std::function<bool(const ColorChooserCall&, COLORREF& chosen)> handler);
// Launching through the desktop opener (xdg-open, argument vector, no shell) is off unless
// switched on here or by KELVANE_SHELL_LAUNCH=1.
void SetShellLaunch(bool launch);

std::vector<MessageBoxCall> MessageBoxes();
std::vector<ColorChooserCall> ColorChoosers();
std::vector<ShellCall> ShellCalls();
void ClearRecords();
}  // namespace sim

}  // namespace win32
