/*
 * Runs inside the guard's catch handlers, so its own errors are swallowed too, skipping the steps
 * after them.
 */
#include "addin/guard.h"

#include "addin/globals.h"
#include "framework/log.h"
#include "viewer/render.h"

namespace KLV {

void RecoverFromFailure(const std::string& where, const std::string& what) {
    try {
        LMX::LogError(where + ": " + what);
        Globals().progressWindow.Stop();
        LMX::LMXRender::Instance().suspendUploads = false;
    } catch (...) {
    }
}

}  // namespace KLV
