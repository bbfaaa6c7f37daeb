/*
 * Keeps the import preferences in one process-wide object and ties them to the settings store. The
 * registered section callback binds each field to its key, and the recent-file list is then
 * updated in place through the same object. The unit table is a fixed lookup.
 */
#include "formats/import_options.h"

#include "framework/settings.h"
#include "framework/settings_sections.h"

namespace LMX {

// Row order matters: selectedUnitIndex is saved as a number, so inserting or reordering rows would
// change the unit that existing settings select.
const std::vector<LengthUnit>& GetUnitTable() {
    static const std::vector<LengthUnit> table = {
        {"Millimeter", 1.0f},  {"Centimeter", 10.0f},  {"Meter", 1000.0f},         {"Inches", 25.4f},
        {"Feet", 304.8f},      {"Micrometer", 0.001f}, {"Nanometer", 0.000001f},  {"Custom", 1.0f},
    };
    return table;
}

const std::string& GetDefaultUnitName() {
    static const std::string name = "Millimeter";
    return name;
}

ImportSettings& ImportSettings::Instance() {
    static ImportSettings settings;
    return settings;
}

std::string RecentFileKey(size_t n) { return "Import_Options_RecentFiles_" + std::to_string(n); }

bool LoadImportSettings() {
    ImportSettings& s = ImportSettings::Instance();
    SettingsStore& store = SettingsStore::Instance();
    store.Bind(s.selectedUnitIndex, "Import_Options_SelectedUnitItemIndex");
    store.Bind(s.customUnit, "Import_Options_CustomUnit");
    store.Bind(s.moveToCenter, "Import_Options_MoveToCenter");
    store.Bind(s.generateNormals, "Import_Options_GenerateNormals");
    store.Bind(s.enabled, "Import_Options_Enabled");
    for (size_t n = 0; n < ImportSettings::kRecentFileCount; ++n) store.Bind(s.recentFiles[n], RecentFileKey(n));
    return true;
}

void RegisterImportSettingsSection() { RegisterSettingsSection("A1_LMXUIImport", LoadImportSettings, nullptr); }

void AddRecentFile(const std::string& path) {
    if (path.size() >= 4 && path.find("http") != std::string::npos) return;
    auto& files = ImportSettings::Instance().recentFiles;
    size_t i = files.size() - 1;
    // A path already listed moves up instead of appearing twice: with A B C D E, adding C gives C
    // A B D E. A new path F leaves i at the last slot, so E drops out.
    for (size_t k = 0; k < files.size(); ++k)
        if (files[k] == path) {
            i = k;
            break;
        }
    for (; i > 0; --i) files[i] = files[i - 1];
    files[0] = path;
}

}  // namespace LMX
