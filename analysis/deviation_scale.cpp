#include "analysis/deviation_scale.h"

#include <algorithm>
#include <cmath>

#include "framework/length_units.h"
#include "framework/mesh_parallel.h"

namespace LMX {

namespace {

constexpr RGB8 kRampBelowFrom{0, 0, 255}, kRampBelowTo{0, 255, 255};
constexpr RGB8 kRampAboveFrom{255, 255, 0}, kRampAboveTo{255, 0, 0};

// The step of a scale without spread, and the smallest distance of the band's edges from zero.
constexpr float kZeroSpreadStep = 1e-4f;
constexpr float kMinAutoBand = 1e-4f;

inline Color4 Record(RGB8 c) { return {255, c[0], c[1], c[2]}; }

}  // namespace

void AppendColorRamp(RGB8 from, RGB8 to, int n, std::vector<RGB8>& list) {
    if (n < 2) return;
    for (int i = 0; i < n; ++i) {
        const float t = float(i) / float(n - 1);
        RGB8 c;
        for (int k = 0; k < 3; ++k) c[k] = static_cast<uint8_t>(int(to[k] * t + from[k] * (1 - t)));
        list.push_back(c);
    }
}

void BuildDeviationColorSteps(std::vector<RGB8>& list, int n) {
    list.clear();
    if (n == 1) {
        list = {kRampBelowFrom, kRampAboveFrom};
        return;
    }
    AppendColorRamp(kRampBelowFrom, kRampBelowTo, n, list);
    AppendColorRamp(kRampAboveFrom, kRampAboveTo, n, list);
}

int ColorizeDeviation(std::vector<Color4>& colours, const std::vector<float>& values, const DeviationSettings& s) {
    const int n = s.Steps;
    if (values.empty() || n <= 0 || s.NominalMin > s.NominalMax) return 0;
    std::vector<Color4> table;
    {
        std::vector<RGB8> steps;
        BuildDeviationColorSteps(steps, n);
        for (const RGB8& c : steps) table.push_back(Record(c));
    }
    const float w = s.StepSize;
    const float top = float(n) * w;
    const int last = int(table.size()) - 1;
    std::vector<float> thresholds(table.size());
    for (int k = 0; k <= last; ++k) thresholds[size_t(k)] = float(k + 1) * w - top;
    const bool limited = s.MaxDistance > 0;
    const float maxDistance = s.MaxDistance, nominalMin = s.NominalMin, nominalMax = s.NominalMax;
    const Color4 none = Record(kDeviationNoValue), above = Record(kDeviationAbove), below = Record(kDeviationBelow),
                 nominal = Record(kDeviationNominal);
    const size_t count = values.size();
    colours.resize(count);
#pragma omp parallel for schedule(static) if (count > detail::kParallelMin) num_threads(detail::ThreadCount())
    for (size_t i = 0; i < count; ++i) {
        const float v = values[i];
        Color4 c;
        if (std::isnan(v) || (limited && std::fabs(v) > maxDistance)) {
            c = none;
        } else if (v > top) {
            c = above;
        } else if (v < -top) {
            c = below;
        } else if (nominalMin < v && v < nominalMax) {
            c = nominal;
        } else {
            // The first threshold at or above v; rounding in the thresholds can leave a value at
            // the very top without one, which takes the last step.
            const auto it = std::lower_bound(thresholds.begin(), thresholds.end(), v);
            c = table[size_t(std::min<ptrdiff_t>(it - thresholds.begin(), last))];
        }
        colours[i] = c;
    }
    return int(std::min<size_t>(count, size_t(INT32_MAX)));
}

float ToSignificantDigits(float x, int digits) {
    if (x == 0 || !std::isfinite(x)) return x;
    const double b = std::pow(10.0, digits - std::floor(std::log10(std::fabs(double(x)))) - 1);
    return float(std::round(b * double(x)) / b);
}

void AutoScaleDeviation(DeviationSettings& s, const DeviationStats& stats) {
    if (stats.count == 0 || std::isnan(stats.min) || std::isnan(stats.max) || std::isnan(stats.mean)) return;
    const float m = stats.mean, sd = stats.stdDev;
    // A single value has no spread (NaN): keep the scale rather than store NaN.
    if (!std::isfinite(sd) || s.Steps <= 0) return;
    auto R = [](float x) { return ToSignificantDigits(x, 2); };
    float nominalMax = R(std::min(std::max(m + sd, kMinAutoBand), 0.5f));
    const float negative = R(std::max(std::min(m - sd, -kMinAutoBand), -0.5f));
    const float nominalMin = s.EnableNominalAsym ? negative : -nominalMax;
    // The step spans the spread; a step of 0 (no spread at all) becomes kZeroSpreadStep.
    float step = R((std::fabs(m) + 3 * sd) / float(s.Steps));
    if (step == 0) step = kZeroSpreadStep;
    // The scale is never narrower than the band: a spread finer than the band's least width (a scan
    // on its reference, float noise) keeps the band and widens the scale to it, so that the whole
    // fit is nominal, rather than cutting the band down to the noise.
    const float widest = std::max(nominalMax, -nominalMin);
    if (float(s.Steps) * step < widest) step = CeilToSignificantDigits(widest / float(s.Steps), 2);
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(nominalMax)) return;
    const float scaleMax = float(s.Steps) * step;
    nominalMax = std::min(nominalMax, scaleMax);
    s.StepSize = step;
    s.NominalMax = nominalMax;
    s.NominalMin = std::max(s.EnableNominalAsym ? nominalMin : -nominalMax, -scaleMax);
}

float CeilToSignificantDigits(float x, int digits) {
    if (x <= 0 || !std::isfinite(x)) return x;
    const double b = std::pow(10.0, digits - std::floor(std::log10(double(x))) - 1);
    // The slack keeps a value already on the grid (2e-5 as a float) where it is.
    return float(std::ceil(b * double(x) * (1 - 1e-6)) / b);
}

std::string FormatColorbarLabel(float modelValue, float unitScale) {
    std::string text = FormatDeviationLength(modelValue, unitScale, "-");
    // A sign, one digit, the point and the decimals.
    const size_t width = size_t(DeviationLengthDecimals(unitScale)) + 3;
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string FormatDeviationLength(float modelValue, float unitScale, const std::string& nanText) {
    return FormatLength(modelValue, unitScale, nanText);
}

int DeviationLengthDecimals(float unitScale) { return LengthDecimals(unitScale); }

std::string DeviationUnitName(float unitScale) { return LengthUnitName(unitScale); }

void BuildColorbarSteps(std::vector<RGB8>& steps, std::vector<std::string>& labels, int n, float step,
                        float unitScale) {
    BuildDeviationColorSteps(steps, n);
    std::reverse(steps.begin(), steps.end());
    labels.clear();
    if (n <= 0) return;
    for (int k = n; k >= -n; --k) labels.push_back(FormatColorbarLabel(float(k) * step, unitScale));
}

}  // namespace LMX
