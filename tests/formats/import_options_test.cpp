// Import preferences in the settings file, the recent-file list and the unit table.
#include <array>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "formats/import_options.h"
#include "framework/settings.h"
#include "support/temp_dir.h"

using namespace LMX;
using kelvane::test::ReadFileText;
using kelvane::test::WriteFileText;
using nlohmann::json;

namespace {

// Each test starts from the store and the import preferences of a fresh load.
class ImportOptionsTest : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SettingsStore::Instance().Reset();
        ImportSettings::Instance().Reset();
    }
    std::string SettingsPath() const { return (tempDir() / SettingsStore::Instance().GetFileName()).string(); }
    void LoadFile(const std::string& text) {
        if (!text.empty()) WriteFileText(SettingsPath(), text);
        SettingsStore::Instance().Load(tempDir().string());
        LoadImportSettings();
    }
    static std::array<std::string, 5>& Recent() { return ImportSettings::Instance().recentFiles; }
};

TEST_F(ImportOptionsTest, DefaultsAreWrittenAsTenKeys) {
    LoadFile("");
    const ImportSettings& s = ImportSettings::Instance();
    EXPECT_EQ(s.selectedUnitIndex, 0u);
    EXPECT_EQ(s.customUnit, 1.0f);
    EXPECT_TRUE(s.moveToCenter && s.generateNormals && s.enabled);
    ASSERT_TRUE(SettingsStore::Instance().Save());
    const json doc = json::parse(ReadFileText(SettingsPath()));
    EXPECT_EQ(doc.size(), 10u) << doc.dump();
    EXPECT_EQ(doc["Import_Options_SelectedUnitItemIndex"], 0);
    EXPECT_EQ(doc["Import_Options_CustomUnit"], 1.0);
    EXPECT_EQ(doc["Import_Options_MoveToCenter"], true);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(doc[RecentFileKey(n)], "-");
}

TEST_F(ImportOptionsTest, StoredValuesAreReadAndMistypedOnesKeepTheDefault) {
    LoadFile(R"({"Import_Options_SelectedUnitItemIndex": 3, "Import_Options_CustomUnit": 2.5,
                 "Import_Options_MoveToCenter": false, "Import_Options_GenerateNormals": "no",
                 "Import_Options_RecentFiles_1": "/a/b.lxb", "Import_Options_RecentFiles_2": 7})");
    const ImportSettings& s = ImportSettings::Instance();
    EXPECT_EQ(s.selectedUnitIndex, 3u);
    EXPECT_EQ(GetUnitTable()[s.selectedUnitIndex].name, "Inches");
    EXPECT_EQ(s.customUnit, 2.5f);
    EXPECT_FALSE(s.moveToCenter);
    EXPECT_TRUE(s.generateNormals);
    EXPECT_EQ(Recent()[1], "/a/b.lxb");
    EXPECT_EQ(Recent()[2], "-");
}

TEST_F(ImportOptionsTest, RecentFileList) {
    AddRecentFile("/p/first.lxb");
    AddRecentFile("/p/second.lxb");
    EXPECT_EQ(Recent(), (std::array<std::string, 5>{"/p/second.lxb", "/p/first.lxb", "-", "-", "-"}));

    Recent() = {"a1", "a2", "a3", "a4", "a5"};
    AddRecentFile("a3");  // third moves to the top, the first two shift down
    EXPECT_EQ(Recent(), (std::array<std::string, 5>{"a3", "a1", "a2", "a4", "a5"}));
    AddRecentFile("new");  // the fifth falls off
    EXPECT_EQ(Recent(), (std::array<std::string, 5>{"new", "a3", "a1", "a2", "a4"}));
    AddRecentFile("a1");  // a repeated path never appears twice
    EXPECT_EQ(Recent(), (std::array<std::string, 5>{"a1", "new", "a3", "a2", "a4"}));

    AddRecentFile("/x/http/y.stl");
    AddRecentFile("https://host/f.lxb");
    EXPECT_EQ(Recent()[0], "a1");
    AddRecentFile("abc");  // shorter than four characters: always added
    EXPECT_EQ(Recent()[0], "abc");
    AddRecentFile("http");
    EXPECT_EQ(Recent()[0], "abc");
}

TEST_F(ImportOptionsTest, UnitTable) {
    const auto& units = GetUnitTable();
    ASSERT_EQ(units.size(), 8u);
    EXPECT_EQ(units[0].name, GetDefaultUnitName());
    EXPECT_EQ(units[2].millimetresPerUnit, 1000.0f);
    EXPECT_EQ(units[4].name, "Feet");
    EXPECT_EQ(units[4].millimetresPerUnit, 304.8f);
    EXPECT_EQ(units[6].millimetresPerUnit, 0.000001f);
    EXPECT_EQ(units[7].name, "Custom");
}

}  // namespace
