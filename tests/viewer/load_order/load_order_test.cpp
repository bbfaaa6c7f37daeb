// The load-time order as the application's initialiser drives it: the framework is built first in
// its fixed order, then the application's step, and the application's settings file name holds
// once every initialiser of the program has run (this file's comes first in link order, ahead of
// every initialiser of the framework library).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/log.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "support/temp_dir.h"
#include "viewer/gizmo.h"
#include "viewer/load_order.h"
#include "viewer/render.h"
#include "viewer/selection.h"
#include "viewer/startup.h"
#include "viewer/ui_settings.h"

namespace {

using namespace LMX;
namespace fs = std::filesystem;

std::vector<std::string> gOrderSeenByApplication;
std::string gNameAtApplicationStep;
int32_t gAppProbe = 0;
int32_t gAppProbeAtLoad = -1;

bool gFrameworkBuiltBeforeApplication = true;

[[maybe_unused]] const bool kApplicationBuiltAtLoad = [] {
    gFrameworkBuiltBeforeApplication = !LoadTimeOrder().empty();
    BuildApplicationAtLoad(SettingsStore::kAddinFileName, [] {
        gOrderSeenByApplication = LoadTimeOrder();
        gNameAtApplicationStep = SettingsStore::Instance().GetFileName();
        RegisterSettingsSection("A1_KLVSettings", [] {
            SettingsStore::Instance().Bind(gAppProbe, "KLV_Probe");
            gAppProbeAtLoad = gAppProbe;
            return true;
        }, nullptr);
    });
    return true;
}();

const std::vector<std::string> kFrameworkOrder = {
    "LogFile", "MeshFormatRegistry", "HueClassTable", "Hooks", "ImportSourceState", "SettingsStore",
    "ViewAndScanProjects", "Viewer", "UIListObjects", "ToastQueue", "ModalPopup", "A1_LMXIMGUI", "A1_LMXUIImport",
    "IconTables", "A1_LMXUIGizmo", "A1_LMXUIMain", "A1_LMXUISelection", "FileDialogs",
};

TEST(LoadOrder, FrameworkFirstInItsOrderThenTheApplication) {
    // Nothing had built the framework before the application's initialiser asked for it.
    EXPECT_FALSE(gFrameworkBuiltBeforeApplication);
    EXPECT_EQ(gOrderSeenByApplication, kFrameworkOrder);
    std::vector<std::string> expected = kFrameworkOrder;
    expected.push_back("Application:klvSetting.json");
    EXPECT_EQ(LoadTimeOrder(), expected);
    // Building again changes nothing.
    BuildFrameworkAtLoad();
    EXPECT_EQ(LoadTimeOrder(), expected);
}

// The state of the settings store and the log once every initialiser of the program has run and
// before any test: taken by a test environment, whose set-up runs then, whatever the tests' order.
struct StateAfterLoad {
    std::string fileName;
    bool documentEmpty = false;
    bool noBindings = false;
    bool logOpen = true;
    bool taken = false;
};
StateAfterLoad gAfterLoad;

class AfterLoad : public ::testing::Environment {
public:
    void SetUp() override {
        gAfterLoad = {SettingsStore::Instance().GetFileName(), SettingsStore::Instance().GetDocument().is_null(),
                      SettingsStore::Instance().GetBindings().empty(), LogFile::Instance().IsOpen(), true};
    }
};
[[maybe_unused]] ::testing::Environment* const kAfterLoad = ::testing::AddGlobalTestEnvironment(new AfterLoad);

TEST(LoadOrder, RightAfterLoadTheAddinFileNameHolds) {
    EXPECT_EQ(gNameAtApplicationStep, "klvSetting.json");
    ASSERT_TRUE(gAfterLoad.taken);
    EXPECT_EQ(gAfterLoad.fileName, "klvSetting.json");
    EXPECT_TRUE(gAfterLoad.documentEmpty);
    EXPECT_TRUE(gAfterLoad.noBindings);
    EXPECT_FALSE(gAfterLoad.logOpen);
}

// Each test connects as a fresh load would: the add-in's file name with an empty store, and every
// value the sections bind at its default.
class LoadOrderSettings : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SettingsStore& store = SettingsStore::Instance();
        const std::string name = store.GetFileName();
        store.Reset();
        store.SetFileName(name);
        ResetMainUISettingsForTesting();
        ResetSelectionStateForTesting();
        GizmoMode() = eGizmoOff;
        gAppProbe = 0;
    }
};

TEST_F(LoadOrderSettings, ConnectReadsAndDisconnectWritesTheAddinFile) {
    const fs::path folder = dataHome() / "Lumeno" / "LMX";
    fs::create_directories(folder);
    kelvane::test::WriteFileText(folder / "klvSetting.json",
                                 nlohmann::json{{"KLV_Probe", 5}, {"Render_PointSize", 4.5}}.dump(4));
    kelvane::test::WriteFileText(folder / "lmxSetting.json", nlohmann::json{{"KLV_Probe", 9}}.dump(4));

    // The file section and every section registered at load: the file is read before any binds.
    EXPECT_GE(InitSettings(), 6);
    EXPECT_EQ(gAppProbeAtLoad, 5);
    EXPECT_FLOAT_EQ(LMXRender::Instance().pointSize, 4.5f);

    gAppProbe = 6;
    EXPECT_GE(SaveAllSettingsSections(), 1);
    const auto saved = nlohmann::json::parse(kelvane::test::ReadFileText(folder / "klvSetting.json"));
    EXPECT_EQ(saved["KLV_Probe"], 6);
    for (const char* key : {"LMXUI_FontAdjust", "LMXUI_MenuOpacity", "LMXUI_SWidth", "Render_BGColor", "Render_PointSize"})
        EXPECT_TRUE(saved.contains(key)) << key;
    // The framework's own file name was never used.
    EXPECT_EQ(nlohmann::json::parse(kelvane::test::ReadFileText(folder / "lmxSetting.json"))["KLV_Probe"], 9);
}

TEST_F(LoadOrderSettings, InterfaceSectionsRestoreTheSavedValuesAtConnect) {
    const fs::path folder = dataHome() / "Lumeno" / "LMX";
    fs::create_directories(folder);
    const nlohmann::json stored = {{"LMXUI_ShowThumbnailImage", true}, {"UI_SaveOnExitPopup", false},
                                   {"Decimate_VoxelDS", false},       {"Decimate_RemoveDistance", 0.5},
                                   {"Render_SelectMode", 0},          {"Render_SelectThrough", false},
                                   {"Render_GizmoMode", 2}};
    kelvane::test::WriteFileText(folder / "klvSetting.json", stored.dump(4));

    EXPECT_GE(InitSettings(), 9);
    EXPECT_TRUE(ShowThumbnailImage());
    EXPECT_FALSE(SaveOnExitPopup());
    EXPECT_FALSE(DecimateVoxelDS());
    EXPECT_FLOAT_EQ(DecimateRemoveDistance(), 0.5f);
    EXPECT_EQ(GetSelectShape(), eSelectRectangle);
    EXPECT_FALSE(GetSelectThrough());
    EXPECT_EQ(GizmoMode(), eGizmoRotate);

    // Saving writes the restored values back, not the defaults of the library's load.
    ShowThumbnailImage() = false;
    GetSelectShape() = eSelectBrush;
    EXPECT_GE(SaveAllSettingsSections(), 1);
    const auto saved = nlohmann::json::parse(kelvane::test::ReadFileText(folder / "klvSetting.json"));
    EXPECT_EQ(saved["LMXUI_ShowThumbnailImage"], false);
    EXPECT_EQ(saved["UI_SaveOnExitPopup"], false);
    EXPECT_EQ(saved["Render_SelectMode"], 3);
    EXPECT_EQ(saved["Render_SelectThrough"], false);
    EXPECT_DOUBLE_EQ(saved["Decimate_RemoveDistance"].get<double>(), 0.5);
}

TEST_F(LoadOrderSettings, InterfaceDefaultsWhenTheFileHasNone) {
    EXPECT_GE(InitSettings(), 9);
    EXPECT_FALSE(ShowThumbnailImage());
    EXPECT_TRUE(SaveOnExitPopup());
    EXPECT_TRUE(DecimateVoxelDS());
    EXPECT_FLOAT_EQ(DecimateRemoveDistance(), 0.1f);
    EXPECT_EQ(GetSelectShape(), eSelectLasso);
    EXPECT_TRUE(GetSelectThrough());
    EXPECT_EQ(GetSelectionToolMode(), eSelectionToolSelect);
    EXPECT_EQ(GizmoMode(), eGizmoOff);
}

}  // namespace
