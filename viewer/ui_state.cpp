/*
 * Holds the process-wide pointers and flags through which other subsystems reach the current
 * entity list and the panel callbacks. The getters read plain globals without locking, and an
 * unset active list falls back to a default list built on first use.
 */
#include "viewer/ui_state.h"

#include "viewer/startup.h"

namespace LMX {

namespace {
UIListBase* gActiveList = nullptr;
PanelRestoreFn gPanelRestore = nullptr;
void (*gHideGeometry)() = nullptr;
bool gFlagA = false;
bool gFlagB = false;
}  // namespace

UIListBase& DefaultUIList() {
    static UIListBase list(eUIListDefault);
    return list;
}

UIListBase& DeviationUIList() {
    static UIListBase list(eUIListDeviation);
    return list;
}

UIListBase* GetActiveUIList() { return gActiveList ? gActiveList : &DefaultUIList(); }
// The pointer is borrowed: the list must stay alive while it is active. Passing null returns to
// the default list.
void SetActiveUIList(UIListBase* list) { gActiveList = list; }

void SetPanelRestoreCallback(PanelRestoreFn callback) {
    gPanelRestore = callback;
    // Runs after the store, and also when the callback is null.
    if (gHideGeometry) gHideGeometry();
}
PanelRestoreFn GetPanelRestoreCallback() { return gPanelRestore; }
void SetHideGeometryForPanelRestore(void (*hide)()) { gHideGeometry = hide; }

void SetUnusedUiFlagA(bool value) { gFlagA = value; }
void SetUnusedUiFlagB(bool value) { gFlagB = value; }
bool GetUnusedUiFlagA() { return gFlagA; }
bool GetUnusedUiFlagB() { return gFlagB; }

bool* GetAdvancedUiFlag() { return &AdvancedUi(); }

void ResetUIStateForTesting() {
    gActiveList = nullptr;
    gPanelRestore = nullptr;
    gHideGeometry = nullptr;
    gFlagA = gFlagB = false;
}

}  // namespace LMX
