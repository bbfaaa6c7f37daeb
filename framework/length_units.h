// Lengths as a user reads them. Model lengths are in metres (the host's unit); a document shows
// them in its own length unit. Every panel, label, message and report that shows a length to the
// user formats it here, so that they all read alike: in the document's unit, with as many decimals
// as that unit needs to show a micrometre (mm 3, cm 4, in 5, m and ft 6, µm 0), whatever the
// locale.
#pragma once

#include <string>

namespace LMX {

// A length unit of the host: metres per unit and its short name.
struct HostLengthUnit {
    double metres;
    const char* name;
};

// The host's length units (a foot-and-inch document shows inches).
inline constexpr HostLengthUnit kHostLengthUnits[] = {
    {1e-3, "mm"},      {1e-2, "cm"}, {1.0, "m"},         {0.0254, "in"},  {0.3048, "ft"},
    {1e-10, "\u00c5"}, {1e-9, "nm"}, {1e-6, "\u00b5m"}, {2.54e-5, "mil"}, {2.54e-8, "\u00b5in"},
};

// metresPerUnit as a unit of the table when it is one to float precision (a scale that travelled
// as a float, 0.001f, is the millimetre, exactly 0.001); any other positive finite value as it is;
// anything else (0, negative, NaN, inf) counts as the metre.
double SnapLengthUnit(double metresPerUnit);
// The decimals that show a micrometre in that unit: the smallest d >= 0 with 10^-d units <= 1 µm.
int LengthDecimals(double metresPerUnit);
// modelLength (metres) in that unit, fixed with LengthDecimals decimals ("0.000322" in metres,
// "0.322" in millimetres, "0.01268" in inches); nanText for NaN.
std::string FormatLength(double modelLength, double metresPerUnit, const std::string& nanText);
// The unit's short name ("mm"); for a scale that is no unit of the host, the scale in metres
// ("0.5 m").
std::string LengthUnitName(double metresPerUnit);

}  // namespace LMX
