#include "framework/settings_sections.h"

#include <exception>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "framework/log.h"

namespace LMX {

namespace {

using Registry = std::map<std::string, SettingsSection>;

// Created by the first registration; freed at unload in the place its creation takes.
std::unique_ptr<Registry>& RegistryHolder() {
    LogFile::Instance();  // outlives the registry, whose callbacks may log
    static std::unique_ptr<Registry> registry;
    return registry;
}

// A failing module must not stop the others, nor keep the file from being written at the end.
bool RunCallback(const std::string& name, const char* phase, const std::function<bool()>& callback) {
    try {
        return callback();
    } catch (const std::exception& e) {
        LogError("Settings section '" + name + "' failed to " + phase + ": " + e.what());
    } catch (...) {
        LogError("Settings section '" + name + "' failed to " + phase + ".");
    }
    return false;
}

// The sections as they stand when a phase starts; sections registered by a callback run next time.
std::vector<std::pair<std::string, SettingsSection>> Snapshot(const Registry& registry) {
    return {registry.begin(), registry.end()};
}

}  // namespace

void RegisterSettingsSection(const std::string& name, std::function<bool()> load, std::function<bool()> save) {
    auto& registry = RegistryHolder();
    if (!registry) registry = std::make_unique<Registry>();
    registry->try_emplace(name, SettingsSection{std::move(load), std::move(save)});
}

int LoadAllSettingsSections() {
    const auto& registry = RegistryHolder();
    if (!registry) return -1;
    int succeeded = 0;
    for (const auto& [name, section] : Snapshot(*registry))
        if (section.load && RunCallback(name, "load", section.load)) ++succeeded;
    return succeeded;
}

int SaveAllSettingsSections() {
    const auto& registry = RegistryHolder();
    if (!registry) return -1;
    int succeeded = 0;
    const auto sections = Snapshot(*registry);
    for (auto it = sections.rbegin(); it != sections.rend(); ++it)
        if (it->second.save && RunCallback(it->first, "save", it->second.save)) ++succeeded;
    return succeeded;
}

void ResetSettingsSections() { RegistryHolder().reset(); }

}  // namespace LMX
