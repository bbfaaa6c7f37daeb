// Drives the add-in library through the simulated host: each test gets a host, its own temporary
// folder and per-user folder (so its own registry, settings file and logs).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostsim/application.h"
#include "support/temp_dir.h"

namespace kelvane::test {

class AddinTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test build of the add-in library (the one this program is linked with).
    static std::string LibraryPath();
    // The product library.
    static std::string ProductLibraryPath();
    void Connect();
    // A command the host greys out now (its enable method answers 0): the host refuses it, and the
    // add-in's command object, called by name past the host, answers what the command answers.
    com::HRESULT RunDisabledCommand(const std::string& name);

    // The per-user settings folder and its files.
    std::filesystem::path PrefFolder() const;
    std::filesystem::path SettingsFile() const { return PrefFolder() / "klvSetting.json"; }
    // The text of every log file written so far.
    std::string LogText() const;
    // A part saved to a file in the temporary folder, closed again.
    std::filesystem::path SavePart(const std::string& name, hostsim::Document** keepOpen = nullptr);

    com::ComPtr<hostsim::Application> app;
};

// Inserts the add-in's mesh feature named `name` into the document, as a saved part holds it (the
// mesh itself lives in the mesh file beside the part).
void InsertMeshFeature(hostsim::Document* doc, const std::string& name);

// The index of the first occurrence of each text in order; -1 when one is missing or out of order.
bool InOrder(const std::string& text, const std::vector<std::string>& parts);

}  // namespace kelvane::test
