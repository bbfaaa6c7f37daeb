#include "addin/updater.h"

#include "framework/log.h"

namespace KLV {

bool CheckForUpdates(std::string channel, bool) {
    // This build names no download location: nothing is fetched, nothing is offered.
    LMX::LogInfo("Update check (" + channel + "): no update location is configured for this build.");
    return false;
}

}  // namespace KLV
