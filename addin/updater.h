// The update check against the maker's download location.
#pragma once

#include <string>

namespace KLV {

// Checks the channel's manifest for a newer version and offers it. Answers true when a newer
// version was found. `fromSettingsPage` also reports an up-to-date result to the user.
bool CheckForUpdates(std::string channel, bool fromSettingsPage);

}  // namespace KLV
