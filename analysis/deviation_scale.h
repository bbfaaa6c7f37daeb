// The stepped colour scale of a deviation map: a nominal band in green, Steps colour steps of width
// StepSize on each side of zero, and colours of their own for values beyond the scale and for
// values without a distance. Also the colour bar that explains it and the automatic choice of the
// scale from the statistics of a distance array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/mesh_distances.h"
#include "framework/mesh.h"

namespace LMX {

// The scale of a deviation map, in model units. Scale max = Steps x StepSize; scale min = -scale max.
struct DeviationSettings {
    float NominalMax = 0.025f;       // upper limit of the in-tolerance band
    float NominalMin = 0.025f;       // lower limit; kept negative once edited or auto-scaled
    bool EnableNominalAsym = false;  // NominalMin set on its own instead of -NominalMax
    float StepSize = 0.05f;          // width of one colour step
    int32_t Steps = 5;               // colour steps on each side of zero
    float MaxDistance = 0.0f;        // larger magnitudes are discarded; 0 = none
    bool AutoScale = true;           // derive the scale from the statistics, no max distance
    float unitScale = 1.0f;          // model units per displayed unit (not stored)
};

// The fixed colours of the scale.
inline constexpr RGB8 kDeviationNoValue{100, 100, 100};  // NaN or beyond the max distance
inline constexpr RGB8 kDeviationAbove{130, 10, 10};      // above the scale max
inline constexpr RGB8 kDeviationBelow{10, 10, 130};      // below the scale min
inline constexpr RGB8 kDeviationNominal{0, 255, 0};      // inside the nominal band

// Appends n colours from `from` to `to` (channels truncated toward zero); nothing for n < 2.
void AppendColorRamp(RGB8 from, RGB8 to, int n, std::vector<RGB8>& list);
// The 2n step colours from the scale min up: blue to cyan, then yellow to red. One step per side
// (a value only a settings file can hold) gets the first colour of each ramp.
void BuildDeviationColorSteps(std::vector<RGB8>& list, int n);

// One colour record (255, red, green, blue) per value; answers the number written. Nothing is
// written for no values, Steps below 1 or an inverted band (NominalMin > NominalMax). The band is
// open: a value equal to NominalMax or NominalMin gets a step colour.
int ColorizeDeviation(std::vector<Color4>& colours, const std::vector<float>& values, const DeviationSettings& settings);

// NominalMax, NominalMin and StepSize from the statistics (mean m, stdDev s; two significant
// digits; the band's edges at least 1e-4 from zero and at most 0.5). The step spans the spread
// (|m| + 3 s over the steps), and only a step that rounds to 0 becomes 1e-4, so a fine spread keeps
// its fine step; but the scale is never narrower than the band: a spread finer than the band
// widens the step to hold the band (rounded up), so that a fit without spread is all nominal.
// Statistics that do not give a scale (no value, or a single one with no spread) keep the current one.
void AutoScaleDeviation(DeviationSettings& settings, const DeviationStats& stats);
// x rounded to the given number of significant digits (halves away from zero); 0 stays 0.
float ToSignificantDigits(float x, int digits);
// The smallest value of the given significant digits at or above a positive x; others as they are.
float CeilToSignificantDigits(float x, int digits);

// The colour bar: steps from the top (red) down to the bottom (blue), and the 2n + 1 labels of the
// cell boundaries from n x step down to -n x step (step in model units, labels in the displayed
// unit, see FormatColorbarLabel).
void BuildColorbarSteps(std::vector<RGB8>& steps, std::vector<std::string>& labels, int n, float step,
                        float unitScale = 1.0f);
// A label of the colour bar: FormatDeviationLength right-aligned so that a label's digits line up
// with the others (" 0.250" and "-0.050" in millimetres, " 0.000250" in metres).
std::string FormatColorbarLabel(float modelValue, float unitScale = 1.0f);

// A length in model units (metres, the host's unit) as the panels, the colour bar, the callouts
// and the report show it: in the displayed unit (unitScale, metres per displayed unit: 0.001 in a
// document in millimetres; one that is not positive counts as 1) with the decimals that unit needs
// to show a micrometre (FormatLength), whatever the locale; nanText for NaN.
std::string FormatDeviationLength(float modelValue, float unitScale, const std::string& nanText);
// The decimals FormatDeviationLength writes for that unit scale.
int DeviationLengthDecimals(float unitScale);
// The short name of the displayed unit ("mm" for 0.001): one of the host's length units, or the
// scale itself in metres ("0.5 m") for any other positive scale. A scale that is not positive
// counts as 1 ("m").
std::string DeviationUnitName(float unitScale);

}  // namespace LMX
