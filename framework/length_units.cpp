#include "framework/length_units.h"

#include <algorithm>
#include <cmath>

#include "framework/text.h"

namespace LMX {

namespace {

// A float carries about 7 significant digits: a unit within this share of a table unit is that unit.
constexpr double kUnitMatch = 1e-6;
constexpr double kMicrometre = 1e-6;

const HostLengthUnit* FindUnit(double metresPerUnit) {
    for (const HostLengthUnit& u : kHostLengthUnits)
        if (std::fabs(metresPerUnit - u.metres) <= kUnitMatch * u.metres) return &u;
    return nullptr;
}

}  // namespace

double SnapLengthUnit(double metresPerUnit) {
    if (!(metresPerUnit > 0) || !std::isfinite(metresPerUnit)) return 1.0;
    const HostLengthUnit* u = FindUnit(metresPerUnit);
    return u ? u->metres : metresPerUnit;
}

int LengthDecimals(double metresPerUnit) {
    // Units per micrometre is 10^-d at most: d = ceil(log10(unit / 1 µm)); the slack keeps exact
    // powers of ten (the millimetre: 3) from rounding up.
    const double units = SnapLengthUnit(metresPerUnit) / kMicrometre;
    return std::max(0, int(std::ceil(std::log10(units) - 1e-9)));
}

std::string FormatLength(double modelLength, double metresPerUnit, const std::string& nanText) {
    const double unit = SnapLengthUnit(metresPerUnit);
    return FormatFixed(modelLength / unit, LengthDecimals(unit), nanText);
}

std::string LengthUnitName(double metresPerUnit) {
    const double unit = SnapLengthUnit(metresPerUnit);
    if (const HostLengthUnit* u = FindUnit(unit)) return u->name;
    // A scale that travelled as a float reads as that float ("0.3 m", not its double's 17 digits).
    const float asFloat = float(unit);
    return (double(asFloat) == unit ? ToShortestText(asFloat) : ToShortestText(unit)) + " m";
}

}  // namespace LMX
