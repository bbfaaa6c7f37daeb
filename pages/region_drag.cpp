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

void StartRegionDrag() {
    KLVGlobals& g = Globals();
    const bool freehand = g.hostApp && g.hostApp->GetUserPreferenceToggle(kRegionShapePreference);
    LMX::GetSelectShape() = (ReadHeldKeys().ctrl ? LMX::eSelectCircle : LMX::eSelectRectangle) + (freehand ? 2 : 0);
    // The page's drag selects, whatever tool last used the drag state (the deviation's panel sets
    // none, which draws nothing and leaves a lasso or brush without its stroke).
    LMX::GetSelectionToolMode() = LMX::eSelectionToolSelect;
    LMX::BeginSelectionDrag({g.mouseX, g.mouseY});
    // The drag starts in a view of the clicked document (the active one in the click callback) and
    // is drawn in that document's views only.
    com::ComPtr<host::IModelDoc> clicked;
    GetActiveDocument(clicked);
    g.OverlayCallback = OverlayOfDocument(clicked, [] { LMX::DrawSelectionOverlay(); });
}

bool CancelRegionDrag() {
    if (!LMX::IsSelectionDragging()) return false;
    LMX::ResetSelectionDrag();
    Globals().OverlayCallback = nullptr;
    return true;
}

bool EndRegionDrag() {
    Globals().OverlayCallback = nullptr;
    return LMX::IsSelectionDragging();
}

}  // namespace KLV
