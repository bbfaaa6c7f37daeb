// Process hooks: the framework calls the embedding application only through these callables,
// set once at start-up. The busy bracket shows the application's progress indicator around long
// operations; the progress values are shared between a long run and the window that shows it.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace LMX {

struct UploadData;

using BusyBeginFn = std::function<void(const std::string& text)>;
using BusyEndFn = std::function<void()>;
using LoggedInFn = std::function<bool(std::string& user)>;
using ReadOnlyShareFn = std::function<bool()>;
using UploadFn = std::function<bool(UploadData*)>;

// The hooks themselves. The busy hooks are empty at load; the others answer false.
BusyBeginFn& BusyBeginHook();
BusyEndFn& BusyEndHook();
LoggedInFn& LoggedInHook();
ReadOnlyShareFn& ReadOnlyShareHook();
UploadFn& UploadHook();

void SetBusyBeginHook(BusyBeginFn hook);
void SetBusyEndHook(BusyEndFn hook);

// Call the hook when it holds a callable; otherwise nothing.
void BeginBusy(const std::string& text);
void EndBusy();

// BeginBusy on construction, EndBusy once when the scope is left by any path.
class BusyScope {
public:
    explicit BusyScope(const std::string& text) { BeginBusy(text); }
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// The hook's answer; false when the hook is empty.
bool QueryLoggedInUser(std::string& user);
bool QueryReadOnlyShareAllowed();
bool RequestUpload(UploadData* data);

// Progress of the running long operation.
inline std::atomic<float> ProgressDone{0.0f};
inline std::atomic<float> ProgressTotal{0.0f};
inline std::atomic<bool> ProgressCancelRequested{false};

void ResetProgress();

// Every hook back to its value at load, progress to zero (tests).
void ResetHooks();

}  // namespace LMX
