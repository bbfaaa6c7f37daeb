// Every entry the host calls (the add-in object, command and enable callbacks, event sinks, the
// render hook, queued tasks) runs its work through GuardHostCall: nothing thrown leaves a host
// call. A failure is logged with the entry's name, any open busy bracket is closed and GPU uploads
// are resumed, and the entry answers the failure result (the COM error's own code, else `failure`).
#pragma once

#include <exception>
#include <string>

#include "platform/com/types.h"

namespace KLV {

// Logs the failure and puts the process-wide state a failed operation may have left behind back.
void RecoverFromFailure(const std::string& where, const std::string& what);

template <class Fn>
com::HRESULT GuardHostCall(const char* where, Fn&& fn, com::HRESULT failure = com::E_FAIL) {
    try {
        return fn();
    } catch (const com::ComError& e) {
        RecoverFromFailure(where, e.what());
        return com::Failed(e.Error()) ? e.Error() : failure;
    } catch (const std::exception& e) {
        RecoverFromFailure(where, e.what());
    } catch (...) {
        RecoverFromFailure(where, "unknown exception");
    }
    return failure;
}

// The same for work without a result code (tasks, callbacks): false after a failure.
template <class Fn>
bool GuardVoid(const char* where, Fn&& fn) {
    return com::Succeeded(GuardHostCall(where, [&] {
        fn();
        return com::S_OK;
    }));
}

}  // namespace KLV
