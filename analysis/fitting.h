// Fits of primitives to picked point sets, and two small routines around them. Each answers false
// for no result; out-parameters are untouched on failure unless said otherwise. Eigenvector signs
// are whatever the solver gives, except where a function orients them.
#pragma once

#include <cstddef>
#include <vector>

#include "analysis/geometry_primitives.h"
#include "framework/math.h"

namespace LMX {

// The orthogonal line fit's extent: start and end are the projections onto the fitted line (through
// the centroid) with the smallest and largest line parameter. At least 2 points.
bool FitLineSegment(Vec3& start, Vec3& end, const std::vector<Vec3>& points);
// origin = centroid, normal = unit normal of the orthogonal plane fit. At least 3 points.
bool FitPlane(Vec3& origin, Vec3& normal, const std::vector<Vec3>& points);
// FitPlane, then the normal is reversed when it points against the mean of `normals` (an empty
// list leaves it as fitted).
bool FitPlaneOriented(Vec3& origin, Vec3& normal, const std::vector<Vec3>& points, const std::vector<Vec3>& normals);
// Three points: their circumscribed circle's centre and radius (false when collinear). Other counts:
// thinned by `spacing` when it is above 0, then the least-squares sphere fit; a fit the points
// cannot give (coplanar, too few) answers false and writes centre 0 and radius 0. No points: false.
bool FitSphere(GeometrySphere& sphere, const std::vector<Vec3>& points, float spacing);
// Copies the input into `out` without every point lying within `spacing` of an earlier kept
// point, keeping the order; answers the number removed. No two kept points are closer than the
// spacing. A spacing that is not above 0 removes nothing.
size_t ThinPointsBySpacing(std::vector<Vec3>& out, const std::vector<Vec3>& points, float spacing);
// The point of segment a-b nearest to `query`; false (out untouched) when a and b are equal.
bool ClosestPointOnSegment(Vec3& out, Vec3 query, Vec3 a, Vec3 b);
// Twice the largest distance of the points from the line (point, direction); 0 for no points.
// False (out untouched) for a zero or non-finite direction; the direction need not be unit length.
bool ComputeDiameterAroundAxis(float& diameter, const GeometryLine& line, const std::vector<Vec3>& points);

}  // namespace LMX
