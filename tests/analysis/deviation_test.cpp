#include "analysis/deviation.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "analysis/deviation_panel.h"
#include "analysis/deviation_report.h"
#include "framework/text.h"
#include "viewer/project.h"
#include "framework/settings.h"
#include "support/gl_context.h"
#include "support/length_text.h"
#include "viewer/render.h"
#include "viewer/ui_state.h"

using namespace LMX;
using kelvane::test::ExpectShowsLength;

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
        // The global project outlives tests: the process list holds only what this test makes.
        LMXProject& project = LMXProject::Global();
        for (LMXEntity* e : project.processEntities) delete e;
        project.processEntities.clear();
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
    // The automatic scale keeps its band wider than the rounding noise of the distances
    // (nanometres here): the whole fit is nominal, green, and passes even a 1% check.
    EXPECT_EQ(GetDeviationChecks().count.percent, 0.0f);
    GetDeviationChecks().count.threshold = 1;
    EXPECT_TRUE(EvaluateDeviationCheck());
    EXPECT_TRUE(GetDeviationChecks().Passed());
    for (const Color4& c : s.map->mesh.colours) ASSERT_EQ(c, (Color4{255, 0, 255, 0}));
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

namespace {

// The cell of a "label<TAB>value" line of the statistics table.
std::string TableCell(const std::string& table, const std::string& label) {
    const size_t at = table.find(label + "\t");
    if (at == std::string::npos) return {};
    const size_t from = at + label.size() + 1;
    return table.substr(from, table.find('\n', from) - from);
}

}  // namespace

// Points at known heights of a third of a millimetre and less above a plane: their distances are
// the heights. In every unit a document may have, each length the statistics table, the colour
// bar, the callouts and the report show is the truth within its last digit, with the decimals that
// show a micrometre.
TEST_F(DeviationTest, EveryLengthShownIsTheTrueDistanceInEveryUnit) {
    std::vector<float> z;
    for (int i = 0; i < 200; ++i) z.push_back(float(1.2e-5 + 3.1e-4 * std::sin(0.37 * i)));
    LMXEntity* reference = Add(Plate(4, 0.25f), "Plane");
    LMXEntity* target = Add(Heights(z), "Points");
    ASSERT_TRUE(CalculateDeviation(reference, target));
    DeviationState& state = GetDeviationState();
    ASSERT_EQ(state.primary.size(), z.size());

    // The truth, in double: mean, sample standard deviation, extremes, mean magnitude, RMS.
    double sum = 0, sumAbs = 0, sumSquares = 0, lo = z[0], hi = z[0];
    size_t low = 0, high = 0;
    for (size_t i = 0; i < z.size(); ++i) {
        const double v = z[i];
        sum += v, sumAbs += std::fabs(v), sumSquares += v * v;
        if (v < lo) lo = v, low = i;
        if (v > hi) hi = v, high = i;
    }
    const double n = double(z.size()), mean = sum / n;
    double deviations = 0;
    for (float v : z) deviations += (v - mean) * (v - mean);
    const double stdDev = std::sqrt(deviations / (n - 1)), rms = std::sqrt(sumSquares / n);
    state.callouts = {{0.5f, 0.5f, z[high], uint32_t(high), 0}, {0.5f, 0.5f, z[low], uint32_t(low), 1}};

    struct Unit {
        double metres;
        int decimals;
    };
    for (const Unit u : {Unit{0.001, 3}, Unit{0.01, 4}, Unit{1.0, 6}, Unit{0.0254, 5}, Unit{0.3048, 6}}) {
        SCOPED_TRACE(u.metres);
        // The page hands the document's unit over as a float.
        SetDeviationUnitScale(float(u.metres));
        RefreshDeviationColors();
        const double unit = u.metres;
        const std::string table = DeviationStatsTableText();
        ExpectShowsLength(TableCell(table, "Mean"), mean, unit, u.decimals);
        ExpectShowsLength(TableCell(table, "Std"), stdDev, unit, u.decimals);
        ExpectShowsLength(TableCell(table, "Max"), hi, unit, u.decimals);
        ExpectShowsLength(TableCell(table, "Min"), lo, unit, u.decimals);

        // The report reads the same numbers, its scale in the same unit.
        const DeviationSettings& s = GetDeviationSettings();
        const DeviationReport r = CurrentDeviationReport();
        std::vector<std::string> fields;
        SplitString(FillReportTemplate("%%Mean%%|%%Std%%|%%Max%%|%%Min%%|%%MeanAbs%%|%%RMSE%%|%%StepSize%%|"
                                       "%%NominalMax%%|%%NominalMin%%|%%ScaleMax%%",
                                       r),
                    "|", fields);
        ASSERT_EQ(fields.size(), 10u);
        EXPECT_EQ(fields[0], TableCell(table, "Mean"));
        EXPECT_EQ(fields[3], TableCell(table, "Min"));
        ExpectShowsLength(fields[4], sumAbs / n, unit, u.decimals);
        ExpectShowsLength(fields[5], rms, unit, u.decimals);
        ExpectShowsLength(fields[6], s.StepSize, unit, u.decimals);
        ExpectShowsLength(fields[7], s.NominalMax, unit, u.decimals);
        ExpectShowsLength(fields[8], s.NominalMin, unit, u.decimals);
        ExpectShowsLength(fields[9], double(s.Steps) * s.StepSize, unit, u.decimals);

        // The colour bar: 2 Steps + 1 labels from the scale's top down, each its own number.
        ASSERT_EQ(state.colorbarLabels.size(), size_t(2 * s.Steps + 1));
        for (int k = 0; k <= 2 * s.Steps; ++k) {
            const std::string& label = state.colorbarLabels[size_t(k)];
            ExpectShowsLength(label.substr(label.find_first_not_of(' ')), double(s.Steps - k) * s.StepSize, unit,
                        u.decimals);
            if (k > 0) {
                EXPECT_NE(label, state.colorbarLabels[size_t(k - 1)]);
            }
        }

        // The callouts at the highest and the lowest point: their values and their places.
        std::vector<std::string> lines, cells;
        SplitString(BuildCalloutsCsv(state.callouts, state.displayed, GetDeviationUnitScale()), "\n", lines);
        ASSERT_EQ(lines.size(), 3u);
        for (size_t c = 0; c < 2; ++c) {
            SplitString(lines[c + 1], ",", cells);
            ASSERT_EQ(cells.size(), 5u);
            ExpectShowsLength(cells[1], 0.5, unit, u.decimals);
            ExpectShowsLength(cells[3], c == 0 ? hi : lo, unit, u.decimals);
            ExpectShowsLength(cells[4], c == 0 ? hi : lo, unit, u.decimals);
        }
    }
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

// A target meshed densely on one half and coarsely on the other, tilted over flat references: its
// mean and spread are those of its surface, whichever mesh is coloured, whatever the reference's
// vertex count or order (the areas are the target's own, never the coloured mesh's).
TEST_F(DeviationTest, ShowingTheReferenceNeverChangesTheStatistics) {
    for (const float unit : {1.0f, 1000.0f}) {
        std::vector<float> xs;
        for (int i = 0; i <= 25; ++i) xs.push_back(0.02f * float(i));
        for (int i = 1; i <= 4; ++i) xs.push_back(0.5f + 0.125f * float(i));
        // A grid over the unit square with the given columns, at height z(x), normals up.
        const auto grid = [&](const std::vector<float>& columns, float (*z)(float)) {
            LMXMesh m;
            const uint32_t nx = uint32_t(columns.size()), ny = 11;
            for (uint32_t j = 0; j < ny; ++j)
                for (float x : columns) {
                    m.vertices.push_back(Vec3{x, 0.1f * float(j), z(x)} * unit);
                    m.normals.push_back({0, 0, 1});
                }
            for (uint32_t j = 0; j + 1 < ny; ++j)
                for (uint32_t i = 0; i + 1 < nx; ++i) {
                    const uint32_t a = j * nx + i, b = a + 1, c = a + nx, d = c + 1;
                    m.faces.push_back({a, b, d});
                    m.faces.push_back({a, d, c});
                }
            return m;
        };
        const LMXMesh target = grid(xs, [](float x) { return 0.01f + 0.02f * x; });
        LMXMesh flat = grid(xs, [](float) { return 0.0f; });
        // The same vertices in reverse order.
        LMXMesh reversed = flat;
        const uint32_t last = uint32_t(flat.vertices.size()) - 1;
        for (uint32_t i = 0; i <= last; ++i) reversed.vertices[i] = flat.vertices[last - i];
        for (Face& f : reversed.faces)
            for (uint32_t& v : f) v = last - v;
        LMXMesh coarse = Plate(10, 0.1f);
        for (Vec3& v : coarse.vertices) v = v * unit;
        // The truth: z = 0.01 + 0.02 x over the unit square, mean 0.02, spread 0.02 / sqrt(12).
        const double mean = 0.02 * unit, spread = 0.02 / std::sqrt(12.0) * unit;
        const struct {
            const char* name;
            const LMXMesh* reference;
        } cases[] = {{"another vertex count", &coarse}, {"the same count in another order", &reversed},
                     {"the same mesh", &flat}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (unit == 1.0f ? " in metres" : " in millimetres"));
            LMXEntity* reference = Add(*c.reference, "Reference");
            LMXEntity* scan = Add(target, "Target");
            DeviationStats shown[2];
            for (const bool onReference : {false, true}) {
                GetDeviationState().renderOnReference = onReference;
                ASSERT_TRUE(CalculateDeviation(reference, scan));
                const DeviationState& state = GetDeviationState();
                EXPECT_EQ(state.map->mesh.vertices.size(), (onReference ? *c.reference : target).vertices.size());
                shown[onReference] = state.stats;
            }
            for (const DeviationStats& stats : shown) {
                EXPECT_NEAR(stats.mean, mean, 1e-4 * mean);
                // Values at the vertices weighed by their areas: within 2 % of the integral (the
                // coarse half's quadrature of the square).
                EXPECT_NEAR(stats.stdDev, spread, 0.02 * spread);
                EXPECT_EQ(stats.count, target.vertices.size());
            }
            EXPECT_NEAR(shown[1].mean, shown[0].mean, 1e-6 * mean);
            EXPECT_NEAR(shown[1].stdDev, shown[0].stdDev, 1e-6 * spread);
            ClearDeviation();
            LMXProject::Global().Clear();
            GetDeviationState().renderOnReference = false;
        }
    }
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

