#include "viewer/share.h"

#include <utility>

namespace LMX {

namespace {
ShareDialogOpener& Opener() {
    static ShareDialogOpener opener;
    return opener;
}
}  // namespace

void SetShareDialogOpener(ShareDialogOpener opener) { Opener() = std::move(opener); }

bool OpenShareDialog() {
    // A copy: an opener may replace itself while it runs.
    const ShareDialogOpener opener = Opener();
    if (!opener) return false;
    opener();
    return true;
}

}  // namespace LMX
