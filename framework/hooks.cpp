/*
 * Holds the application's callables and forwards the framework's calls to them. Each accessor owns
 * one static callable and returns it by reference, so setters, callers and ResetHooks all work on
 * the same object. It is looked up again at every call, so a replaced hook takes effect from the
 * next one.
 */
#include "framework/hooks.h"

#include <utility>

#include "framework/log.h"

namespace LMX {

// The static is built on first use, so a hook can be set from another file's static initialiser
// whatever the order of start-up.
BusyBeginFn& BusyBeginHook() {
    static BusyBeginFn hook;
    return hook;
}

BusyEndFn& BusyEndHook() {
    static BusyEndFn hook;
    return hook;
}

LoggedInFn& LoggedInHook() {
    static LoggedInFn hook = [](std::string&) { return false; };
    return hook;
}

ReadOnlyShareFn& ReadOnlyShareHook() {
    static ReadOnlyShareFn hook = [] { return false; };
    return hook;
}

UploadFn& UploadHook() {
    static UploadFn hook = [](UploadData*) { return false; };
    return hook;
}

void SetBusyBeginHook(BusyBeginFn hook) { BusyBeginHook() = std::move(hook); }
void SetBusyEndHook(BusyEndFn hook) { BusyEndHook() = std::move(hook); }

void BeginBusy(const std::string& text) {
    if (BusyBeginHook()) BusyBeginHook()(text);
}

void EndBusy() {
    if (BusyEndHook()) BusyEndHook()();
}

BusyScope::~BusyScope() {
    // A destructor may run while an exception unwinds: a failing end hook must not end the process.
    try {
        EndBusy();
    } catch (...) {
        LogError("Closing the progress indicator failed.");
    }
}

bool QueryLoggedInUser(std::string& user) { return LoggedInHook() ? LoggedInHook()(user) : false; }
bool QueryReadOnlyShareAllowed() { return ReadOnlyShareHook() ? ReadOnlyShareHook()() : false; }
bool RequestUpload(UploadData* data) { return UploadHook() ? UploadHook()(data) : false; }

// The values are reset one after another, not as one step: another thread may briefly see the old
// total beside a done value of 0.
void ResetProgress() {
    ProgressDone.exchange(0.0f);
    ProgressTotal.exchange(0.0f);
    ProgressCancelRequested.exchange(false);
}

void ResetHooks() {
    BusyBeginHook() = nullptr;
    BusyEndHook() = nullptr;
    LoggedInHook() = [](std::string&) { return false; };
    ReadOnlyShareHook() = [] { return false; };
    UploadHook() = [](UploadData*) { return false; };
    ResetProgress();
}

}  // namespace LMX
