#include "hostsim/geometry.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace hostsim {

Vec3 Normalize(const Vec3& v) {
  double l = std::sqrt(Dot(v, v));
  return l > 0 ? Mul(v, 1.0 / l) : Vec3{0, 0, 1};
}

int FaceCount(const Solid& s) { return s.kind == Solid::Box ? 6 : s.kind == Solid::Cylinder ? 3 : 1; }

int CircleSegments(double radius, double tolerance) {
  if (!(tolerance > 0) || !(radius > 0) || !std::isfinite(tolerance)) return 32;
  if (tolerance >= radius) return 6;
  double half = std::acos(1.0 - tolerance / radius);
  int n = static_cast<int>(std::ceil(M_PI / half));
  return std::clamp(n, 6, 512);
}

namespace {
void Frame(const Vec3& axis, Vec3& u, Vec3& v) {
  Vec3 a = Normalize(axis);
  Vec3 ref = std::fabs(a[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  u = Normalize(Cross(ref, a));
  v = Cross(a, u);
}
}  // namespace

FaceMesh TessellateFace(const Solid& s, int face, double tolerance) {
  FaceMesh m;
  if (s.kind == Solid::Box) {
    // Faces: -x, +x, -y, +y, -z, +z.
    int axis = face / 2;
    double sign = face % 2 ? 1.0 : -1.0;
    int a = (axis + 1) % 3, b = (axis + 2) % 3;
    Vec3 n{0, 0, 0};
    n[axis] = sign;
    Vec3 h = Mul(s.size, 0.5);
    const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (auto& c : corners) {
      Vec3 p = s.center;
      p[axis] += sign * h[axis];
      p[a] += c[0] * h[a];
      p[b] += c[1] * h[b];
      m.points.push_back(p);
      m.normals.push_back(n);
    }
    if (sign > 0) m.triangles = {{0, 1, 2}, {0, 2, 3}};
    else m.triangles = {{0, 2, 1}, {0, 3, 2}};
    return m;
  }
  if (s.kind == Solid::Cylinder) {
    Vec3 ax = Normalize(s.axis), u, v;
    Frame(ax, u, v);
    int n = CircleSegments(s.radius, tolerance);
    Vec3 base = Sub(s.center, Mul(ax, s.height * 0.5));
    Vec3 top = Add(s.center, Mul(ax, s.height * 0.5));
    auto ring = [&](int i) {
      double t = 2 * M_PI * i / n;
      return Add(Mul(u, std::cos(t)), Mul(v, std::sin(t)));
    };
    if (face == 0) {
      for (int i = 0; i < n; ++i) {
        Vec3 d = ring(i);
        m.points.push_back(Add(base, Mul(d, s.radius)));
        m.normals.push_back(d);
        m.points.push_back(Add(top, Mul(d, s.radius)));
        m.normals.push_back(d);
      }
      for (int i = 0; i < n; ++i) {
        int j = (i + 1) % n;
        m.triangles.push_back({2 * i, 2 * j, 2 * j + 1});
        m.triangles.push_back({2 * i, 2 * j + 1, 2 * i + 1});
      }
    } else {
      bool isTop = face == 1;
      Vec3 c = isTop ? top : base;
      Vec3 nn = isTop ? ax : Mul(ax, -1);
      m.points.push_back(c);
      m.normals.push_back(nn);
      for (int i = 0; i < n; ++i) {
        m.points.push_back(Add(c, Mul(ring(i), s.radius)));
        m.normals.push_back(nn);
      }
      for (int i = 0; i < n; ++i) {
        int a = 1 + i, b = 1 + (i + 1) % n;
        if (isTop) m.triangles.push_back({0, a, b});
        else m.triangles.push_back({0, b, a});
      }
    }
    return m;
  }
  // Sphere: a latitude-longitude grid with single poles.
  int n = CircleSegments(s.radius, tolerance);
  int rings = std::max(3, n / 2);
  m.points.push_back(Add(s.center, {0, 0, -s.radius}));
  m.normals.push_back({0, 0, -1});
  for (int r = 1; r < rings; ++r) {
    double phi = -M_PI / 2 + M_PI * r / rings;
    for (int i = 0; i < n; ++i) {
      double t = 2 * M_PI * i / n;
      Vec3 d{std::cos(phi) * std::cos(t), std::cos(phi) * std::sin(t), std::sin(phi)};
      m.points.push_back(Add(s.center, Mul(d, s.radius)));
      m.normals.push_back(d);
    }
  }
  m.points.push_back(Add(s.center, {0, 0, s.radius}));
  m.normals.push_back({0, 0, 1});
  int last = static_cast<int>(m.points.size()) - 1;
  auto idx = [&](int r, int i) { return 1 + (r - 1) * n + (i % n); };
  for (int i = 0; i < n; ++i) m.triangles.push_back({0, idx(1, i + 1), idx(1, i)});
  for (int r = 1; r < rings - 1; ++r)
    for (int i = 0; i < n; ++i) {
      m.triangles.push_back({idx(r, i), idx(r, i + 1), idx(r + 1, i + 1)});
      m.triangles.push_back({idx(r, i), idx(r + 1, i + 1), idx(r + 1, i)});
    }
  for (int i = 0; i < n; ++i) m.triangles.push_back({last, idx(rings - 1, i), idx(rings - 1, i + 1)});
  return m;
}

namespace {

using Plane = HalfSpace;
using Polygon = std::vector<Vec3>;

// The solid (as tessellated for the tolerance) as an intersection of half-spaces: a box by its six
// faces, a cylinder by its polygonal prism, a sphere by the planes of its facets.
std::vector<Plane> SolidPlanes(const Solid& s, double tolerance) {
  std::vector<Plane> planes;
  if (s.kind == Solid::Box) {
    const Vec3 h = Mul(s.size, 0.5);
    for (int axis = 0; axis < 3; ++axis)
      for (double sign : {-1.0, 1.0}) {
        Vec3 n{0, 0, 0};
        n[axis] = sign;
        planes.push_back({n, sign * s.center[axis] + h[axis]});
      }
  } else if (s.kind == Solid::Cylinder) {
    Vec3 ax = Normalize(s.axis), u, v;
    Frame(ax, u, v);
    const int n = CircleSegments(s.radius, tolerance);
    planes.push_back({ax, Dot(ax, s.center) + s.height * 0.5});
    planes.push_back({Mul(ax, -1), -Dot(ax, s.center) + s.height * 0.5});
    auto ring = [&](int i) {
      const double t = 2 * M_PI * i / n;
      return Add(Mul(u, std::cos(t)), Mul(v, std::sin(t)));
    };
    for (int i = 0; i < n; ++i) {
      const Vec3 normal = Normalize(Add(ring(i), ring(i + 1)));
      planes.push_back({normal, Dot(normal, Add(s.center, Mul(ring(i), s.radius)))});
    }
  } else {
    const FaceMesh m = TessellateFace(s, 0, tolerance);
    for (const auto& t : m.triangles) {
      const Vec3& a = m.points[t[0]];
      Vec3 n = Cross(Sub(m.points[t[1]], a), Sub(m.points[t[2]], a));
      if (!(Dot(n, n) > 0)) continue;
      n = Normalize(n);
      if (Dot(n, Sub(a, s.center)) < 0) n = Mul(n, -1);
      planes.push_back({n, Dot(n, a)});
    }
  }
  return planes;
}

// The outward normal of a solid's face at a point on it.
Vec3 SurfaceNormal(const Solid& s, int face, const Vec3& p) {
  if (s.kind == Solid::Box) {
    Vec3 n{0, 0, 0};
    n[face / 2] = face % 2 ? 1.0 : -1.0;
    return n;
  }
  if (s.kind == Solid::Sphere) return Normalize(Sub(p, s.center));
  const Vec3 ax = Normalize(s.axis);
  if (face == 1) return ax;
  if (face == 2) return Mul(ax, -1);
  const Vec3 r = Sub(p, s.center);
  return Normalize(Sub(r, Mul(ax, Dot(r, ax))));
}

// Splits a convex polygon at a plane into the parts on its inner (n . p <= d) and outer sides;
// points within eps of the plane belong to both.
void SplitPolygon(const Polygon& in, const Plane& plane, double eps, Polygon& inner, Polygon& outer) {
  inner.clear();
  outer.clear();
  const size_t n = in.size();
  std::vector<double> side(n);
  for (size_t i = 0; i < n; ++i) {
    const double s = Dot(plane.n, in[i]) - plane.d;
    side[i] = std::fabs(s) <= eps ? 0.0 : s;
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    if (side[i] <= 0) inner.push_back(in[i]);
    if (side[i] >= 0) outer.push_back(in[i]);
    if ((side[i] < 0 && side[j] > 0) || (side[i] > 0 && side[j] < 0)) {
      const Vec3 x = Add(in[i], Mul(Sub(in[j], in[i]), side[i] / (side[i] - side[j])));
      inner.push_back(x);
      outer.push_back(x);
    }
  }
}

double PolygonArea(const Polygon& p) {
  Vec3 sum{0, 0, 0};
  for (size_t i = 1; i + 1 < p.size(); ++i) sum = Add(sum, Cross(Sub(p[i], p[0]), Sub(p[i + 1], p[0])));
  return 0.5 * std::sqrt(Dot(sum, sum));
}

bool BoundsOverlap(const Vec3& alo, const Vec3& ahi, const Vec3& blo, const Vec3& bhi, double eps) {
  for (int k = 0; k < 3; ++k)
    if (alo[k] > bhi[k] + eps || blo[k] > ahi[k] + eps) return false;
  return true;
}

void Grow(Vec3& lo, Vec3& hi, const Vec3& p) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::min(lo[k], p[k]);
    hi[k] = std::max(hi[k], p[k]);
  }
}

void PolygonBounds(const Polygon& p, Vec3& lo, Vec3& hi) {
  lo = hi = p[0];
  for (const Vec3& q : p) Grow(lo, hi, q);
}

// Cells of the solids' grid per solid, about.
constexpr double kCellsPerSolid = 2.0;
constexpr int kMostCellsPerAxis = 256;

}  // namespace

BodyOutside::BodyOutside(const std::vector<Solid>& solids, double tolerance)
    : solids_(solids), tolerance_(tolerance) {
  const int n = static_cast<int>(solids.size());
  lo_.resize(n);
  hi_.resize(n);
  planes_.resize(n);
  planesMade_.assign(n, 0);
  seen_.assign(n, 0);
  if (n == 0) return;
  Vec3 lo, hi;
  for (int i = 0; i < n; ++i) {
    SolidBounds(solids[i], lo_[i], hi_[i]);
    if (i == 0) lo = lo_[0], hi = hi_[0];
    Grow(lo, hi, lo_[i]);
    Grow(lo, hi, hi_[i]);
  }
  // Lengths below eps count as zero: a billionth of the body's size.
  diagonal_ = std::sqrt(Dot(Sub(hi, lo), Sub(hi, lo)));
  eps_ = 1e-9 * diagonal_;
  if (!std::isfinite(diagonal_)) return;  // one cell holds every solid

  // Cubic cells, about kCellsPerSolid for each solid over the axes the body extends along.
  origin_ = Sub(lo, {eps_, eps_, eps_});
  const Vec3 extent = Sub(Add(hi, {eps_, eps_, eps_}), origin_);
  double volume = 1;
  int axes = 0;
  for (int k = 0; k < 3; ++k)
    if (extent[k] > 4 * eps_ && extent[k] > 1e-6 * diagonal_) volume *= extent[k], ++axes;
  const double side = axes ? std::pow(volume / (kCellsPerSolid * n), 1.0 / axes) : 0;
  for (int k = 0; k < 3; ++k) {
    const double cells = side > 0 ? std::ceil(extent[k] / side) : 1;
    count_[k] = static_cast<int>(std::clamp(cells, 1.0, double(kMostCellsPerAxis)));
    cell_[k] = extent[k] > 0 ? extent[k] / count_[k] : 1;
  }
  cells_.resize(size_t(count_[0]) * count_[1] * count_[2]);
  for (int i = 0; i < n; ++i) {
    int from[3], to[3];
    for (int k = 0; k < 3; ++k) {
      from[k] = std::clamp(static_cast<int>(std::floor((lo_[i][k] - eps_ - origin_[k]) / cell_[k])), 0, count_[k] - 1);
      to[k] = std::clamp(static_cast<int>(std::floor((hi_[i][k] + eps_ - origin_[k]) / cell_[k])), 0, count_[k] - 1);
    }
    for (int z = from[2]; z <= to[2]; ++z)
      for (int y = from[1]; y <= to[1]; ++y)
        for (int x = from[0]; x <= to[0]; ++x) cells_[(size_t(z) * count_[1] + y) * count_[0] + x].push_back(i);
  }
}

void BodyOutside::Near(const Vec3& lo, const Vec3& hi, int skip, std::vector<int>& out) {
  out.clear();
  if (cells_.empty()) {
    for (int j = 0; j < static_cast<int>(solids_.size()); ++j)
      if (j != skip && BoundsOverlap(lo, hi, lo_[j], hi_[j], eps_)) out.push_back(j);
    return;
  }
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0u);
    stamp_ = 1;
  }
  int from[3], to[3];
  for (int k = 0; k < 3; ++k) {
    const double a = (lo[k] - eps_ - origin_[k]) / cell_[k], b = (hi[k] + eps_ - origin_[k]) / cell_[k];
    if (!(b >= 0) || !(a < count_[k])) return;  // beyond the grid, or not a number: no solid
    from[k] = std::clamp(static_cast<int>(std::floor(std::max(a, 0.0))), 0, count_[k] - 1);
    to[k] = std::clamp(static_cast<int>(std::floor(std::min(b, double(count_[k])))), 0, count_[k] - 1);
  }
  for (int z = from[2]; z <= to[2]; ++z)
    for (int y = from[1]; y <= to[1]; ++y)
      for (int x = from[0]; x <= to[0]; ++x)
        for (int j : cells_[(size_t(z) * count_[1] + y) * count_[0] + x]) {
          if (j == skip || seen_[j] == stamp_) continue;
          seen_[j] = stamp_;
          if (BoundsOverlap(lo, hi, lo_[j], hi_[j], eps_)) out.push_back(j);
        }
  std::sort(out.begin(), out.end());
}

const std::vector<HalfSpace>& BodyOutside::Planes(int solid) {
  if (!planesMade_[solid]) {
    planes_[solid] = SolidPlanes(solids_[solid], tolerance_);
    planesMade_[solid] = 1;
  }
  return planes_[solid];
}

FaceMesh BodyOutside::Face(int own, int face) {
  const Solid& self = solids_[own];
  FaceMesh whole = TessellateFace(self, face, tolerance_);
  if (solids_.size() < 2 || whole.points.empty()) return whole;
  const double eps = eps_;

  Vec3 faceLo, faceHi;
  PolygonBounds(whole.points, faceLo, faceHi);
  std::vector<int> covers, near;
  Near(faceLo, faceHi, own, near);
  for (int j : near)
    if (!Planes(j).empty()) covers.push_back(j);
  if (covers.empty()) return whole;

  // Each triangle is cut by every covering solid near it in turn: what lies outside one of its
  // half-spaces is outside that solid and goes on to the next; what lies inside all of them is
  // covered. A piece goes on past a solid whose box it does not reach, whole. Triangles near a
  // covering solid are first split into a regular grid of smaller ones, so that the cut leaves
  // well-shaped pieces rather than slivers across the whole face.
  const double cell = std::max(std::isfinite(tolerance_) ? 8 * tolerance_ : 0.0, diagonal_ / 32);
  std::vector<Polygon> pieces;
  bool changed = false;
  struct Work {
    Polygon piece;
    size_t next;  // the first of the triangle's covers still to cut it
  };
  std::vector<Work> work;
  std::vector<int> reach;  // the covers near the triangle, in list order
  Polygon inner, outer;
  for (const auto& t : whole.triangles) {
    const Vec3 &a = whole.points[t[0]], &b = whole.points[t[1]], &c = whole.points[t[2]];
    Vec3 tlo, thi;
    PolygonBounds({a, b, c}, tlo, thi);
    reach.clear();
    for (int j : covers)
      if (BoundsOverlap(tlo, thi, lo_[j], hi_[j], eps)) reach.push_back(j);
    const double longest = std::sqrt(std::max({Dot(Sub(b, a), Sub(b, a)), Dot(Sub(c, b), Sub(c, b)), Dot(Sub(a, c), Sub(a, c))}));
    const int n = reach.empty() ? 1 : std::clamp(static_cast<int>(std::ceil(longest / cell)), 1, 64);
    auto at = [&](int i, int j) { return Add(a, Add(Mul(Sub(b, a), double(i) / n), Mul(Sub(c, a), double(j) / n))); };
    for (int i = 0; i < n; ++i)
      for (int j = 0; i + j < n; ++j) {
        work.push_back({{at(i, j), at(i + 1, j), at(i, j + 1)}, 0});
        if (i + j + 1 < n) work.push_back({{at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}, 0});
        while (!work.empty()) {
          Work w = std::move(work.back());
          work.pop_back();
          Vec3 plo, phi;
          PolygonBounds(w.piece, plo, phi);
          size_t k = w.next;
          while (k < reach.size() && !BoundsOverlap(plo, phi, lo_[reach[k]], hi_[reach[k]], eps)) ++k;
          if (k == reach.size()) {
            pieces.push_back(std::move(w.piece));
            continue;
          }
          const int index = reach[k];
          Polygon rest = std::move(w.piece);
          const Vec3 normal = SurfaceNormal(self, face, rest[0]);
          bool covered = true;
          int sound = -1;  // whether `rest` is a polygon of some area: unknown (-1), no (0), yes (1)
          for (const Plane& plane : Planes(index)) {
            // Wholly on one side of the plane, the piece goes on or out whole, as the split would
            // give it; only a piece across the plane is split.
            bool onPlane = true, within = true, beyond = true;
            for (const Vec3& p : rest) {
              const double side = Dot(plane.n, p) - plane.d;
              onPlane = onPlane && std::fabs(side) <= eps;
              within = within && side < -eps;
              beyond = beyond && side > eps;
            }
            if (within || beyond) {
              if (sound < 0) sound = rest.size() >= 3 && PolygonArea(rest) > eps * eps;
              if (beyond && sound) work.push_back({rest, k + 1});
              if (beyond || !sound) {
                covered = false;
                break;
              }
              continue;
            }
            if (onPlane) {
              // On the plane: facing the other solid, or facing the same way as its boundary where
              // that solid comes first, the piece counts as inside.
              if (Dot(normal, plane.n) < 0 || index < own) continue;
              work.push_back({rest, k + 1});
              covered = false;
              break;
            }
            SplitPolygon(rest, plane, eps, inner, outer);
            if (outer.size() >= 3 && PolygonArea(outer) > eps * eps) work.push_back({outer, k + 1});
            if (inner.size() < 3 || !(PolygonArea(inner) > eps * eps)) {
              covered = false;
              break;
            }
            rest = inner;
            sound = 1;
          }
          changed = changed || covered;
        }
      }
  }
  if (!changed) return whole;

  // Convex pieces become triangle fans over shared vertices, with the surface's normals.
  FaceMesh out;
  std::map<Vec3, int> index;
  auto vertex = [&](const Vec3& p) {
    const auto [it, added] = index.emplace(p, static_cast<int>(out.points.size()));
    if (added) {
      out.points.push_back(p);
      out.normals.push_back(SurfaceNormal(self, face, p));
    }
    return it->second;
  };
  for (const Polygon& piece : pieces)
    for (size_t i = 1; i + 1 < piece.size(); ++i) {
      if (!(PolygonArea({piece[0], piece[i], piece[i + 1]}) > eps * eps)) continue;
      out.triangles.push_back({vertex(piece[0]), vertex(piece[i]), vertex(piece[i + 1])});
    }
  return out;
}

FaceMesh OutsideOfFace(const std::vector<Solid>& solids, int own, int face, double tolerance) {
  return BodyOutside(solids, tolerance).Face(own, face);
}

void SolidBounds(const Solid& s, Vec3& lo, Vec3& hi) {
  if (s.kind == Solid::Box) {
    lo = Sub(s.center, Mul(s.size, 0.5));
    hi = Add(s.center, Mul(s.size, 0.5));
  } else if (s.kind == Solid::Sphere) {
    lo = Sub(s.center, {s.radius, s.radius, s.radius});
    hi = Add(s.center, {s.radius, s.radius, s.radius});
  } else {
    Vec3 ax = Normalize(s.axis);
    for (int k = 0; k < 3; ++k) {
      double e = std::fabs(ax[k]) * s.height * 0.5 + s.radius * std::sqrt(std::max(0.0, 1 - ax[k] * ax[k]));
      lo[k] = s.center[k] - e;
      hi[k] = s.center[k] + e;
    }
  }
}

}  // namespace hostsim
