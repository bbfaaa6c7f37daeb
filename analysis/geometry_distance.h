// Distances between primitives, and the per-kind table behind LMXGeometryEntity::DistanceTo.
// Most distances are unsigned. Point-sphere, sphere-sphere, segment-sphere and plane-circle can be
// negative where the primitives overlap (below). Circles are curves, not discs; cylinders are solid
// and finite. Normals are taken as unit vectors. Nothing reports errors: degenerate input (zero
// lengths, zero normals) gives whatever the formula gives, NaN included.
#pragma once

#include "analysis/geometry_primitives.h"
#include "framework/math.h"

namespace LMX {

class LMXGeometryEntity;

float DistancePointSegment(Vec3 p, Vec3 a, Vec3 b);
float DistanceSegmentSegment(Vec3 a1, Vec3 b1, Vec3 a2, Vec3 b2);
// 0 when the segment crosses the sphere's surface (or touches it); DistancePointSegment(centre) - r
// otherwise, which is negative for a segment wholly inside.
float DistanceSegmentSphere(Vec3 a, Vec3 b, const GeometrySphere& sphere);
// 0 when the segment meets the solid cylinder; otherwise the smallest distance of a segment point
// to it, found by a bounded search along the segment (the distance is convex along it). NaN for
// input that is not finite.
float DistanceSegmentCylinder(Vec3 a, Vec3 b, const GeometryCylinder& cylinder);
// 0 when an end lies on the plane or the ends lie on both sides; else the nearer end's distance.
float DistanceSegmentPlane(Vec3 a, Vec3 b, const GeometryPlane& plane);
float DistanceSegmentCircle(Vec3 a, Vec3 b, const GeometryCircle& circle);
// 0 inside the solid cylinder; else the distance to its side or an end disc.
float DistancePointCylinder(Vec3 p, const GeometryCylinder& cylinder);
// |p.n - c.n|.
float DistancePointPlane(Vec3 p, const GeometryPlane& plane);
float DistancePointCircle(Vec3 p, const GeometryCircle& circle);
// max(DistancePointCylinder(centre) - r, 0).
float DistanceSphereCylinder(const GeometrySphere& sphere, const GeometryCylinder& cylinder);
// 0 when the sphere reaches the plane; else DistancePointPlane(centre) - r.
float DistanceSpherePlane(const GeometryPlane& plane, const GeometrySphere& sphere);
// max(DistancePointCircle(centre) - r, 0).
float DistanceSphereCircle(const GeometrySphere& sphere, const GeometryCircle& circle);
// 0 when the plane meets the solid cylinder; else the nearer end circle's DistancePlaneCircle.
float DistanceCylinderPlane(const GeometryPlane& plane, const GeometryCylinder& cylinder);
// Parallel normals (dot exactly 1 or -1): plane 1's point against plane 2; otherwise 0.
float DistancePlanePlane(const GeometryPlane& plane1, const GeometryPlane& plane2);
// DistancePointPlane(circle centre) - |n x m| R: negative when the circle crosses the plane.
float DistancePlaneCircle(const GeometryPlane& plane, const GeometryCircle& circle);
float DistanceCircleCircle(const GeometryCircle& circle1, const GeometryCircle& circle2);

// The distance from one geometry entity to another by their kinds (points and axes count as their
// centre; a polyline measures each of its segments as a line and keeps the smallest, FLT_MAX for
// fewer than two points). -1 for a pair without a formula: cylinder-cylinder, cylinder-circle,
// anything measured against a polyline, and kind codes outside 1..8.
float GeometryEntityDistance(const LMXGeometryEntity& from, const LMXGeometryEntity& to);

}  // namespace LMX
