#include "hostsim/geometry.h"

#include <algorithm>
#include <cmath>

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
