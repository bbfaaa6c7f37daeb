// The settings file found, read and written through "A0_Settings", which loads before and saves
// after every other section; the window layout keys and the advanced-interface switch.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "support/temp_dir.h"
#include "viewer/startup.h"
#include "viewer/ui_state.h"

namespace {

using namespace LMX;
using nlohmann::json;
namespace fs = std::filesystem;

class StartupTest : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Only this test's sections (the load-time ones are checked with the load order).
        ResetSettingsSections();
        SettingsStore::Instance().Reset();
        ResetViewerStartupForTesting();
    }
    void TearDown() override {
        SettingsStore::Instance().Reset();
        ResetViewerStartupForTesting();
        TempDirTest::TearDown();
    }
    fs::path SettingsFolder() const { return dataHome() / "Lumeno" / "LMX"; }
    void WriteSettings(const std::string& name, const json& doc) {
        fs::create_directories(SettingsFolder());
        kelvane::test::WriteFileText(SettingsFolder() / name, doc.dump(4));
    }
    json ReadSettings(const std::string& name) const {
        return json::parse(kelvane::test::ReadFileText(SettingsFolder() / name));
    }
};

TEST_F(StartupTest, PrefFolderIsTheUsersLumenoLmxFolder) {
    const std::string folder = GetPrefFolder();
    EXPECT_EQ(fs::path(folder), SettingsFolder() / "");
    EXPECT_TRUE(fs::is_directory(SettingsFolder()));
}

TEST_F(StartupTest, FileSectionLoadsFirstAndSavesLast) {
    SettingsStore::Instance().SetFileName(SettingsStore::kAddinFileName);
    WriteSettings("klvSetting.json", {{"LMXUI_SWidth", 1600}, {"LMXUI_AdvanceUI", true}, {"Probe_Value", 7}});
    int32_t probe = 1;
    std::string seenAtLoad;
    RegisterSettingsSection("A1_Probe",
        [&] {
            SettingsStore::Instance().Bind(probe, "Probe_Value");
            seenAtLoad = std::to_string(probe);
            return true;
        },
        [&] {
            probe = 42;  // a module that updates its value while saving
            return true;
        });

    EXPECT_EQ(InitSettings(), 2);
    EXPECT_EQ(seenAtLoad, "7");  // the file was read before the module bound its key
    EXPECT_EQ(GetWindowLayout().width, 1600);
    EXPECT_EQ(GetWindowLayout().height, 768);
    EXPECT_EQ(GetWindowLayout().posX, kWindowPosCentered);
    EXPECT_TRUE(AdvancedUi());
    EXPECT_TRUE(*GetAdvancedUiFlag());

    GetWindowLayout().height = 900;
    EXPECT_EQ(SaveAllSettingsSections(), 2);
    const json saved = ReadSettings("klvSetting.json");
    EXPECT_EQ(saved["Probe_Value"], 42);  // written after the module's own save
    EXPECT_EQ(saved["LMXUI_SWidth"], 1600);
    EXPECT_EQ(saved["LMXUI_SHeight"], 900);
    EXPECT_EQ(saved["LMXUI_PosX"], kWindowPosCentered);
    EXPECT_EQ(saved["LMXUI_PosY"], kWindowPosCentered);
    EXPECT_EQ(saved["LMXUI_AdvanceUI"], true);  // not bound: kept from the loaded document
    EXPECT_FALSE(fs::exists(SettingsFolder() / "lmxSetting.json"));
    ResetSettingsSections();
}

TEST_F(StartupTest, SecondInitRegistersOnceAndLoadsAgain) {
    SettingsStore::Instance().SetFileName(SettingsStore::kAddinFileName);
    WriteSettings("klvSetting.json", {{"LMXUI_SWidth", 800}});
    EXPECT_EQ(InitSettings(), 1);
    EXPECT_EQ(GetWindowLayout().width, 800);
    WriteSettings("klvSetting.json", {{"LMXUI_SWidth", 640}});
    EXPECT_EQ(InitSettings(), 1);
    // The store keeps its bindings across connections and reads the bound variables again.
    EXPECT_EQ(GetWindowLayout().width, 640);
    EXPECT_EQ(SettingsStore::Instance().GetBindings().size(), 4u);
    // Only one section exists, and it saves the file.
    EXPECT_EQ(SaveAllSettingsSections(), 1);
    EXPECT_EQ(ReadSettings("klvSetting.json")["LMXUI_SWidth"], 640);
    ResetSettingsSections();
}

TEST_F(StartupTest, MissingDamagedOrOddFilesLeaveDefaults) {
    // No file: defaults, and a save writes them under the store's file name.
    EXPECT_TRUE(LoadFrameworkSettings());
    EXPECT_EQ(GetWindowLayout().width, 1024);
    EXPECT_FALSE(AdvancedUi());
    EXPECT_TRUE(SaveFrameworkSettings());
    EXPECT_EQ(ReadSettings("lmxSetting.json")["LMXUI_SWidth"], 1024);

    // A switch that is not a boolean is ignored.
    SettingsStore::Instance().Reset();
    WriteSettings("lmxSetting.json", {{"LMXUI_AdvanceUI", "yes"}});
    EXPECT_TRUE(LoadFrameworkSettings());
    EXPECT_FALSE(AdvancedUi());

    // A damaged file: defaults, nothing thrown.
    SettingsStore::Instance().Reset();
    ResetViewerStartupForTesting();
    fs::create_directories(SettingsFolder());
    kelvane::test::WriteFileText(SettingsFolder() / "lmxSetting.json", "{ \"LMXUI_SWidth\": 12");
    EXPECT_NO_THROW(LoadFrameworkSettings());
    EXPECT_EQ(GetWindowLayout().width, 1024);
}

TEST_F(StartupTest, NoPerUserFolderKeepsDefaultsAndWritesNothing) {
    const char* home = std::getenv("HOME");
    const std::string oldHome = home ? home : "";
    const std::string oldData = dataHome().string();
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(LoadFrameworkSettings());
    EXPECT_FALSE(SaveFrameworkSettings());
    if (home) setenv("HOME", oldHome.c_str(), 1);
    setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    EXPECT_EQ(GetWindowLayout().width, 1024);
    EXPECT_FALSE(fs::exists(SettingsFolder() / "lmxSetting.json"));
}

TEST(UIState, ActiveListFlagsAndRestoreCallback) {
    ResetUIStateForTesting();
    EXPECT_EQ(GetActiveUIList()->kind, eUIListDefault);
    EXPECT_EQ(GetActiveUIList(), &DefaultUIList());
    SetActiveUIList(&DeviationUIList());
    EXPECT_EQ(GetActiveUIList()->kind, eUIListDeviation);
    SetActiveUIList(nullptr);
    EXPECT_EQ(GetActiveUIList()->kind, eUIListDefault);

    static int hidden = 0, restored = 0;
    SetHideGeometryForPanelRestore([] { ++hidden; });
    SetPanelRestoreCallback([] { ++restored; });
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(restored, 0);  // stored, not run
    GetPanelRestoreCallback()();
    EXPECT_EQ(restored, 1);

    SetUnusedUiFlagA(true);
    SetUnusedUiFlagB(true);
    EXPECT_TRUE(GetUnusedUiFlagA() && GetUnusedUiFlagB());
    SetUnusedUiFlagA(false);
    SetUnusedUiFlagB(false);
    EXPECT_FALSE(GetUnusedUiFlagA() || GetUnusedUiFlagB());
    ResetUIStateForTesting();
}

}  // namespace
