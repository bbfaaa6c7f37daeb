// Bringing the viewer up inside a process that already exists: InitSettings loads the persistent
// settings once at start, InitRenderer prepares OpenGL in each view's context. Also the viewer's
// settings that belong to no single panel: the settings file itself (section "A0_Settings", which
// loads first and saves last), the window layout keys and the advanced-interface switch.
#pragma once

#include <cstdint>
#include <string>

namespace LMX {

// Name of the section that locates, reads and writes the settings file.
constexpr const char* kFrameworkSettingsSection = "A0_Settings";
// Per-user folder of the settings file and the logs: organisation and application.
constexpr const char* kPrefOrganisation = "Lumeno";
constexpr const char* kPrefApplication = "LMX";
// SDL's window position that centres a window on the first display.
constexpr int32_t kWindowPosCentered = 805240832;

// Window layout, persisted as "LMXUI_SWidth", "LMXUI_SHeight", "LMXUI_PosX", "LMXUI_PosY".
struct WindowLayout {
    int32_t width = 1024;
    int32_t height = 768;
    int32_t posX = kWindowPosCentered;
    int32_t posY = kWindowPosCentered;
};
WindowLayout& GetWindowLayout();

// Read from "LMXUI_AdvanceUI" at load without binding (never written back).
bool& AdvancedUi();

// The first call registers "A0_Settings" (once per process, safe for concurrent first calls);
// every call returns LoadAllSettingsSections(): the number of load callbacks that succeeded, or
// -1 when no section was ever registered.
int InitSettings();
// The per-user settings folder with a trailing separator (created when missing); empty when the
// system gives none.
std::string GetPrefFolder();
// Load callback of "A0_Settings": reads the settings file of the per-user folder, binds the window
// layout and reads the advanced-interface switch. False (settings left at their defaults) when
// the per-user folder cannot be obtained.
bool LoadFrameworkSettings();
// Save callback of "A0_Settings": SettingsStore::Save.
bool SaveFrameworkSettings();

// Prepares the viewer in the current OpenGL context (the host view's), at the first activation of
// every view: registers the run-time mesh formats, loads the OpenGL entry points, builds the
// renderer's programs (the most recent context's table is the one in use), turns background
// clearing off (the host draws the background) and takes view and projection from the host's
// matrices. False when the formats fail to register, or when no context is current or its entry
// points cannot be loaded (nothing is drawn then, and the next activation tries again).
bool InitRenderer();

// Tests: window layout and switch back to their values at load.
void ResetViewerStartupForTesting();

}  // namespace LMX
