// The colour bar of a deviation map: its layout (shared by the panel, which draws it with ImGui,
// and by the report, which renders the same bar into a picture), the histogram of the values
// beside it, and the rendering of the whole into an RGBA image without a GL context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/deviation_scale.h"
#include "framework/image.h"

namespace LMX {

// Positions in pixels, y downwards, for a region at (x0, y0) of size width x height and a font of
// fontSize. Cell i (0 at the top) spans [cellsTop + i cell, cellsTop + (i + 1) cell) between
// barLeft and barRight; label i sits at the cell boundary cellsTop + i cell.
struct ColorbarLayout {
    int steps = 0;
    float fontSize = 13;
    float x0 = 0, y0 = 0, width = 0, height = 0;
    float top = 0;       // y0 + fontSize / 2
    float cell = 0;      // height of one cell
    float barLeft = 0, barRight = 0;
    float cellsTop = 0;  // top + fontSize
    float mid = 0;       // the zero line
    float nominalUp = 0, nominalDown = 0;  // band edges above (+) and below (-) the zero line, pixels

    float CellY(int i) const { return cellsTop + float(i) * cell; }
    // The y of a value in model units on the bar's scale.
    float ValueY(float value, float stepSize) const { return mid - value / stepSize * cell; }
};

ColorbarLayout ComputeColorbarLayout(const DeviationSettings& settings, float x0, float y0, float width, float height,
                                     float fontSize);
// The least region width whose labels, labelWidth wide at `spacing` right of the bar, end inside it
// (the bar's right edge lies 5/9 of the way across).
inline float ColorbarWidthForLabels(float labelWidth, float spacing) { return (labelWidth + spacing) * 9 / 4; }

// Counts of the non-NaN values in `bins` equal bins over [lo, hi]; values outside are not counted.
std::vector<uint32_t> BuildDeviationHistogram(const std::vector<float>& values, float lo, float hi, int bins);
// The histogram's range: one step beyond the scale on each side, in model units.
inline float HistogramHalfRange(const DeviationSettings& s) { return float(s.Steps + 1) * s.StepSize; }
constexpr int kDeviationHistogramBins = 250;

// Renders the bar (end blocks, steps, nominal band, labels, histogram) into an RGBA image (format
// 24, top row first) of the given size on a transparent background. Labels are drawn with the
// interface font when an ImGui font atlas exists, and left out otherwise. False when there is
// nothing to draw (no steps, or labels that do not match them) or the size is not positive.
bool RenderColorbarImage(LMXImage& image, int width, int height, const DeviationSettings& settings,
                         const std::vector<RGB8>& steps, const std::vector<std::string>& labels,
                         const std::vector<float>& values);

}  // namespace LMX
