// The default saved view carried in the settings file.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/settings.h"
#include "support/temp_dir.h"
#include "viewer/saved_views.h"

using namespace LMX;
using kelvane::test::ReadFileText;
using kelvane::test::WriteFileText;
using nlohmann::json;

namespace {

class DefaultViewSettingsTest : public kelvane::test::TempDirTest {
protected:
    std::string SettingsPath() const { return (tempDir() / SettingsStore::Instance().GetFileName()).string(); }
};

TEST_F(DefaultViewSettingsTest, DefaultViewIsCarriedInTheSettingsFile) {
    WriteFileText(SettingsPath(), R"({"LMXProjectView_Exists": true, "LMXProjectView_OS": 3.5,
        "LMXProjectView_R": {"x": 0, "y": 0, "z": 1, "w": 0}})");
    SettingsStore::Instance().Load(tempDir().string());
    LMXProjectView& views = LMXProjectView::Global();
    ASSERT_TRUE(views.LoadSettings());
    EXPECT_TRUE(views.exists);
    EXPECT_EQ(views.defaultView.objectSize, 3.5f);
    EXPECT_EQ(views.defaultView.rotation, (Quat{0, 0, 1, 0}));
    ASSERT_TRUE(SettingsStore::Instance().Save());
    const json doc = json::parse(ReadFileText(SettingsPath()));
    EXPECT_TRUE(doc.contains("LMXProjectView_CT"));
    EXPECT_TRUE(doc.contains("LMXProjectView_T"));
    EXPECT_EQ(doc["LMXProjectView_OS"], 3.5);
}

}  // namespace
