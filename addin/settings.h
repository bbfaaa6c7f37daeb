// The add-in's own persistent preferences: one process-wide record, registered with the settings
// store as the section "A1_KLVSettings" at library load and loaded at connect (after the section
// that reads the settings file). Pages and commands read and write the fields directly; the store
// writes their current values whenever it writes the file.
#pragma once

#include <string>

namespace KLV {

struct KLVSettings {
    bool disableImportPrompt = false;      // "KLV_DisableImportPrompt"
    bool centerOnImport = false;           // "KLV_CenterOnImport"
    bool topOfFeatureTree = false;         // "KLV_TopOfFeatureTree"
    bool generateNormals = false;          // "KLV_GenerateNormals"
    bool flipYAndZOnImport = false;        // "KLV_FlipYAndZOnImport"
    bool rebaseOnExport = true;            // "KLV_RebaseOnExport"
    bool enableGPUAcceleration = false;    // "KLV_EnableGPUAcceleration"
    bool createFixedPlane = true;          // "KLV_CreateFixedPlane"
    double lineWidth = 3.0;                // "KLV_LineWidth"
    double selectedPointSize = 3.0;        // "KLV_SelectedPointSize"
    std::string userUpdateChannelPreference = "beta";  // "KLV_UserUpdateChannelPreference"
    bool autoCheckForUpdates = true;       // "KLV_AutoCheckForUpdates"
    double pointCloudSliceToleranceMult = 0.001;  // "KLV_PointCloudSliceToleranceMult"

    static KLVSettings& Instance();

    // Load callback of "A1_KLVSettings": binds every field to its key and takes the stored value,
    // or the default when the file has none (or holds a value of another type). Always true.
    bool Load();
};

constexpr const char* kKLVSettingsSection = "A1_KLVSettings";

// Registers "A1_KLVSettings" (load callback only); part of the library's load-time sequence.
void RegisterKLVSettingsSection();

// Tests: what a connection reads back to its state at load. The log closes (the next connect
// opens it in the per-user folder of then), the store forgets the document it read and its
// bindings (its file name stays), the records that tests change (the add-in's preferences, the
// deviation's settings and checks) take their defaults again and the render task and toast queues empty,
// so the next connect reads the per-user folder of its own test and nothing that an earlier test
// saved or queued.
void ResetLibraryForTesting();

}  // namespace KLV
