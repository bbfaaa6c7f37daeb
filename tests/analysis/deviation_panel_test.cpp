/*
 * Checks the deviation panel at three levels: the rules its input fields apply to a settings
 * object, the text of its statistics table, and the panel's windows over real ImGui frames. The
 * field tests work on local settings and touch nothing shared. The table and window tests go
 * through global state (deviation results, checks, unit scale, project, active list), so they
 * reset it around themselves. The window test runs in order: meshes, first frame, calculation,
 * further frames, closing.
 */
#include "analysis/deviation_panel.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "analysis/deviation.h"
#include "support/deviation_fixtures.h"
#include "support/imgui_fixture.h"
#include "viewer/project.h"
#include "viewer/ui_state.h"

using namespace LMX;
using kelvane::test::DeviationScale;
using kelvane::test::UnitSquare;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(DeviationPanelFields, ScaleMaxStepSizeAndTheBandFollowTheirRules) {
    // Scale Max: refused at or below 1e-5 (and NaN); 0.5 over 5 steps makes steps of 0.1; the band
    // shrinks into a smaller scale.
    DeviationSettings s = DeviationScale(0.025f, -0.025f, 5, 0.05f);
    EXPECT_FALSE(ApplyScaleMax(s, 0.00001f));
    // NaN compares false with everything, so a plain "value <= limit" test would let it through to
    // the step size.
    EXPECT_FALSE(ApplyScaleMax(s, kNaN));
    // A refused value leaves the settings untouched, hence the exact comparison.
    EXPECT_EQ(s.StepSize, 0.05f);
    EXPECT_TRUE(ApplyScaleMax(s, 0.5f));
    EXPECT_FLOAT_EQ(s.StepSize, 0.1f);
    // The band still ends at 0.025, above the new maximum, so it is pulled in to 0.02 itself, not
    // to the 0.99 share that typing "Nominal +" allows.
    EXPECT_TRUE(ApplyScaleMax(s, 0.02f));
    EXPECT_FLOAT_EQ(s.NominalMax, 0.02f);

    EXPECT_FALSE(ApplyStepSize(s, 0));
    EXPECT_FALSE(ApplyStepSize(s, -1));
    EXPECT_TRUE(ApplyStepSize(s, 0.2f));
    EXPECT_EQ(s.StepSize, 0.2f);

    struct Case {
        float typed;
        bool asym;
        float nominalMax, nominalMin;
    };
    // Scale max 1.0 (5 x 0.2): "Nominal +" is held within [1e-4, 0.99]; NominalMin follows unless asymmetric.
    for (const Case c : {Case{5.0f, false, 0.99f, -0.99f}, Case{0.0f, false, 1e-4f, -1e-4f},
                         Case{0.3f, false, 0.3f, -0.3f}, Case{0.3f, true, 0.3f, -0.7f}}) {
        SCOPED_TRACE(c.typed);
        // NominalMin starts at -0.7, unlike any mirrored result, so the cases show whether it was
        // rewritten (-0.3) or kept (-0.7).
        DeviationSettings t = DeviationScale(0.1f, -0.7f, 5, 0.2f, c.asym);
        EXPECT_TRUE(ApplyNominalMax(t, c.typed));
        EXPECT_FLOAT_EQ(t.NominalMax, c.nominalMax);
        EXPECT_FLOAT_EQ(t.NominalMin, c.nominalMin);
    }
    // "Nominal -": held within [-0.99 scale max, -1e-4].
    DeviationSettings t = DeviationScale(0.1f, -0.1f, 5, 0.2f, true);
    EXPECT_TRUE(ApplyNominalMin(t, -3.0f));
    EXPECT_FLOAT_EQ(t.NominalMin, -0.99f);
    // A positive entry is not refused but held just below zero, so the lower end never crosses to
    // the other side.
    EXPECT_TRUE(ApplyNominalMin(t, 0.5f));
    EXPECT_FLOAT_EQ(t.NominalMin, -1e-4f);
    // Turning asymmetry off makes the band symmetric again.
    t.EnableNominalAsym = false;
    // Clearing the flag moves nothing by itself; NominalMin is still -1e-4 here until the clamp
    // mirrors it.
    ClampNominalBand(t);
    EXPECT_FLOAT_EQ(t.NominalMin, -t.NominalMax);
}

TEST(DeviationPanelFields, TheStatisticsTableInDisplayUnits) {
    ResetDeviationForTesting();
    DeviationState& state = GetDeviationState();
    // Without values the check rows show dashes.
    EXPECT_EQ(DeviationStatsTableText(),
              "Mean\t-\nStd\t-\nMax\t-\nMin\t-\nAbove count\t-\nAbove perc.\t-\nAbove perc. TH\t-\nCheck\t-\n");
    state.primary = {0.002f, kNaN};
    state.stats.mean = 0.002f;
    state.stats.stdDev = kNaN;
    state.stats.max = 0.004f;
    state.stats.min = -0.001f;
    // 12.5 percent against a threshold of 20 passes. The unit scale applies to lengths only, so
    // the count stays 3 and the percentages stay as they are.
    GetDeviationChecks().count = {3, 12.5f, 20, true};
    // A document in millimetres over metre data: 0.002 shows as 2.000.
    SetDeviationUnitScale(0.001f);
    EXPECT_EQ(DeviationStatsTableText(), "Mean\t2.000\nStd\t-\nMax\t4.000\nMin\t-1.000\nAbove count\t3.000000\n"
                                          "Above perc.\t12.50%\nAbove perc. TH\t20.00%\nCheck\tPass\n");
    SetDeviationUnitScale(0.0f);  // refused: back to 1
    EXPECT_EQ(GetDeviationUnitScale(), 1.0f);
    // No fixture cleans up after this test, and the values and unit scale set here are global.
    ResetDeviationForTesting();
}

namespace {

class DeviationPanelTest : public kelvane::test::ImGuiTest {
protected:
    void SetUp() override {
        ResetDeviationForTesting();
        ResetDeviationPanelForTesting();
        StartImGui(true);
    }
    void TearDown() override {
        // Goes before the project is emptied, because the deviation state refers to the project's
        // entities.
        ClearDeviation();
        LMXProject::Global().Clear();
        ResetUIStateForTesting();
        ImGuiTest::TearDown();
    }
};

}  // namespace

TEST_F(DeviationPanelTest, OpensOnTheDrawnMeshesShowsItsWindowsAndItsCloseBoxEndsTheView) {
    // The order matters: the first drawn mesh is expected as the reference, the second as the
    // target.
    for (float z : {0.0f, 0.01f}) {
        LMXEntity* e = LMXProject::Global().AddEntity(eMainList, UnitSquare(z));
        e->SetName(z == 0 ? "Reference" : "Target");
        e->draw = true;
    }
    bool open = true;
    Frame([&] { open = ShowDeviationPanel(); });
    EXPECT_TRUE(open);
    EXPECT_EQ(GetActiveUIList()->kind, eUIListDeviation);
    ASSERT_NE(GetDeviationReferencePick(), nullptr);
    EXPECT_EQ(GetDeviationReferencePick()->GetName(), "Reference");
    EXPECT_EQ(GetDeviationTargetPick()->GetName(), "Target");
    EXPECT_NE(ImGui::FindWindowByName("Deviation"), nullptr);
    EXPECT_EQ(ImGui::FindWindowByName("Deviation Info"), nullptr);  // nothing calculated yet

    ASSERT_TRUE(CalculateDeviation());
    Frame([&] { open = ShowDeviationPanel(); });
    Frame([&] { open = ShowDeviationPanel(); });
    EXPECT_NE(ImGui::FindWindowByName("Deviation Info"), nullptr);
    EXPECT_GT(GetColorbarTop(), 0);

    // The close box: the view ends.
    Frame([&] {
        // A false flag going in stands for a click on the close box, so no mouse input has to be
        // simulated.
        bool closed = false;
        EXPECT_FALSE(DrawDeviationPanel(closed));
    });
    EXPECT_TRUE(LMXProject::Global().processEntities.empty());
    EXPECT_EQ(GetActiveUIList()->kind, eUIListDefault);
    EXPECT_EQ(GetDeviationReferencePick(), nullptr);
}
