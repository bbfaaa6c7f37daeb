// The region drag shared by the pages that select in the view (declared in pages/page_common.h).
#include "addin/globals.h"
#include "pages/page_common.h"
#include "platform/win32/window.h"
#include "viewer/selection.h"

namespace KLV {

HeldKeys ReadHeldKeys() {
    auto down = [](int key) { return (win32::GetKeyState(key) & 0x8000) != 0; };
    return {down(win32::VK_SHIFT), down(win32::VK_MENU), down(win32::VK_CONTROL)};
}

void StartRegionDrag(CPMPageHandler& page) {
    KLVGlobals& g = Globals();
    const bool freehand = g.hostApp && g.hostApp->GetUserPreferenceToggle(kRegionShapePreference);
    LMX::GetSelectShape() = (ReadHeldKeys().ctrl ? LMX::eSelectCircle : LMX::eSelectRectangle) + (freehand ? 2 : 0);
    // The page's drag selects, whatever tool last used the drag state (the deviation's panel sets
    // none, which draws nothing and leaves a lasso or brush without its stroke).
    LMX::GetSelectionToolMode() = LMX::eSelectionToolSelect;
    LMX::BeginSelectionDrag({g.mouseX, g.mouseY});
    // The drag starts in a view of the page's document (its clicks come from there only) and is
    // drawn in that document's views only.
    page.SetOverlayCallback([] { LMX::DrawSelectionOverlay(); });
}

bool CancelRegionDrag(CPMPageHandler& page) {
    if (!LMX::IsSelectionDragging()) return false;
    LMX::ResetSelectionDrag();
    page.SetOverlayCallback(nullptr);
    return true;
}

bool EndRegionDrag(CPMPageHandler& page) {
    page.SetOverlayCallback(nullptr);
    return LMX::IsSelectionDragging();
}

}  // namespace KLV
