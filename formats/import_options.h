// Persistent import preferences: the selected length unit and a custom factor, centring and
// normals of imported entities, an enable flag, and the five most recently saved files. They live
// in the settings section "A1_LMXUIImport".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace LMX {

struct LengthUnit {
    std::string name;
    float millimetresPerUnit = 1.0f;
};

// Millimeter, Centimeter, Meter, Inches, Feet, Micrometer, Nanometer, Custom (the custom factor
// setting stands for the last row's factor).
const std::vector<LengthUnit>& GetUnitTable();
const std::string& GetDefaultUnitName();

struct ImportSettings {
    static constexpr size_t kRecentFileCount = 5;
    static constexpr const char* kNoRecentFile = "-";

    uint32_t selectedUnitIndex = 0;
    float customUnit = 1.0f;
    bool moveToCenter = true;
    bool generateNormals = true;
    bool enabled = true;
    // Entry 0 is the most recent.
    std::array<std::string, kRecentFileCount> recentFiles{kNoRecentFile, kNoRecentFile, kNoRecentFile,
                                                          kNoRecentFile, kNoRecentFile};

    static ImportSettings& Instance();
    // Back to the defaults (tests).
    void Reset() { *this = ImportSettings(); }
};

// Registers "A1_LMXUIImport" with LoadImportSettings as its load callback.
void RegisterImportSettingsSection();
// Binds every import key to its variable (missing or mistyped keys keep the current value).
bool LoadImportSettings();
// The key of recent-file entry n.
std::string RecentFileKey(size_t n);
// Puts a saved file's path at the top of the recent-file list; a path of 4 or more characters
// that contains "http" is never added.
void AddRecentFile(const std::string& path);

}  // namespace LMX
