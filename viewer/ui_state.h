// A small process-wide interface state that other subsystems consult: the active entity list
// (whose kind tells whether the deviation view is in charge), a panel-restore callback and a few
// flags set from outside the panels.
#pragma once

#include "viewer/ui_list.h"

namespace LMX {

using PanelRestoreFn = void (*)();

// The active list, or the default list (kind 0) while none was set.
UIListBase* GetActiveUIList();
// Stays as set until set again.
void SetActiveUIList(UIListBase* list);
// Stores the callable that reopens a panel (the deviation panel's, after a project with deviation
// settings was loaded), then hides the geometry entities through the hide hook when one is set.
void SetPanelRestoreCallback(PanelRestoreFn callback);
PanelRestoreFn GetPanelRestoreCallback();
// Installed by the geometry project: hides every drawn geometry entity and remembers them.
void SetHideGeometryForPanelRestore(void (*hide)());
void SetUnusedUiFlagA(bool value);
void SetUnusedUiFlagB(bool value);
bool GetUnusedUiFlagA();
bool GetUnusedUiFlagB();
// Address of the advanced-interface switch ("LMXUI_AdvanceUI").
bool* GetAdvancedUiFlag();

// Tests: everything back to its state at load.
void ResetUIStateForTesting();

}  // namespace LMX
