#include "analysis/deviation_scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "analysis/deviation_colorbar.h"
#include "support/deviation_fixtures.h"

using namespace LMX;
using kelvane::test::DeviationScale;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

RGB8 Rgb(const Color4& c) {
    EXPECT_EQ(c[0], 255);
    return {c[1], c[2], c[3]};
}

}  // namespace

TEST(DeviationScale, ValuesTakeTheirBandStepOrOutsideColour) {
    const DeviationSettings s = DeviationScale(0.025f, -0.025f);
    struct Case {
        float value;
        RGB8 rgb;
    };
    const Case cases[] = {
        {0.01f, {0, 255, 0}},       {0.03f, {255, 255, 0}},   {0.24f, {255, 0, 0}},     {0.26f, {130, 10, 10}},
        {-0.03f, {0, 255, 255}},    {-0.26f, {10, 10, 130}},  {kNaN, {100, 100, 100}},  {0.025f, {255, 255, 0}},
        {-0.025f, {0, 255, 255}},   {0.25f, {255, 0, 0}},     {-0.25f, {0, 0, 255}},    {0.07f, {255, 191, 0}},
    };
    std::vector<float> values;
    for (const Case& c : cases) values.push_back(c.value);
    std::vector<Color4> colours;
    EXPECT_EQ(ColorizeDeviation(colours, values, s), int(values.size()));
    ASSERT_EQ(colours.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_EQ(Rgb(colours[i]), cases[i].rgb);
    }

    // Beyond the max distance: grey.
    DeviationSettings limited = s;
    limited.MaxDistance = 0.1f;
    ASSERT_EQ(ColorizeDeviation(colours, {0.2f, -0.06f}, limited), 2);
    EXPECT_EQ(Rgb(colours[0]), (RGB8{100, 100, 100}));
    EXPECT_EQ(Rgb(colours[1]), (RGB8{0, 191, 255}));
}

TEST(DeviationScale, RefusedScalesLeaveTheColours) {
    std::vector<Color4> colours{{1, 2, 3, 4}};
    EXPECT_EQ(ColorizeDeviation(colours, {0.0f}, DeviationScale(0.025f, 0.03f)), 0);  // inverted band
    EXPECT_EQ(ColorizeDeviation(colours, {0.0f}, DeviationScale(0.025f, -0.025f, 0)), 0);
    EXPECT_EQ(ColorizeDeviation(colours, {}, DeviationScale(0.025f, -0.025f)), 0);
    EXPECT_EQ(colours, (std::vector<Color4>{{1, 2, 3, 4}}));
    // The stored defaults (both 0.025) make an empty band: no value is green.
    ASSERT_EQ(ColorizeDeviation(colours, {0.0f, 0.01f}, DeviationScale(0.025f, 0.025f)), 2);
    EXPECT_EQ(Rgb(colours[0]), (RGB8{0, 255, 255}));
    EXPECT_EQ(Rgb(colours[1]), (RGB8{255, 255, 0}));
    // One step per side (only a damaged file holds it) still colours without reading past the table.
    ASSERT_EQ(ColorizeDeviation(colours, {0.04f, -0.04f, 0.05f}, DeviationScale(0.01f, -0.01f, 1)), 3);
    EXPECT_EQ(Rgb(colours[0]), (RGB8{255, 255, 0}));
    EXPECT_EQ(Rgb(colours[1]), (RGB8{0, 0, 255}));
}

TEST(DeviationScale, TheTopOfTheScaleNeverReadsPastTheTable) {
    // Steps x StepSize rounds above the last threshold for these values: the top value takes the last step.
    for (float step : {0.1f, 0.3f, 0.7f, 0.013f, 1e-4f}) {
        for (int n : {2, 3, 7, 10}) {
            SCOPED_TRACE(step);
            SCOPED_TRACE(n);
            std::vector<Color4> colours;
            const float top = float(n) * step;
            ASSERT_EQ(ColorizeDeviation(colours, {top, std::nextafter(top, 0.0f)}, DeviationScale(step / 2, -step / 2, n, step)), 2);
            EXPECT_EQ(Rgb(colours[0]), (RGB8{255, 0, 0}));
        }
    }
}

TEST(DeviationScale, AutoScaleFromStatistics) {
    struct Case {
        float mean, stdDev;
        bool asym;
        float nominalMax, step, nominalMin;
    };
    const Case cases[] = {
        {0.01f, 0.02f, false, 0.03f, 0.014f, -0.03f},
        {0.0f, 0.0f, false, 1e-4f, 1e-4f, -1e-4f},  // no spread: the step of 0 is raised
        {0.01f, 0.02f, true, 0.03f, 0.014f, -0.01f},
        {2.0f, 1.0f, false, 0.5f, 1.0f, -0.5f},  // the band is kept within +-0.5
        {0.0f, 0.02f, false, 0.02f, 0.012f, -0.02f},
        // A spread finer than the band's least width (1e-4): the band stays and the scale widens to
        // hold it, never the band cut down to the spread. Float noise of a scan on its reference
        // is all nominal.
        {1e-5f, 2e-5f, false, 1e-4f, 2e-5f, -1e-4f},
        {-1e-9f, 1e-9f, false, 1e-4f, 2e-5f, -1e-4f},
        {-1e-9f, 1e-9f, true, 1e-4f, 2e-5f, -1e-4f},
        {0.0f, 1.9e-5f, false, 1e-4f, 2e-5f, -1e-4f},
        // A spread just wide enough for the band keeps its own step.
        {0.0f, 5e-5f, false, 1e-4f, 3e-5f, -1e-4f},
        // Asymmetric: a mean below the band's least width on the negative side.
        {-5e-5f, 1e-6f, true, 1e-4f, 2e-5f, -1e-4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mean);
        DeviationSettings s;
        s.EnableNominalAsym = c.asym;
        DeviationStats st;
        st.count = 10;
        st.min = -1;
        st.max = 1;
        st.mean = c.mean;
        st.stdDev = c.stdDev;
        AutoScaleDeviation(s, st);
        EXPECT_FLOAT_EQ(s.NominalMax, c.nominalMax);
        EXPECT_FLOAT_EQ(s.StepSize, c.step);
        EXPECT_FLOAT_EQ(s.NominalMin, c.nominalMin);
        EXPECT_EQ(s.Steps, 5);
        // The scale holds the band (within float rounding of Steps x StepSize).
        EXPECT_GE(float(s.Steps) * s.StepSize * (1 + 1e-6f), std::max(s.NominalMax, -s.NominalMin));
        // The colour bar divides by the step: its band is finite for every scale, no spread included.
        const ColorbarLayout l = ComputeColorbarLayout(s, 0, 0, 260, 600, 16);
        EXPECT_TRUE(std::isfinite(l.nominalUp) && std::isfinite(l.nominalDown));
    }
    // One valid value (stdDev NaN) or no statistics: the scale stays as it was.
    DeviationSettings s = DeviationScale(0.2f, -0.1f, 4, 0.3f);
    DeviationStats one;
    ASSERT_TRUE(ComputeDeviationStats({0.5f, kNaN}, one, kNaN));
    AutoScaleDeviation(s, one);
    AutoScaleDeviation(s, DeviationStats{});
    EXPECT_EQ(s.NominalMax, 0.2f);
    EXPECT_EQ(s.NominalMin, -0.1f);
    EXPECT_EQ(s.StepSize, 0.3f);
}

TEST(DeviationScale, SignificantDigitsAndLabels) {
    EXPECT_FLOAT_EQ(ToSignificantDigits(0.014f, 2), 0.014f);
    EXPECT_FLOAT_EQ(ToSignificantDigits(-1234.5f, 2), -1200.0f);
    EXPECT_FLOAT_EQ(ToSignificantDigits(0.125f, 2), 0.13f);
    EXPECT_EQ(ToSignificantDigits(0.0f, 2), 0.0f);
    EXPECT_FLOAT_EQ(CeilToSignificantDigits(2e-5f, 2), 2e-5f);
    EXPECT_FLOAT_EQ(CeilToSignificantDigits(1e-4f / 3, 2), 3.4e-5f);
    EXPECT_FLOAT_EQ(CeilToSignificantDigits(0.1201f, 2), 0.13f);
    // Labels in the displayed unit, aligned on their decimal point.
    EXPECT_EQ(FormatColorbarLabel(0.25e-3f, 0.001f), " 0.250");
    EXPECT_EQ(FormatColorbarLabel(-0.05e-3f, 0.001f), "-0.050");
    EXPECT_EQ(FormatColorbarLabel(12.3456e-3f, 0.001f), "12.346");
    EXPECT_EQ(FormatColorbarLabel(0.25e-3f), " 0.000250");
    EXPECT_EQ(FormatColorbarLabel(-0.05e-3f, 0.0254f), "-0.00197");

    std::vector<RGB8> steps;
    std::vector<std::string> labels;
    BuildColorbarSteps(steps, labels, 2, 0.1e-3f, 0.001f);
    EXPECT_EQ(labels, (std::vector<std::string>{" 0.200", " 0.100", " 0.000", "-0.100", "-0.200"}));
    // Steps of 20 micrometres in metres: every label tells its step apart.
    BuildColorbarSteps(steps, labels, 2, 2e-5f);
    EXPECT_EQ(labels, (std::vector<std::string>{" 0.000040", " 0.000020", " 0.000000", "-0.000020", "-0.000040"}));
    EXPECT_EQ(steps, (std::vector<RGB8>{{255, 0, 0}, {255, 255, 0}, {0, 255, 255}, {0, 0, 255}}));

    std::vector<RGB8> ramp;
    AppendColorRamp({0, 0, 255}, {0, 255, 255}, 5, ramp);
    ASSERT_EQ(ramp.size(), 5u);
    const uint8_t expected[5] = {0, 63, 127, 191, 255};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ramp[size_t(i)][1], expected[i]);
    AppendColorRamp({0, 0, 0}, {9, 9, 9}, 1, ramp);
    EXPECT_EQ(ramp.size(), 5u);
}

TEST(DeviationScale, DisplayedUnitNamesAndLengths) {
    const std::pair<float, const char*> names[] = {
        {0.001f, "mm"}, {1.0f, "m"},  {0.0254f, "in"},   {0.3048f, "ft"},  {1e-6f, "\u00b5m"},
        {2.54e-5f, "mil"}, {1e-10f, "\u00c5"}, {0.5f, "0.5 m"}, {0.0f, "m"}, {kNaN, "m"},
    };
    for (const auto& [scale, name] : names) {
        SCOPED_TRACE(scale);
        EXPECT_EQ(DeviationUnitName(scale), name);
    }
    // Metres shown in millimetres; a scale that is not positive shows metres.
    EXPECT_EQ(FormatDeviationLength(3.22e-4f, 0.001f, "-"), "0.322");
    EXPECT_EQ(FormatDeviationLength(-3e-5f, 0.001f, "-"), "-0.030");
    EXPECT_EQ(FormatDeviationLength(3.22e-4f, 0.0f, "-"), "0.000322");
    EXPECT_EQ(FormatDeviationLength(3.22e-4f, 0.0254f, "-"), "0.01268");
    EXPECT_EQ(FormatDeviationLength(kNaN, 0.001f, "NAN"), "NAN");
}
