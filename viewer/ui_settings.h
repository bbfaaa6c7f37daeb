// The settings of the viewer's panels that belong to no single panel: the main interface section
// "A1_LMXUIMain" (the save-on-exit confirmation and the mesh list's thumbnail switch) and the mesh
// section "A1_LMXUIMesh" (decimation). Each section binds its keys when it loads at connect, after
// "A0_Settings" has read the settings file, so the values saved last time are the ones restored.
#pragma once

namespace LMX {

// "UI_SaveOnExitPopup", default true.
bool& SaveOnExitPopup();
// "LMXUI_ShowThumbnailImage", default false: the mesh list's rows show rendered thumbnails.
bool& ShowThumbnailImage();
// "Decimate_VoxelDS", default true, and "Decimate_RemoveDistance", default 0.1.
bool& DecimateVoxelDS();
float& DecimateRemoveDistance();

// Load callbacks; both return true.
bool LoadUiMainSettings();
bool LoadUiMeshSettings();
// Registers "A1_LMXUIMain" and "A1_LMXUIMesh" (part of the ordered construction at load).
void RegisterMainUISettings();

// Tests: the values back to their defaults.
void ResetMainUISettingsForTesting();

}  // namespace LMX
