// The noise of a scan: the spread of its points about the surface they sample, told apart from the
// surface's own shape (its curvature, its edges) however coarsely the scan samples it.
#pragma once

#include <vector>

#include "framework/math.h"

namespace LMX {

// At up to 200 points spread evenly over the set, the spread of the points within a ball about
// their least-squares quadric, and the median of those over the samples. Only neighbours that face
// the same way count (normals within 30 degrees, where there is one normal per point), and of
// those only the ones on the sample's own surface: the fit is trimmed to the half of the points
// that lie closest to it, then to those within its reach of the noise that half tells (points
// across an edge, whose normals a scanner's software blends there, fall away). Samples with fewer
// than eighteen points on their surface tell nothing and are left out; 0 when none is left (or
// spacing is not a positive number). The ball starts at four spacings and widens to four spreads
// (at most to largestRadius), so that sampling does not change the answer and noise does.
float MeasureSurfaceNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float spacing,
                          float largestRadius);

}  // namespace LMX
