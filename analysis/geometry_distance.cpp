/*
 * Measures the distance between two geometry entities. Of reduces each entity to a flat Primitive,
 * Between puts the pair in class order and picks the function for it, and GeometryEntityDistance
 * drives both, taking a polyline segment by segment. The pair functions can also be called
 * directly; some work in float here, others convert through G and let geomkit compute. Overlap is
 * not reported uniformly: several functions stop at 0, while others go negative, so check the one
 * concerned before relying on the sign.
 */
#include "analysis/geometry_distance.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "analysis/geometry_entity.h"
#include "kits/geomkit/geomkit.h"

namespace LMX {

namespace {

// Answer for a pair without an entry in the table and for an entity that gives no primitive.
constexpr float kUnsupported = -1.0f;

geomkit::Vec3 G(Vec3 v) { return {v.x, v.y, v.z}; }
geomkit::Circle3 G(const GeometryCircle& c) { return {G(c.center), G(c.normal), c.radius}; }
geomkit::Cylinder3 G(const GeometryCylinder& c) { return {G(c.start), G(c.end), c.radius}; }


// Signed offset from the plane, positive on the side the normal points to. It is a true length
// only for a unit normal: with normal (0,0,1) and centre height 2, a point at height 5 gives 3.
float PlaneOffset(Vec3 p, const GeometryPlane& plane) {
    return Dot(p, plane.normal) - Dot(plane.center, plane.normal);
}

// A primitive of the distance table, in the order the table is written in.
enum PrimitiveClass { ePointClass, eSegmentClass, eSphereClass, eCylinderClass, ePlaneClass, eCircleClass, eNoClass };

// One record for all classes; cls decides which fields mean anything. A default-constructed one
// has eNoClass, which Of uses as its "no result" and Between turns into kUnsupported.
struct Primitive {
    PrimitiveClass cls = eNoClass;
    Vec3 p{}, q{};   // point; segment or cylinder ends; plane, sphere or circle centre in p
    Vec3 n{};        // plane or circle normal
    float r = 0;     // sphere, cylinder or circle radius
};

Primitive Segment(Vec3 a, Vec3 b) { return {eSegmentClass, a, b, {}, 0}; }

Primitive Of(const LMXGeometryEntity& e) {
    switch (e.kind) {
        case eGeometryPoint:
        // An axis is measured as its centre point alone; its direction plays no part.
        case eGeometryAxis: return {ePointClass, e.center, {}, {}, 0};
        case eGeometryLine: {
            // The ends are members of the derived class, so kind alone is not enough. An entity
            // whose kind and type disagree yields an empty primitive instead of a bad cast.
            const auto* l = dynamic_cast<const LMXLineGeometryEntity*>(&e);
            return l ? Segment(l->lineStart, l->lineEnd) : Primitive{};
        }
        case eGeometrySphere: return {eSphereClass, e.center, {}, {}, e.radius};
        case eGeometryCylinder: {
            const auto* c = dynamic_cast<const LMXCylinderGeometryEntity*>(&e);
            return c ? Primitive{eCylinderClass, c->lineStart, c->lineEnd, {}, c->radius} : Primitive{};
        }
        case eGeometryPlane: return {ePlaneClass, e.center, {}, e.normal, 0};
        case eGeometryCircle: return {eCircleClass, e.center, {}, e.normal, e.radius};
        default: return {};
    }
}

GeometrySphere SphereOf(const Primitive& x) { return {x.p, x.r}; }
GeometryCylinder CylinderOf(const Primitive& x) { return {x.p, x.q, x.r}; }
GeometryPlane PlaneOf(const Primitive& x) { return {x.p, x.n}; }
GeometryCircle CircleOf(const Primitive& x) { return {x.p, x.n, x.r}; }

// The table; symmetric, so the pair is taken in class order (a pair of one class keeps its order).
float Between(Primitive x, Primitive y) {
    if (x.cls == eNoClass || y.cls == eNoClass) return kUnsupported;
    // After the swap x.cls is never above y.cls, so each switch below lists just the classes from
    // its own onward. A plane given with a point arrives as point, plane. Reordering the enum
    // would break this: the entries would no longer match the swapped pairs.
    if (x.cls > y.cls) std::swap(x, y);
    switch (x.cls) {
        case ePointClass:
            switch (y.cls) {
                case ePointClass: return Length(x.p - y.p);
                case eSegmentClass: return DistancePointSegment(x.p, y.p, y.q);
                // Signed, not clamped: a point 1 from the centre of a sphere of radius 3 gives -2.
                case eSphereClass: return Length(x.p - y.p) - y.r;
                case eCylinderClass: return DistancePointCylinder(x.p, CylinderOf(y));
                case ePlaneClass: return DistancePointPlane(x.p, PlaneOf(y));
                case eCircleClass: return DistancePointCircle(x.p, CircleOf(y));
                default: return kUnsupported;
            }
        case eSegmentClass:
            switch (y.cls) {
                case eSegmentClass: return DistanceSegmentSegment(x.p, x.q, y.p, y.q);
                case eSphereClass: return DistanceSegmentSphere(x.p, x.q, SphereOf(y));
                case eCylinderClass: return DistanceSegmentCylinder(x.p, x.q, CylinderOf(y));
                case ePlaneClass: return DistanceSegmentPlane(x.p, x.q, PlaneOf(y));
                case eCircleClass: return DistanceSegmentCircle(x.p, x.q, CircleOf(y));
                default: return kUnsupported;
            }
        case eSphereClass:
            switch (y.cls) {
                // Also signed: radii 2 and 3 with centres 4 apart give -1, an overlap of 1.
                case eSphereClass: return Length(x.p - y.p) - x.r - y.r;
                case eCylinderClass: return DistanceSphereCylinder(SphereOf(x), CylinderOf(y));
                case ePlaneClass: return DistanceSpherePlane(PlaneOf(y), SphereOf(x));
                case eCircleClass: return DistanceSphereCircle(SphereOf(x), CircleOf(y));
                default: return kUnsupported;
            }
        case eCylinderClass:
            // Point, segment and sphere against a cylinder are handled in the cases above, since
            // those classes sort first. Cylinder with cylinder or circle has no entry.
            return y.cls == ePlaneClass ? DistanceCylinderPlane(PlaneOf(y), CylinderOf(x)) : kUnsupported;
        case ePlaneClass:
            switch (y.cls) {
                case ePlaneClass: return DistancePlanePlane(PlaneOf(x), PlaneOf(y));
                case eCircleClass: return DistancePlaneCircle(PlaneOf(x), CircleOf(y));
                default: return kUnsupported;
            }
        case eCircleClass: return DistanceCircleCircle(CircleOf(x), CircleOf(y));
        default: return kUnsupported;
    }
}

}  // namespace

float DistancePointSegment(Vec3 p, Vec3 a, Vec3 b) {
    return float(geomkit::DistancePointSegment(G(p), {G(a), G(b)}).distance);
}

float DistanceSegmentSegment(Vec3 a1, Vec3 b1, Vec3 a2, Vec3 b2) {
    return float(geomkit::DistanceSegmentSegment({G(a1), G(b1)}, {G(a2), G(b2)}).distance);
}

float DistanceSegmentSphere(Vec3 a, Vec3 b, const GeometrySphere& sphere) {
    const Vec3 ab = b - a;
    const float t = Length(ab);
    // A segment of zero length gets a zero direction instead of a division by zero, and then
    // behaves as a point.
    const Vec3 u = t > 0 ? ab / t : Vec3{0, 0, 0};
    const Vec3 m = (a + b) * 0.5f;
    const float o = Dot(u, m - sphere.center);
    const Vec3 mc = m - sphere.center;
    const float d = Dot(mc, mc) - sphere.radius * sphere.radius;
    // With s measured from the midpoint along u, the line meets the sphere where s * s + 2 * o * s
    // + d = 0. A negative o * o - d means the line misses it, so the segment does too.
    if (o * o - d >= 0) {
        const float h = t * 0.5f;
        const float pa = h * h + d - 2 * o * h, pb = h * h + d + 2 * o * h;  // the ends' powers
        // Ends of opposite sign, or one on the surface, mean the segment meets the surface. Two
        // outside ends still cross when the line's nearest point, at s = -o, lies between them:
        // from x = -2 to 2 through a unit sphere at the origin, h = 2, o = 0, d = -1, both powers
        // are 3 and the answer is 0. A segment wholly inside has two negative powers and falls
        // through to a negative result.
        if (pa * pb <= 0 || (pa > 0 && h > std::fabs(o))) return 0.0f;
    }
    return DistancePointSegment(sphere.center, a, b) - sphere.radius;
}

float DistanceSegmentCylinder(Vec3 a, Vec3 b, const GeometryCylinder& cylinder) {
    // Rejected up front because comparisons with NaN are false: the search below would always take
    // its else branch, and std::min would depend on argument order.
    if (!IsFinite(a) || !IsFinite(b) || !IsFinite(cylinder.start) || !IsFinite(cylinder.end) ||
        !std::isfinite(cylinder.radius))
        return std::numeric_limits<float>::quiet_NaN();
    const geomkit::Cylinder3 c = G(cylinder);
    const geomkit::Segment3 s{G(a), G(b)};
    // Gives an exact 0 for contact, where the search could only come close to it.
    if (geomkit::IntersectsSegmentCylinder(s, c)) return 0.0f;
    // The distance to a convex solid is convex along a segment: a golden-section search finds its
    // minimum, in a fixed number of steps whatever the coordinates.
    auto at = [&](double t) { return geomkit::DistancePointCylinder(s.p0 + (s.p1 - s.p0) * t, c); };
    constexpr double kInvGolden = 0.61803398874989484820;
    double lo = 0, hi = 1;
    // The probes start at about 0.382 and 0.618. Since 0.618 squared is 0.382, the probe that
    // survives a step sits where the next step needs one, so each step costs one new evaluation.
    double x1 = hi - kInvGolden * (hi - lo), x2 = lo + kInvGolden * (hi - lo);
    double f1 = at(x1), f2 = at(x2);
    for (int i = 0; i < 45; ++i) {  // 0.618^45: 4e-10 of the segment
        // By convexity the minimum cannot lie beyond x2 when f1 <= f2, so that end is cut off;
        // otherwise the part below x1 goes. The old probe must be moved before its variable is
        // recomputed.
        if (f1 <= f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - kInvGolden * (hi - lo);
            f1 = at(x1);
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + kInvGolden * (hi - lo);
            f2 = at(x2);
        }
    }
    // The search closes in on an end without sampling it, so both ends are evaluated for a minimum
    // that lies exactly there.
    return float(std::min({f1, f2, at(0.0), at(1.0)}));
}

float DistanceSegmentPlane(Vec3 a, Vec3 b, const GeometryPlane& plane) {
    const float sa = PlaneOffset(a, plane), sb = PlaneOffset(b, plane);
    // Ends on opposite sides, or one on the plane, mean contact. Otherwise the offset changes
    // linearly along the segment, so the nearer end decides: offsets 2 and -1 give 0, offsets 2
    // and 5 give 2.
    if (sa == 0 || sb == 0 || sa * sb < 0) return 0.0f;
    return std::min(DistancePointPlane(a, plane), DistancePointPlane(b, plane));
}

float DistanceSegmentCircle(Vec3 a, Vec3 b, const GeometryCircle& circle) {
    return float(geomkit::DistanceSegmentCircle({G(a), G(b)}, G(circle)).distance);
}

float DistancePointCylinder(Vec3 p, const GeometryCylinder& cylinder) {
    return float(geomkit::DistancePointCylinder(G(p), G(cylinder)));
}

float DistancePointPlane(Vec3 p, const GeometryPlane& plane) { return std::fabs(PlaneOffset(p, plane)); }

float DistancePointCircle(Vec3 p, const GeometryCircle& circle) {
    return float(geomkit::DistancePointCircle(G(p), G(circle)).distance);
}

float DistanceSphereCylinder(const GeometrySphere& sphere, const GeometryCylinder& cylinder) {
    // Clamped, so a sphere reaching into the cylinder gives 0, unlike the signed point and sphere
    // pairs in Between.
    return std::max(DistancePointCylinder(sphere.center, cylinder) - sphere.radius, 0.0f);
}

float DistanceSpherePlane(const GeometryPlane& plane, const GeometrySphere& sphere) {
    if (sphere.radius >= std::fabs(PlaneOffset(sphere.center, plane))) return 0.0f;
    return DistancePointPlane(sphere.center, plane) - sphere.radius;
}

float DistanceSphereCircle(const GeometrySphere& sphere, const GeometryCircle& circle) {
    return std::max(DistancePointCircle(sphere.center, circle) - sphere.radius, 0.0f);
}

float DistanceCylinderPlane(const GeometryPlane& plane, const GeometryCylinder& cylinder) {
    const geomkit::Cylinder3 c = G(cylinder);
    if (geomkit::IntersectsPlaneCylinder({G(plane.center), G(plane.normal)}, c)) return 0.0f;
    const Vec3 axis = cylinder.end - cylinder.start;
    const Vec3 n = axis / Length(axis);
    // With no contact, the cylinder's nearest point to the plane lies on one of its two end
    // circles, so the smaller of their distances is the answer. The intersection test has to come
    // first, because DistancePlaneCircle does not detect crossing.
    return std::min(DistancePlaneCircle(plane, {cylinder.start, n, cylinder.radius}),
                    DistancePlaneCircle(plane, {cylinder.end, n, cylinder.radius}));
}

float DistancePlanePlane(const GeometryPlane& plane1, const GeometryPlane& plane2) {
    const float d = Dot(plane1.normal, plane2.normal);
    // Planes are unbounded, so two that are not parallel meet and are 0 apart. For parallel ones
    // any point of the first serves, here its centre.
    if (d == 1.0f || d == -1.0f) return DistancePointPlane(plane1.center, plane2);
    return 0.0f;
}

float DistancePlaneCircle(const GeometryPlane& plane, const GeometryCircle& circle) {
    // For unit normals the cross product's length is the sine of the tilt, so the product is how
    // far the rim reaches toward the plane. Centre height 5 and radius 2 give 5 when parallel and
    // 3 when perpendicular. Not clamped: height 1 and radius 3, perpendicular, give -2.
    return DistancePointPlane(circle.center, plane) - Length(Cross(plane.normal, circle.normal)) * circle.radius;
}

float DistanceCircleCircle(const GeometryCircle& circle1, const GeometryCircle& circle2) {
    return float(geomkit::DistanceCircleCircle(G(circle1), G(circle2)).distance);
}

float GeometryEntityDistance(const LMXGeometryEntity& from, const LMXGeometryEntity& to) {
    // Depends on the enum order: the kinds from eGeometryPoint to eGeometryCircle must stay
    // contiguous.
    if (to.kind < eGeometryPoint || to.kind > eGeometryCircle) return kUnsupported;
    // A polyline is split into segments only as `from`, so the order of the arguments matters
    // here, unlike in Between.
    if (from.kind != eGeometryMultiline) return Between(Of(from), Of(to));
    const auto* polyline = dynamic_cast<const LMXMultilineGeometryEntity*>(&from);
    if (polyline == nullptr) return kUnsupported;
    const Primitive other = Of(to);
    float best = FLT_MAX;
    // Writing i + 1 < size avoids the unsigned wrap of size - 1 on an empty list. With fewer than
    // two points the loop does not run and FLT_MAX is returned. If other has no class, each
    // segment gives kUnsupported, which the minimum carries through.
    for (size_t i = 0; i + 1 < polyline->points.size(); ++i)
        best = std::min(best, Between(Segment(polyline->points[i], polyline->points[i + 1]), other));
    return best;
}

}  // namespace LMX
