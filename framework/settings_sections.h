// Named settings sections: every module that owns settings registers a load callback (which binds
// its keys) and optionally a save callback. The add-in runs all load callbacks at connect in
// ascending name order and all save callbacks at disconnect in descending order, so the section
// "A0_Settings", which reads and writes the file, loads first and saves last.
#pragma once

#include <functional>
#include <string>

namespace LMX {

struct SettingsSection {
    std::function<bool()> load;
    std::function<bool()> save;
};

// The first registration of a name wins; later ones are dropped.
void RegisterSettingsSection(const std::string& name, std::function<bool()> load, std::function<bool()> save);
// Number of callbacks that returned true; -1 when no section was ever registered.
int LoadAllSettingsSections();
int SaveAllSettingsSections();
// Forgets every section and the registry itself (tests; library unload does the same).
void ResetSettingsSections();

}  // namespace LMX
