#include "analysis/deviation.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "viewer/project.h"
#include "framework/settings.h"
#include "support/gl_context.h"
#include "viewer/render.h"
#include "viewer/ui_state.h"

using namespace LMX;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A plate of n x n cells of size `cell` in the plane z, normals +z.
LMXMesh Plate(int n, float cell, float z = 0) {
    LMXMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            m.vertices.push_back({i * cell, j * cell, z});
            m.normals.push_back({0, 0, 1});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            m.faces.push_back({a, b, d});
            m.faces.push_back({a, d, c});
        }
    return m;
}

// Points above the plate at the given heights, one per value, spread over the plate.
LMXMesh Heights(const std::vector<float>& z) {
    LMXMesh m;
    for (size_t i = 0; i < z.size(); ++i) m.vertices.push_back({0.05f + 0.9f * float(i % 10) / 9, 0.5f, z[i]});
    return m;
}

class DeviationTest : public kelvane::test::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        ResetDeviationForTesting();
        LMXRender::Instance().backgroundColor = kBackground;
    }
    void TearDown() override {
        ClearDeviation();
        LMXProject::Global().Clear();
        GLTest::TearDown();
    }
    LMXEntity* Add(const LMXMesh& mesh, const char* name) {
        LMXEntity* e = LMXProject::Global().AddEntity(eMainList, &mesh);
        e->SetName(name);
        e->draw = true;
        return e;
    }
    static Vec4 Background() { return LMXRender::Instance().backgroundColor; }
    static constexpr Vec4 kBackground{0.1f, 0.2f, 0.3f, 1.0f};
};

}  // namespace

TEST_F(DeviationTest, AScanOnItsReferencePassesAndAnOffsetOneFailsWithItsMean) {
    LMXEntity* reference = Add(Plate(10, 0.1f), "CAD");
    LMXEntity* scan = Add(Plate(20, 0.05f), "Scan");
    GetDeviationChecks().count.enabled = true;
    ASSERT_TRUE(CalculateDeviation(reference, scan));
    const DeviationState& s = GetDeviationState();
    EXPECT_TRUE(IsDeviationShown());
    EXPECT_EQ(s.primary.size(), scan->mesh.vertices.size());
    EXPECT_EQ(s.stats.count, scan->mesh.vertices.size());
    EXPECT_NEAR(s.stats.mean, 0.0f, 1e-6);
    // The automatic scale follows even the rounding noise of the distances (nanometres here), so a
    // few values lie beyond it; far fewer than the threshold allows.
    EXPECT_LT(GetDeviationChecks().count.percent, 0.1f * GetDeviationChecks().count.threshold);
    EXPECT_EQ(Background(), kDeviationPassColor);
    EXPECT_TRUE(s.map->draw);
    EXPECT_FALSE(s.reference->draw);
    EXPECT_FALSE(LMXProject::Global().visible);
    EXPECT_EQ(s.map->mesh.colours.size(), s.map->mesh.vertices.size());

    // The scan 0.3 above, on a fixed scale (the auto scale would follow the offset).
    GetDeviationSettings().AutoScale = false;
    GetDeviationSettings().NominalMax = 0.1f;
    GetDeviationSettings().NominalMin = -0.1f;
    scan->mesh.translation = {0, 0, 0.3f};
    ASSERT_TRUE(CalculateDeviation(reference, scan));
    EXPECT_NEAR(s.stats.mean, 0.3f, 1e-6);
    EXPECT_EQ(GetDeviationChecks().count.percent, 100.0f);
    EXPECT_EQ(Background(), kDeviationFailColor);
    // The map is the scan in world coordinates.
    EXPECT_FLOAT_EQ(s.map->mesh.vertices[0].z, 0.3f);

    ClearDeviation();
    EXPECT_EQ(Background(), kBackground);
    EXPECT_TRUE(LMXProject::Global().visible);
    EXPECT_TRUE(LMXProject::Global().processEntities.empty());
    ClearDeviation();  // twice: nothing more restored or deleted
    EXPECT_EQ(Background(), kBackground);
}

TEST_F(DeviationTest, CountCheckThresholdsAndTheMaxDistance) {
    LMXEntity* reference = Add(Plate(4, 0.25f), "Plate");
    DeviationSettings& set = GetDeviationSettings();
    set.AutoScale = false;
    set.NominalMax = 0.05f;
    set.NominalMin = -0.05f;
    DeviationChecks& checks = GetDeviationChecks();
    checks.count.enabled = true;
    checks.count.threshold = 20;
    struct Case {
        int outside;
        bool pass;
    };
    for (const Case c : {Case{25, false}, Case{20, true}}) {
        SCOPED_TRACE(c.outside);
        std::vector<float> z(100, 0.01f);
        for (int i = 0; i < c.outside; ++i) z[size_t(i)] = 0.08f;
        LMXEntity* target = Add(Heights(z), "Points");
        ASSERT_TRUE(CalculateDeviation(reference, target));
        EXPECT_FLOAT_EQ(checks.count.percent, float(c.outside));
        EXPECT_EQ(Background(), c.pass ? kDeviationPassColor : kDeviationFailColor);
        LMXProject::Global().RemoveEntity(target);
    }

    // A value equal to NominalMax counts as inside for the check.
    LMXEntity* two = Add(Heights({0.07f, 0.0f}), "Two");
    ASSERT_TRUE(CalculateDeviation(reference, two));
    EXPECT_FLOAT_EQ(checks.count.percent, 50.0f);
    set.NominalMax = GetDeviationState().primary[0];
    EvaluateDeviationCheck();
    EXPECT_FLOAT_EQ(checks.count.percent, 0.0f);

    // A max distance of 0.1: a vertex 0.2 away has no value, is grey and counts nowhere.
    set.MaxDistance = 0.1f;
    LMXEntity* target = Add(Heights({0.01f, 0.2f, 0.08f}), "Three");
    ASSERT_TRUE(CalculateDeviation(reference, target));
    const DeviationState& s = GetDeviationState();
    EXPECT_TRUE(std::isnan(s.primary[1]));
    EXPECT_EQ(s.stats.count, 2u);
    EXPECT_EQ(s.map->mesh.colours[1], (Color4{255, 100, 100, 100}));
    EXPECT_FLOAT_EQ(checks.count.percent, 50.0f);
}

TEST_F(DeviationTest, NothingMeasuredIsNeverAPass) {
    LMXEntity* reference = Add(Plate(4, 0.25f), "Plate");
    LMXEntity* empty = Add(LMXMesh{}, "Empty");
    GetDeviationChecks().count.enabled = true;
    // An empty input is refused.
    EXPECT_FALSE(CalculateDeviation(reference, empty));
    EXPECT_FALSE(CalculateDeviation(empty, reference));
    EXPECT_FALSE(IsDeviationShown());
    EXPECT_EQ(Background(), kBackground);

    // Everything beyond the max distance: shown grey, and the check fails.
    GetDeviationSettings().AutoScale = false;
    GetDeviationSettings().MaxDistance = 0.01f;
    LMXEntity* far = Add(Heights({1, 2, 3}), "Far");
    ASSERT_TRUE(CalculateDeviation(reference, far));
    EXPECT_EQ(GetDeviationState().stats.count, 0u);
    EXPECT_TRUE(std::isnan(GetDeviationChecks().count.percent));
    EXPECT_EQ(Background(), kDeviationFailColor);

    // The check by area with a target that has no vertex within the band: not a pass.
    GetDeviationSettings().MaxDistance = 0;
    GetDeviationChecks().count.enabled = false;
    GetDeviationChecks().area.enabled = true;
    LMXMesh lifted = Plate(4, 0.25f, 0.5f);
    LMXEntity* liftedEntity = Add(lifted, "Lifted");
    ASSERT_TRUE(CalculateDeviation(reference, liftedEntity));
    EXPECT_NEAR(GetDeviationChecks().area.percent, 100.0f, 1e-3);
    EXPECT_EQ(Background(), kDeviationFailColor);
}

TEST_F(DeviationTest, StatePointersNeverOutliveTheirEntities) {
    LMXEntity* a = Add(Plate(2, 0.5f), "A");
    LMXEntity* b = Add(Plate(2, 0.5f, 0.1f), "B");
    ASSERT_TRUE(SetDeviationInputs(a, b));
    SetActiveUIList(&DeviationUIList());
    // A mesh deleted while the panel is open: the pick is dropped, not used.
    LMXProject::Global().RemoveEntity(a);
    EXPECT_EQ(GetDeviationReferencePick(), nullptr);
    EXPECT_EQ(GetDeviationTargetPick(), b);
    BuildDeviationInputs();
    EXPECT_TRUE(GetDeviationState().reference->mesh.vertices.empty());
    EXPECT_FALSE(CalculateDeviation());

    // The process list emptied behind the state's back (as disconnect does): clearing forgets the
    // pointers, and the next view makes new entities.
    for (LMXEntity* e : LMXProject::Global().processEntities) delete e;
    LMXProject::Global().processEntities.clear();
    ClearDeviation();
    const DeviationState& s = GetDeviationState();
    EXPECT_EQ(s.map, nullptr);
    EXPECT_EQ(s.reference, nullptr);
    EXPECT_EQ(s.target, nullptr);
    // The view is over: the active list is the default one again (saves write no deviation).
    EXPECT_EQ(GetActiveUIList()->kind, eUIListDefault);

    LMXEntity* c = Add(Plate(2, 0.5f), "C");
    ASSERT_TRUE(CalculateDeviation(c, b));
    EXPECT_EQ(LMXProject::Global().processEntities.size(), 3u);
}

TEST_F(DeviationTest, RenderOnReferenceColoursTheReference) {
    LMXEntity* reference = Add(Plate(4, 0.25f), "Plate");
    LMXEntity* target = Add(Plate(8, 0.125f, 0.02f), "Above");
    GetDeviationState().renderOnReference = true;
    ASSERT_TRUE(CalculateDeviation(reference, target));
    const DeviationState& s = GetDeviationState();
    EXPECT_EQ(s.map->mesh.vertices.size(), reference->mesh.vertices.size());
    EXPECT_EQ(s.primary.size(), target->mesh.vertices.size());
    // The reference lies 0.02 below the target's surface; negated, the map shows the
    // target's side, and the statistics keep the target's values with the map's extremes.
    EXPECT_NEAR(s.displayed[0], 0.02f, 1e-6);
    EXPECT_NEAR(s.stats.mean, 0.02f, 1e-6);
    EXPECT_NEAR(s.stats.max, 0.02f, 1e-6);
}

TEST_F(DeviationTest, SettingsFromFilesAreKeptWithinThePanelsRange) {
    DeviationSettings& s = GetDeviationSettings();
    struct Case {
        int32_t steps;
        float step;
        int32_t stepsAfter;
        bool positive;
    };
    for (const Case c : {Case{2000000000, 0.05f, 10, true}, Case{-3, 0.0f, 2, true}, Case{1, -1.0f, 2, true},
                         Case{5, kNaN, 5, true}}) {
        s.Steps = c.steps;
        s.StepSize = c.step;
        EXPECT_TRUE(ClampDeviationSettings());
        EXPECT_EQ(s.Steps, c.stepsAfter);
        EXPECT_GT(s.StepSize, 0.0f);
        EXPECT_TRUE(std::isfinite(s.StepSize));
    }
    GetDeviationChecks().count.threshold = 250;
    ClampDeviationSettings();
    EXPECT_EQ(GetDeviationChecks().count.threshold, 100.0f);
    EXPECT_FALSE(ClampDeviationSettings());
}

