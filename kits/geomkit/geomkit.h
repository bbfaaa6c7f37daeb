// A small geometry kit: closest-point queries between points, segments and circles, the solid
// finite cylinder's point distance and intersection tests, orthogonal line and plane fits, the
// least-squares sphere fit and the symmetric 3x3 eigensolver they rest on. Everything is in double
// precision; nothing logs or throws. Inputs are taken as given: a normal or direction need not be
// unit length (the queries normalise it), and a zero one gives the degenerate answer each query
// names. Non-finite input gives non-finite distances.
#pragma once

#include <cstddef>
#include <string>

namespace geomkit {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(double s, Vec3 a) { return a * s; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(Vec3 a);
// The zero vector stays zero.
Vec3 Normalize(Vec3 a);
// Two unit vectors at right angles to each other and to n (n unit).
void Perpendiculars(Vec3 n, Vec3& u, Vec3& v);

struct Segment3 {
    Vec3 p0, p1;
};
// The circle curve (not the disc) of the given radius around `center` in the plane of `normal`.
struct Circle3 {
    Vec3 center, normal;
    double radius = 0;
};
// The solid finite cylinder of the given radius around the axis segment p0-p1.
struct Cylinder3 {
    Vec3 p0, p1;
    double radius = 0;
};
struct Plane3 {
    Vec3 origin, normal;
};
struct Line3 {
    Vec3 origin, direction;
};
struct Sphere3 {
    Vec3 center;
    double radius = 0;
};

// ---- closest points ----------------------------------------------------------------------------

struct PointSegmentResult {
    double distance = 0;
    double parameter = 0;  // 0 at p0, 1 at p1
    Vec3 closest;
};
// A segment with p0 = p1 is the point p0.
PointSegmentResult DistancePointSegment(Vec3 point, const Segment3& segment);

struct SegmentSegmentResult {
    double distance = 0;
    double parameter[2] = {0, 0};
    Vec3 closest[2];
};
SegmentSegmentResult DistanceSegmentSegment(const Segment3& a, const Segment3& b);

struct PointCircleResult {
    double distance = 0;
    Vec3 closest;             // a point of the circle nearest to the query
    bool equidistant = false; // the query lies on the circle's axis: every circle point is nearest
};
PointCircleResult DistancePointCircle(Vec3 point, const Circle3& circle);

struct SegmentCircleResult {
    double distance = 0;
    double parameter = 0;  // of the segment point
    Vec3 closest[2];       // segment point, circle point
};
// Exact up to rounding: the critical points of the squared distance along the segment are the
// roots of a quartic, found with the segment's end points and the point nearest the circle's axis.
SegmentCircleResult DistanceSegmentCircle(const Segment3& segment, const Circle3& circle);

struct CircleCircleResult {
    double distance = 0;
    Vec3 closest[2];
};
// Exact up to rounding: the critical angles on the first circle are the roots on the unit circle of
// a degree-8 polynomial; a fixed set of sample angles backs them up in degenerate arrangements.
CircleCircleResult DistanceCircleCircle(const Circle3& a, const Circle3& b);

// 0 inside the solid cylinder, else the distance to its side or an end disc. A cylinder with
// p0 = p1 is the disc of its radius with normal (0, 0, 1).
double DistancePointCylinder(Vec3 point, const Cylinder3& cylinder);
// Whether the segment meets the solid cylinder (touching counts).
bool IntersectsSegmentCylinder(const Segment3& segment, const Cylinder3& cylinder);
// Whether the plane meets the solid cylinder (touching counts).
bool IntersectsPlaneCylinder(const Plane3& plane, const Cylinder3& cylinder);

// ---- fitting -----------------------------------------------------------------------------------
// Points are `count` packed triples of floats (x, y, z). Each fit answers false with a reason in
// `error` (when given) and leaves `out` untouched when it cannot fit.

// Origin = the centroid; direction = unit eigenvector of the covariance's largest eigenvalue.
// At least 2 points.
bool FitLineOrthogonal(const float* xyz, size_t count, Line3& out, std::string* error = nullptr);
// Origin = the centroid; normal = unit eigenvector of the covariance's smallest eigenvalue.
// At least 3 points.
bool FitPlaneOrthogonal(const float* xyz, size_t count, Plane3& out, std::string* error = nullptr);
// Least squares on squared lengths: the centre solves the 3x3 system of the mean-centred points,
// the radius is the root mean square distance to it. False, and `out` set to centre 0 and radius
// 0, when that system's determinant is exactly 0 (fewer than 4 points in general position, or
// points in one plane); false with `out` untouched for no points.
bool FitSphereLeastSquares(const float* xyz, size_t count, Sphere3& out, std::string* error = nullptr);

// Eigenvalues (ascending) and unit eigenvectors of the symmetric matrix
// [a00 a01 a02; a01 a11 a12; a02 a12 a22].
void SymmetricEigen3(double a00, double a01, double a02, double a11, double a12, double a22, double values[3],
                     Vec3 vectors[3]);

// ---- roots -------------------------------------------------------------------------------------

// Real roots of c[0] + c[1] x + ... + c[n] x^n (leading and trailing zero coefficients are
// dropped first), in no particular order; a root counts when its imaginary part is below
// `imaginaryTolerance` times (1 + its magnitude). Nothing for a constant polynomial.
size_t RealPolynomialRoots(const double* c, size_t n, double* roots, double imaginaryTolerance = 1e-7);

}  // namespace geomkit
