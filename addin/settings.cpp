#include "addin/settings.h"

#include "addin/globals.h"
#include "analysis/deviation.h"
#include "framework/log.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "viewer/toasts.h"

namespace KLV {

KLVSettings& KLVSettings::Instance() {
    static KLVSettings settings;
    return settings;
}

// Each field is bound with its current value as the default. At the first load (connect) the
// fields still hold the defaults of the record, so a key missing from the file takes its default;
// a later load (a second connect in the same process) rebinds and rereads, so the fields take what
// the settings file holds then.
bool KLVSettings::Load() {
    LMX::SettingsStore& s = LMX::SettingsStore::Instance();
    s.Bind(disableImportPrompt, "KLV_DisableImportPrompt");
    s.Bind(lineWidth, "KLV_LineWidth");
    s.Bind(selectedPointSize, "KLV_SelectedPointSize");
    s.Bind(centerOnImport, "KLV_CenterOnImport");
    s.Bind(topOfFeatureTree, "KLV_TopOfFeatureTree");
    s.Bind(generateNormals, "KLV_GenerateNormals");
    s.Bind(flipYAndZOnImport, "KLV_FlipYAndZOnImport");
    s.Bind(enableGPUAcceleration, "KLV_EnableGPUAcceleration");
    s.Bind(rebaseOnExport, "KLV_RebaseOnExport");
    s.Bind(createFixedPlane, "KLV_CreateFixedPlane");
    s.Bind(userUpdateChannelPreference, "KLV_UserUpdateChannelPreference");
    s.Bind(autoCheckForUpdates, "KLV_AutoCheckForUpdates");
    s.Bind(pointCloudSliceToleranceMult, "KLV_PointCloudSliceToleranceMult");
    return true;
}

void RegisterKLVSettingsSection() {
    LMX::RegisterSettingsSection(kKLVSettingsSection, [] { return KLVSettings::Instance().Load(); }, nullptr);
}

void ResetLibraryForTesting() {
    LMX::LogFile::Instance().Reset();
    LMX::SettingsStore& store = LMX::SettingsStore::Instance();
    const std::string fileName = store.GetFileName();
    store.Reset();
    store.SetFileName(fileName);
    KLVSettings::Instance() = KLVSettings{};
    LMX::ResetDeviationForTesting();
    // Work queued by an earlier test would run in this one, with whatever that test captured.
    Globals().RenderTaskQueue.clear();
    // A toast of an earlier test would still show, and fade away, in this one's pictures.
    LMX::ToastQueue().clear();
}

}  // namespace KLV
