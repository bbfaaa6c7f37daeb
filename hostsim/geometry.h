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
// TessellateFace gives it. Only the solids whose boxes reach a piece of the face cut it, so a
// face is cut where other solids are and nowhere else.
FaceMesh OutsideOfFace(const std::vector<Solid>& solids, int own, int face, double tolerance);

// A half-space n . p <= d.
struct HalfSpace {
  Vec3 n;
  double d;
};

// The solids of one body made ready to give the outside of each of their faces (OutsideOfFace)
// for one chord tolerance: their boxes in a grid, so that a face meets only the solids near it,
// and each solid's half-spaces made once, when first needed. A body's faces cost in proportion to
// their pieces, not to the number of solids squared. Holds a reference to `solids`.
class BodyOutside {
 public:
  BodyOutside(const std::vector<Solid>& solids, double tolerance);
  FaceMesh Face(int own, int face);

 private:
  // The solids other than `skip` whose boxes come within eps of [lo, hi], in list order.
  void Near(const Vec3& lo, const Vec3& hi, int skip, std::vector<int>& out);
  const std::vector<HalfSpace>& Planes(int solid);

  const std::vector<Solid>& solids_;
  double tolerance_;
  double eps_ = 0, diagonal_ = 0;
  std::vector<Vec3> lo_, hi_;
  std::vector<std::vector<HalfSpace>> planes_;
  std::vector<char> planesMade_;
  // The grid over the body's box: cells_[(z * count_[1] + y) * count_[0] + x] lists the solids
  // whose boxes (grown by eps) reach the cell.
  Vec3 origin_{0, 0, 0}, cell_{1, 1, 1};
  int count_[3] = {1, 1, 1};
  std::vector<std::vector<int>> cells_;
  std::vector<unsigned> seen_;
  unsigned stamp_ = 0;
};
// Segments per full circle for a radius and chord tolerance.
int CircleSegments(double radius, double tolerance);
// Axis-aligned bounds of a solid.
void SolidBounds(const Solid& s, Vec3& lo, Vec3& hi);

}  // namespace hostsim
