// The viewer's share popup. Until the share dialog itself exists, opening it runs the opener
// installed here (nothing without one).
#pragma once

#include <functional>

namespace LMX {

using ShareDialogOpener = std::function<void()>;

// Replaces the opener (an empty one: opening does nothing).
void SetShareDialogOpener(ShareDialogOpener opener);
// Opens the share popup through the opener; false when none is installed.
bool OpenShareDialog();

}  // namespace LMX
