// Simple solids and their tessellation: the bodies of the simulated host.
#pragma once

#include <array>
#include <vector>

namespace hostsim {

using Vec3 = std::array<double, 3>;

inline Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 Mul(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 Normalize(const Vec3& v);

struct Solid {
  enum Kind { Box, Cylinder, Sphere } kind = Box;
  Vec3 center{0, 0, 0};
  Vec3 size{1, 1, 1};  // box edge lengths along x, y, z
  Vec3 axis{0, 0, 1};  // cylinder axis
  double radius = 0.5;
  double height = 1.0;
};

// One face of a solid as triangles over its own vertices (with normals).
struct FaceMesh {
  std::vector<Vec3> points;
  std::vector<Vec3> normals;
  std::vector<std::array<int, 3>> triangles;
};

// Number of faces of a solid: box 6, cylinder 3 (side, top, bottom), sphere 1.
int FaceCount(const Solid& s);
// The faces of a solid tessellated so that no chord strays more than `tolerance` from the true
// surface (a tolerance of 0, negative or not a number gives a default of 32 segments per circle).
FaceMesh TessellateFace(const Solid& s, int face, double tolerance);
// The part of face `face` of solids[own] that lies on the outside of the body the solids make
// together: what another solid of the list covers (inside it, or on its boundary facing it) is cut
// away, along that solid's tessellated outline for the same tolerance. Where two solids share a
// boundary facing the same way, the first of them keeps it. A face nothing covers comes out as
// TessellateFace gives it.
FaceMesh OutsideOfFace(const std::vector<Solid>& solids, int own, int face, double tolerance);
// Segments per full circle for a radius and chord tolerance.
int CircleSegments(double radius, double tolerance);
// Axis-aligned bounds of a solid.
void SolidBounds(const Solid& s, Vec3& lo, Vec3& hi);

}  // namespace hostsim
