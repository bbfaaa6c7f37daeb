#include "viewer/ui_settings.h"

#include "framework/settings.h"
#include "framework/settings_sections.h"

namespace LMX {

namespace {
struct MainUISettings {
    bool saveOnExitPopup = true;
    bool showThumbnailImage = false;
    bool decimateVoxelDS = true;
    float decimateRemoveDistance = 0.1f;
};
MainUISettings gSettings;
}  // namespace

bool& SaveOnExitPopup() { return gSettings.saveOnExitPopup; }
bool& ShowThumbnailImage() { return gSettings.showThumbnailImage; }
bool& DecimateVoxelDS() { return gSettings.decimateVoxelDS; }
float& DecimateRemoveDistance() { return gSettings.decimateRemoveDistance; }

bool LoadUiMainSettings() {
    SettingsStore& store = SettingsStore::Instance();
    store.Bind(gSettings.saveOnExitPopup, "UI_SaveOnExitPopup");
    // Bound here rather than while the library loads: a binding made before the settings file is
    // read would keep the default and write it over the saved value.
    store.Bind(gSettings.showThumbnailImage, "LMXUI_ShowThumbnailImage");
    return true;
}

bool LoadUiMeshSettings() {
    SettingsStore& store = SettingsStore::Instance();
    store.Bind(gSettings.decimateVoxelDS, "Decimate_VoxelDS");
    store.Bind(gSettings.decimateRemoveDistance, "Decimate_RemoveDistance");
    return true;
}

void RegisterMainUISettings() {
    RegisterSettingsSection("A1_LMXUIMain", LoadUiMainSettings, nullptr);
    RegisterSettingsSection("A1_LMXUIMesh", LoadUiMeshSettings, nullptr);
}

void ResetMainUISettingsForTesting() { gSettings = MainUISettings(); }

}  // namespace LMX
