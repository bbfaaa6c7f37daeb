/*
 * Turns picked point sets into lines, planes, spheres and diameters. Points go to the geomkit
 * solvers as one packed float array, and F brings the results back to Vec3. FitPlaneOriented
 * builds on FitPlane, and FitSphere thins its input through ThinPointsBySpacing before a
 * least-squares fit. No state is kept between calls.
 */
#include "analysis/fitting.h"

#include <cmath>
#include <limits>

#include "framework/kdtree.h"
#include "framework/mesh_topology.h"
#include "framework/spatial.h"
#include "kits/geomkit/geomkit.h"

namespace LMX {

namespace {

Vec3 F(geomkit::Vec3 v) { return {float(v.x), float(v.y), float(v.z)}; }
// Relies on Vec3 being three adjacent floats without padding. The empty case is split off because
// points[0] would be undefined there.
const float* Packed(const std::vector<Vec3>& points) { return points.empty() ? nullptr : &points[0].x; }

}  // namespace

bool FitLineSegment(Vec3& start, Vec3& end, const std::vector<Vec3>& points) {
    geomkit::Line3 line;
    if (!geomkit::FitLineOrthogonal(Packed(points), points.size(), line)) return false;
    // Starting from opposite infinities lets the first point set both ends, whatever the sign of
    // its parameter.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Vec3& p : points) {
        const double t = geomkit::Dot(geomkit::Vec3{p.x, p.y, p.z} - line.origin, line.direction);
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    start = F(line.origin + line.direction * lo);
    end = F(line.origin + line.direction * hi);
    return true;
}

bool FitPlane(Vec3& origin, Vec3& normal, const std::vector<Vec3>& points) {
    geomkit::Plane3 plane;
    if (!geomkit::FitPlaneOrthogonal(Packed(points), points.size(), plane)) return false;
    origin = F(plane.origin);
    normal = F(plane.normal);
    return true;
}

bool FitPlaneOriented(Vec3& origin, Vec3& normal, const std::vector<Vec3>& points, const std::vector<Vec3>& normals) {
    if (!FitPlane(origin, normal, points)) return false;
    Vec3 mean;
    ComputeCentroid(mean, normals);
    mean = Normalize(mean);
    // The strict test keeps the fitted sign when the mean is zero or perpendicular. A fitted
    // (0,0,-1) with mean (0,0,1) gives -1 and is reversed.
    if (Dot(mean, normal) < 0) normal = -normal;
    return true;
}

bool FitSphere(GeometrySphere& sphere, const std::vector<Vec3>& points, float spacing) {
    if (points.empty()) return false;
    // Tested before thinning, so spacing has no effect on three points, and a larger set thinned
    // down to three still takes the least-squares path.
    if (points.size() == 3) {
        // The circle through the three points.
        const Vec3 a = points[1] - points[0], c = points[2] - points[0];
        const Vec3 n = Cross(a, c);
        const float nn = Dot(n, n);
        // n vanishes for collinear points and its square is the divisor below. Returning here
        // leaves sphere untouched.
        if (2 * nn < 1e-8f) return false;
        // Circumcentre relative to points[0]. For (0,0,0), (2,0,0), (0,2,0): n = (0,0,4), nn = 16,
        // offset = (32,32,0) / 32 = (1,1,0), radius 1.414.
        const Vec3 offset = (Cross(c, n) * Dot(a, a) + Cross(n, a) * Dot(c, c)) / (2 * nn);
        sphere = {points[0] + offset, Length(offset)};
        return true;
    }
    std::vector<Vec3> thinned;
    const std::vector<Vec3>* input = &points;
    if (spacing > 0) {
        ThinPointsBySpacing(thinned, points, spacing);
        input = &thinned;
    }
    geomkit::Sphere3 fit;
    const bool ok = geomkit::FitSphereLeastSquares(Packed(*input), input->size(), fit);
    // Written before ok is looked at, so a failed fit overwrites the caller's sphere.
    sphere = {F(fit.center), float(fit.radius)};
    return ok;
}

size_t ThinPointsBySpacing(std::vector<Vec3>& out, const std::vector<Vec3>& points, float spacing) {
    if (!(spacing > 0) || points.empty()) {
        out = points;
        return 0;
    }
    const PointKdTree tree(points);
    BitMask marked;
    MarkPointsWithinRadius(tree, spacing, marked);
    std::vector<Vec3> kept;
    kept.reserve(points.size() - marked.Count());
    for (size_t i = 0; i < points.size(); ++i)
        if (!marked.Get(i)) kept.push_back(points[i]);
    // The last read of points comes before out is replaced, so out may be the same vector as
    // points.
    const size_t removed = points.size() - kept.size();
    out = std::move(kept);
    return removed;
}

bool ClosestPointOnSegment(Vec3& out, Vec3 query, Vec3 a, Vec3 b) {
    if (a == b) return false;
    out = F(geomkit::DistancePointSegment({query.x, query.y, query.z}, {{a.x, a.y, a.z}, {b.x, b.y, b.z}}).closest);
    return true;
}

bool ComputeDiameterAroundAxis(float& diameter, const GeometryLine& line, const std::vector<Vec3>& points) {
    const geomkit::Vec3 d = geomkit::Normalize({line.direction.x, line.direction.y, line.direction.z});
    // Written as a negated comparison so that a NaN length fails too.
    if (!(geomkit::Length(d) > 0) || !std::isfinite(geomkit::Length(d))) return false;
    const geomkit::Vec3 c{line.point.x, line.point.y, line.point.z};
    double largest = 0;
    for (const Vec3& p : points) {
        const geomkit::Vec3 v = geomkit::Vec3{p.x, p.y, p.z} - c;
        // Removing the part of v along d leaves the offset from the axis. With the z axis through
        // the origin, (3,4,10) leaves (3,4,0), length 5, diameter 10.
        largest = std::max(largest, geomkit::Length(v - d * geomkit::Dot(v, d)));
    }
    diameter = float(2 * largest);
    return true;
}

}  // namespace LMX
