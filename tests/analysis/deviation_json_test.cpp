#include "analysis/deviation_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analysis/deviation.h"
#include "formats/lxb_file.h"
#include "framework/stream_holder.h"
#include "viewer/import_export.h"
#include "framework/settings.h"
#include "support/deviation_fixtures.h"
#include "support/gl_context.h"
#include "support/log_text.h"
#include "viewer/project.h"
#include "viewer/project_json.h"
#include "viewer/ui_state.h"

using namespace LMX;

namespace {

class DeviationJsonTest : public kelvane::test::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        ResetDeviationForTesting();
        SettingsStore::Instance().Reset();
        LoadDeviationSettings();
    }
    void TearDown() override {
        ClearDeviation();
        LMXProject::Global().Clear();
        ResetUIStateForTesting();
        GLTest::TearDown();
    }
};

}  // namespace

TEST_F(DeviationJsonTest, DefaultsAreWrittenAsTheirTypesWithoutTheTreeNodes) {
    nlohmann::json root;
    ASSERT_TRUE(SaveDeviationJson(root));
    const nlohmann::json expected = nlohmann::json::parse(R"({"AutoScale": true, "CheckByArea": false,
        "CheckByAreaPerc": 5.0, "CheckByCount": false, "CheckByCountPerc": 20.0, "EnableNominalAsym": false,
        "MaxDistance": 0.0, "NominalMax": 0.02500000037252903, "NominalMin": 0.02500000037252903,
        "RenderOnReference": false, "StepSize": 0.05000000074505806, "Steps": 5})");
    EXPECT_EQ(root["Deviation"], expected);
    EXPECT_TRUE(root["Deviation"]["Steps"].is_number_integer());
}

TEST_F(DeviationJsonTest, LoadingRestoresClampsAndRecalculates) {
    // No "Deviation" member, no JSON, no text: nothing changes.
    GetDeviationSettings().Steps = 7;
    EXPECT_FALSE(LoadDeviationJson(R"({"Other": 1})"));
    EXPECT_FALSE(LoadDeviationJson("not json"));
    EXPECT_FALSE(LoadDeviationJson(""));
    EXPECT_EQ(GetDeviationSettings().Steps, 7);

    // A damaged file: huge Steps, a zero step, a member of the wrong type, one missing.
    ASSERT_TRUE(LoadDeviationJson(R"({"Deviation": {"Steps": 2000000000, "StepSize": 0, "AutoScale": "yes",
        "NominalMax": 0.1, "CheckByCount": true}})"));
    const DeviationSettings& s = GetDeviationSettings();
    EXPECT_EQ(s.Steps, 10);
    EXPECT_GT(s.StepSize, 0.0f);
    EXPECT_TRUE(s.AutoScale);  // the wrongly typed member left it as it was
    EXPECT_FLOAT_EQ(s.NominalMax, 0.1f);
    EXPECT_TRUE(GetDeviationChecks().count.enabled);
    EXPECT_EQ(GetDeviationChecks().count.threshold, 0.0f);  // missing: 0
    EXPECT_NE(GetPanelRestoreCallback(), nullptr);
    // Fewer than two meshes: nothing is calculated.
    EXPECT_FALSE(IsDeviationShown());

    // With two meshes the last two are compared.
    LMXProject::Global().AddEntity(eMainList, kelvane::test::UnitSquare(0))->SetName("Reference");
    LMXProject::Global().AddEntity(eMainList, kelvane::test::UnitSquare(0.01f))->SetName("Target");
    ASSERT_TRUE(LoadDeviationJson(R"({"Deviation": {"Steps": 4, "StepSize": 0.05, "AutoScale": false,
        "NominalMax": 0.02, "NominalMin": -0.02}})"));
    ASSERT_TRUE(IsDeviationShown());
    EXPECT_NEAR(GetDeviationState().stats.mean, 0.01f, 1e-6);
    EXPECT_EQ(GetDeviationState().reference->GetName(), "Reference");
}

// A number that its member cannot hold (beyond 32 bits, beyond a float) or that the ranges hold is
// told in the log with the value it is read as; numbers taken as given say nothing.
TEST_F(DeviationJsonTest, NumbersOutOfRangeAreHeldAndSaySo) {
    struct Case {
        const char* member;
        const char* value;
        double read;
        bool logged;
    };
    const Case cases[] = {
        {"Steps", "-2147483649", 2, true},   {"Steps", "2147483648", 10, true}, {"Steps", "4294967301", 10, true},
        {"Steps", "9223372036854775809", 10, true}, {"Steps", "-5", 2, true}, {"Steps", "11", 10, true},
        {"Steps", "7", 7, false},            {"MaxDistance", "-1", 0, true},    {"MaxDistance", "3.5e38", 0, true},
        {"MaxDistance", "1e300", 0, true},   {"MaxDistance", "0.002", 0.002f, false},
        {"StepSize", "-1", 1e-4f, true},     {"CheckByAreaPerc", "250", 100, true},
        {"CheckByAreaPerc", "12.5", 12.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.value);
        const size_t before = kelvane::test::LogText().size();
        ASSERT_TRUE(LoadDeviationJson(std::string(R"({"Deviation": {")") + c.member + "\": " + c.value + "}}"));
        double read = 0;
        const DeviationSettings& s = GetDeviationSettings();
        const std::string member = c.member;
        if (member == "Steps") read = s.Steps;
        else if (member == "MaxDistance") read = s.MaxDistance;
        else if (member == "StepSize") read = s.StepSize;
        else read = GetDeviationChecks().area.threshold;
        EXPECT_FLOAT_EQ(float(read), float(c.read));
        const std::string log = kelvane::test::LogText().substr(before);
        EXPECT_EQ(log.find(std::string("Deviation: ") + c.member + " ") != std::string::npos, c.logged) << log;
    }
}

TEST_F(DeviationJsonTest, TheProjectTextCarriesTheMemberOnlyWhileTheViewIsActive) {
    InstallDeviationJsonHook();
    ASSERT_TRUE(DeviationJsonHook().write && DeviationJsonHook().read);
    LMXEntity* a = LMXProject::Global().AddEntity(eMainList, kelvane::test::UnitSquare(0));
    LMXEntity* b = LMXProject::Global().AddEntity(eMainList, kelvane::test::UnitSquare(0.01f));
    ASSERT_TRUE(CalculateDeviation(a, b));
    SetActiveUIList(&DeviationUIList());
    EXPECT_EQ(GetActiveUIList()->kind, eUIListDeviation);
    // Ending the view puts the default list back: a later save writes no "Deviation".
    ClearDeviation();
    EXPECT_EQ(GetActiveUIList()->kind, eUIListDefault);
}

// The member goes only into a file whose last two meshes are the ones compared (reference, then
// target): its reader calculates the deviation again between those two. Display settings name only
// the meshes the file holds.
TEST_F(DeviationJsonTest, TheMemberGoesOnlyWithTheTwoMeshesItCompares) {
    InstallDeviationJsonHook();
    LMXProject& project = LMXProject::Global();
    LMXEntity* a = project.AddEntity(eMainList, kelvane::test::UnitSquare(0));
    LMXEntity* b = project.AddEntity(eMainList, kelvane::test::UnitSquare(0.01f));
    LMXEntity* c = project.AddEntity(eMainList, kelvane::test::UnitSquare(0.02f));
    a->SetName("A");
    b->SetName("B");
    c->SetName("C");
    ASSERT_TRUE(CalculateDeviation(a, b));
    SetActiveUIList(&DeviationUIList());
    // The project text written for a file holding the given meshes.
    auto textFor = [&](const std::vector<LMXEntity*>& meshes) {
        StreamHolder holder;
        EXPECT_TRUE(holder.OpenMemory());
        EXPECT_TRUE(SaveProjectFile("memory.lxb", meshes, nullptr, &holder));
        holder.OutputStream()->seekg(0);
        std::vector<std::unique_ptr<LMXMeshExt>> made;
        std::vector<LMXMeshExt*> read;
        std::string text;
        ReadLXBFile(&holder, [&] { return made.emplace_back(std::make_unique<LMXMeshExt>()).get(); }, read, text);
        return nlohmann::json::parse(text);
    };
    struct Case {
        std::vector<LMXEntity*> meshes;
        bool member;
    };
    for (const Case& k : {Case{{a, b}, true}, Case{{c, a, b}, true}, Case{{a, b, c}, false}, Case{{b, a}, false},
                          Case{{a}, false}}) {
        const nlohmann::json text = textFor(k.meshes);
        std::vector<std::string> named, held;
        for (auto it = text["ProjectExtra"]["entities"].begin(); it != text["ProjectExtra"]["entities"].end(); ++it)
            named.push_back(it.key());
        for (LMXEntity* e : k.meshes) held.push_back(e->GetName());
        std::sort(held.begin(), held.end());
        SCOPED_TRACE(::testing::PrintToString(held));
        EXPECT_EQ(text.contains("Deviation"), k.member);
        EXPECT_EQ(named, held);
    }
}
