/*
 * Answers distance and intersection queries between points, segments, circles, finite cylinders
 * and planes. Point and segment distances have closed forms. The segment-circle and circle-circle
 * queries reduce to one unknown, a position on the segment or an angle on the first circle: they
 * build a polynomial whose roots include the critical points, evaluate the true squared distance
 * at each candidate, add a sampled and refined guess, and keep the smallest. The cylinder queries
 * split offsets into parts along and across the axis. The functions share no mutable state.
 */
#include "kits/geomkit/geomkit.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "kits/geomkit/polynomial.h"

namespace geomkit {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInvGolden = 0.61803398874989484820;

double Clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

// Golden-section search for a minimum of f on [lo, hi]; answers the best argument seen.
template <typename F>
double GoldenMinimum(F&& f, double lo, double hi, int iterations) {
    double a = lo, b = hi;
    // The ratio g satisfies g * g = 1 - g, so one old probe lands where the shrunken bracket needs
    // it and each step costs a single call of f. On [0, 1] the probes are 0.382 and 0.618; if the
    // left one is no worse, the bracket becomes [0, 0.618] and 0.382 is its right probe.
    double x1 = b - kInvGolden * (b - a), x2 = a + kInvGolden * (b - a);
    double f1 = f(x1), f2 = f(x2);
    // Each pass keeps 0.618 of the bracket, so 60 passes shrink it by a factor of about 3e-13. The
    // result is the bracket's true minimum only if f has a single dip there.
    for (int i = 0; i < iterations; ++i) {
        if (f1 <= f2) {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - kInvGolden * (b - a);
            f1 = f(x1);
        } else {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + kInvGolden * (b - a);
            f2 = f(x2);
        }
    }
    return f1 <= f2 ? x1 : x2;
}

// A real trigonometric polynomial sum c_k e^{ik theta}, k = -n..n, held by its complex coefficients.
struct TrigPoly {
    // The degree. c must hold 2n + 1 entries, the constant term at c[n]; for a real polynomial the
    // entries for k and -k are conjugates.
    int n = 0;
    std::vector<std::complex<double>> c{0.0};  // c[k + n]

    static TrigPoly Constant(double value) {
        TrigPoly p;
        p.c[0] = value;
        return p;
    }
    // k0 + a cos(theta) + b sin(theta).
    static TrigPoly Harmonic(double k0, double a, double b) {
        TrigPoly p;
        p.n = 1;
        // From cos = (e^{i theta} + e^{-i theta}) / 2 and sin = (e^{i theta} - e^{-i theta}) / 2i,
        // the k = 1 coefficient is (a - ib) / 2 and k = -1 has its conjugate.
        p.c = {std::complex<double>(a, b) * 0.5, k0, std::complex<double>(a, -b) * 0.5};
        return p;
    }
    // Answering 0 outside the stored range lets Combine add polynomials of different degree.
    std::complex<double> At(int k) const { return k < -n || k > n ? 0.0 : c[size_t(k + n)]; }
};

// Degrees add and coefficients convolve: cos(theta), held as {0.5, 0, 0.5}, squares to {0.25, 0,
// 0.5, 0, 0.25}, which is 1/2 + cos(2 theta) / 2.
TrigPoly operator*(const TrigPoly& a, const TrigPoly& b) {
    TrigPoly r;
    r.n = a.n + b.n;
    r.c.assign(size_t(2 * r.n + 1), 0.0);
    for (int i = -a.n; i <= a.n; ++i)
        for (int j = -b.n; j <= b.n; ++j) r.c[size_t(i + j + r.n)] += a.At(i) * b.At(j);
    return r;
}

TrigPoly Combine(const TrigPoly& a, double sa, const TrigPoly& b, double sb) {
    TrigPoly r;
    r.n = std::max(a.n, b.n);
    r.c.assign(size_t(2 * r.n + 1), 0.0);
    for (int k = -r.n; k <= r.n; ++k) r.c[size_t(k + r.n)] = sa * a.At(k) + sb * b.At(k);
    return r;
}

// The term e^{ik theta} differentiates to ik e^{ik theta}, so each coefficient is scaled in place
// and the constant term becomes 0.
TrigPoly Derivative(const TrigPoly& a) {
    TrigPoly r = a;
    for (int k = -a.n; k <= a.n; ++k) r.c[size_t(k + a.n)] *= std::complex<double>(0.0, double(k));
    return r;
}

// Distance from a point to a circle as squared axial and radial parts: h^2 + (rho - r)^2.
double PointCircleSquared(Vec3 p, Vec3 centre, Vec3 unitNormal, double radius) {
    const Vec3 d = p - centre;
    const double h = Dot(d, unitNormal);
    const Vec3 radial = d - unitNormal * h;
    const double rho = Length(radial);
    return h * h + (rho - radius) * (rho - radius);
}

// Projects p into the circle's plane and scales the offset from the centre to the radius. On the
// axis there is no offset to scale and all circle points are equally near, so the first
// perpendicular picks one.
Vec3 NearestCirclePoint(Vec3 p, Vec3 centre, Vec3 unitNormal, double radius, bool* equidistant) {
    const Vec3 d = p - centre;
    const Vec3 radial = d - unitNormal * Dot(d, unitNormal);
    const double rho = Length(radial);
    if (equidistant) *equidistant = rho == 0;
    if (rho > 0) return centre + radial * (radius / rho);
    Vec3 u, v;
    Perpendiculars(unitNormal, u, v);
    return centre + u * radius;
}

}  // namespace

double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

Vec3 Normalize(Vec3 a) {
    const double l = Length(a);
    return l > 0 ? a * (1.0 / l) : a;
}

void Perpendiculars(Vec3 n, Vec3& u, Vec3& v) {
    // Cross with the coordinate axis least aligned with n.
    const Vec3 axis = std::fabs(n.x) <= std::fabs(n.y) && std::fabs(n.x) <= std::fabs(n.z) ? Vec3{1, 0, 0}
                      : std::fabs(n.y) <= std::fabs(n.z)                                     ? Vec3{0, 1, 0}
                                                                                              : Vec3{0, 0, 1};
    // The smallest component of a unit n is at most 1 / sqrt(3) in size, so this cross product is
    // at least sqrt(2/3) long and safe to normalise. For n = (0, 0, 1) the axis is x, u is (0, 1,
    // 0) and v is (-1, 0, 0).
    u = Normalize(Cross(n, axis));
    v = Cross(n, u);
}

PointSegmentResult DistancePointSegment(Vec3 point, const Segment3& segment) {
    PointSegmentResult r;
    const Vec3 d = segment.p1 - segment.p0;
    const double dd = Dot(d, d);
    // Projects onto the line, then clamps to the ends. For the segment (0,0,0)-(4,0,0) and the
    // point (5,3,0) this is 20 / 16 = 1.25, clamped to 1, so p1 is closest.
    r.parameter = dd > 0 ? Clamp01(Dot(point - segment.p0, d) / dd) : 0.0;
    r.closest = segment.p0 + d * r.parameter;
    r.distance = Length(point - r.closest);
    return r;
}

SegmentSegmentResult DistanceSegmentSegment(const Segment3& a, const Segment3& b) {
    const Vec3 d1 = a.p1 - a.p0, d2 = b.p1 - b.p0, r0 = a.p0 - b.p0;
    const double aa = Dot(d1, d1), ee = Dot(d2, d2), f = Dot(d2, r0);
    double s = 0, t = 0;
    if (aa == 0 && ee == 0) {
        s = t = 0;
    } else if (aa == 0) {
        t = Clamp01(f / ee);
    } else {
        const double c = Dot(d1, r0);
        if (ee == 0) {
            s = Clamp01(-c / aa);
        } else {
            const double bb = Dot(d1, d2);
            const double denom = aa * ee - bb * bb;
            // Solves for the closest points of the two infinite lines. denom is 0 for parallel
            // lines, where any s will do to start with, so 0 is taken and t follows from it.
            s = denom > 0 ? Clamp01((bb * f - c * ee) / denom) : 0.0;
            t = (bb * s + f) / ee;
            // Once t is clamped, s no longer matches it and is solved again for that end of b.
            // With a = (0,0,0)-(4,0,0) and b = (1,1,0)-(2,2,0), s = 0 gives t = -1; t becomes 0, s
            // becomes 4 / 16 = 0.25 and the distance is 1.
            if (t < 0) {
                t = 0;
                s = Clamp01(-c / aa);
            } else if (t > 1) {
                t = 1;
                s = Clamp01((bb - c) / aa);
            }
        }
    }
    SegmentSegmentResult r;
    r.parameter[0] = s;
    r.parameter[1] = t;
    r.closest[0] = a.p0 + d1 * s;
    r.closest[1] = b.p0 + d2 * t;
    r.distance = Length(r.closest[0] - r.closest[1]);
    return r;
}

PointCircleResult DistancePointCircle(Vec3 point, const Circle3& circle) {
    PointCircleResult r;
    const Vec3 n = Normalize(circle.normal);
    r.closest = NearestCirclePoint(point, circle.center, n, circle.radius, &r.equidistant);
    r.distance = std::sqrt(PointCircleSquared(point, circle.center, n, circle.radius));
    return r;
}

SegmentCircleResult DistanceSegmentCircle(const Segment3& segment, const Circle3& circle) {
    const Vec3 n = Normalize(circle.normal);
    const double radius = circle.radius;
    const Vec3 e = segment.p0 - circle.center, d = segment.p1 - segment.p0;
    auto f = [&](double t) { return PointCircleSquared(segment.p0 + d * t, circle.center, n, radius); };

    // Along the segment: s(t) = |e + t d|^2, h(t) = n.(e + t d), q = s - h^2 (squared distance from
    // the axis). The squared distance s - 2 r sqrt(q) + r^2 is critical where s' sqrt(q) = r q';
    // squaring gives the quartic s'^2 q - r^2 q'^2 = 0.
    const double h0 = Dot(n, e), h1 = Dot(n, d);
    const double s0 = Dot(e, e), s1 = 2 * Dot(d, e), s2 = Dot(d, d);
    const double q0 = s0 - h0 * h0, q1 = s1 - 2 * h0 * h1, q2 = s2 - h1 * h1;
    const double ds0 = s1, ds1 = 2 * s2;  // s'
    const double dq0 = q1, dq1 = 2 * q2;  // q'
    // s'^2 = a0 + a1 t + a2 t^2, q'^2 = b0 + b1 t + b2 t^2.
    const double a0 = ds0 * ds0, a1 = 2 * ds0 * ds1, a2 = ds1 * ds1;
    const double b0 = dq0 * dq0, b1 = 2 * dq0 * dq1, b2 = dq1 * dq1;
    const double r2 = radius * radius;
    const double quartic[5] = {a0 * q0 - r2 * b0, a0 * q1 + a1 * q0 - r2 * b1, a0 * q2 + a1 * q1 + a2 * q0 - r2 * b2,
                               a1 * q2 + a2 * q1, a2 * q2};

    // The ends are candidates because the minimum over a segment may lie there without being a
    // critical point.
    std::vector<double> candidates = {0.0, 1.0};
    double roots[4];
    const size_t found = RealPolynomialRoots(quartic, 4, roots);
    // Squaring also admits roots of the equation with the opposite sign. They do no harm, since
    // each candidate is judged by f itself. Roots beyond the segment collapse onto its ends.
    for (size_t i = 0; i < found; ++i) candidates.push_back(Clamp01(roots[i]));
    if (q2 > 0) candidates.push_back(Clamp01(-q1 / (2 * q2)));  // nearest the axis
    if (h1 != 0) candidates.push_back(Clamp01(-h0 / h1));       // crossing the circle's plane
    if (s2 > 0) candidates.push_back(Clamp01(-s1 / (2 * s2)));  // nearest the centre

    double bestT = 0, best = std::numeric_limits<double>::infinity();
    auto consider = [&](double t) {
        const double v = f(t);
        if (v < best) {
            best = v;
            bestT = t;
        }
    };
    for (double t : candidates) consider(t);
    // Backup for arrangements where the quartic vanishes identically: the best of a few samples,
    // refined within its neighbourhood.
    constexpr int kSamples = 8;
    double bestSample = 0, bestSampleValue = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= kSamples; ++i) {
        const double t = double(i) / kSamples, value = f(t);
        if (value < bestSampleValue) bestSampleValue = value, bestSample = t;
    }
    const double reach = 1.0 / kSamples;
    // The bracket reaches one sample step to either side of the best sample and is cut to [0, 1],
    // so the refined point stays on the segment.
    consider(GoldenMinimum(f, std::max(bestSample - reach, 0.0), std::min(bestSample + reach, 1.0), 60));

    SegmentCircleResult r;
    r.parameter = bestT;
    r.closest[0] = segment.p0 + d * bestT;
    r.closest[1] = NearestCirclePoint(r.closest[0], circle.center, n, radius, nullptr);
    r.distance = std::sqrt(std::max(best, 0.0));
    // If f gives NaN everywhere, no comparison in consider succeeds and best is still infinite;
    // this turns that into NaN.
    if (!std::isfinite(best)) r.distance = std::numeric_limits<double>::quiet_NaN();
    return r;
}

CircleCircleResult DistanceCircleCircle(const Circle3& a, const Circle3& b) {
    const Vec3 n1 = Normalize(a.normal), n2 = Normalize(b.normal);
    Vec3 u, v;
    Perpendiculars(n1, u, v);
    const double r1 = a.radius, r2 = b.radius;
    const Vec3 e = a.center - b.center;
    // u and v are unit and perpendicular, so this traces the first circle. Only its angle is
    // searched, because f already takes the nearest point of the second circle.
    auto pointAt = [&](double theta) { return a.center + (u * std::cos(theta) + v * std::sin(theta)) * r1; };
    auto f = [&](double theta) { return PointCircleSquared(pointAt(theta), b.center, n2, r2); };

    // On the first circle: s(theta) = |P - C2|^2, h = n2.(P - C2), q = s - h^2. Critical angles
    // solve s' sqrt(q) = r2 q'; squared, a trigonometric polynomial of degree 4, whose roots are the
    // unit-circle roots of a degree-8 polynomial in z = e^{i theta}.
    const TrigPoly s = TrigPoly::Harmonic(Dot(e, e) + r1 * r1, 2 * r1 * Dot(e, u), 2 * r1 * Dot(e, v));
    const TrigPoly h = TrigPoly::Harmonic(Dot(n2, e), r1 * Dot(n2, u), r1 * Dot(n2, v));
    const TrigPoly q = Combine(s, 1.0, h * h, -1.0);
    const TrigPoly ds = Derivative(s), dq = Derivative(q);
    // ds * ds and q both have degree 2, as has dq, so F has degree 4 and 9 coefficients.
    // Multiplying by z^4 clears the negative powers and leaves the degree-8 polynomial.
    const TrigPoly F = Combine(ds * ds * q, 1.0, dq * dq, -(r2 * r2));

    std::vector<double> candidates;
    for (const std::complex<double>& z : detail::ComplexRoots(F.c)) {
        const double magnitude = std::abs(z);
        // Rounding moves roots off the unit circle, so magnitudes from about 0.951 to 1.051 are
        // accepted and only the angle is kept.
        if (magnitude > 0 && std::fabs(std::log(magnitude)) < 0.05) candidates.push_back(std::arg(z));
    }

    double bestTheta = 0, best = std::numeric_limits<double>::infinity();
    auto consider = [&](double theta) {
        const double value = f(theta);
        if (value < best) {
            best = value;
            bestTheta = theta;
        }
    };
    for (double theta : candidates) {
        consider(theta);
        // Polishes the angle on the true distance, which makes up for error in the root; 20 passes
        // narrow the 2e-5 bracket to roughly 1e-9.
        consider(GoldenMinimum(f, theta - 1e-5, theta + 1e-5, 20));
    }
    // Backup for arrangements where the polynomial vanishes identically (coaxial circles): the best
    // of a few sample angles, refined within its neighbourhood.
    constexpr int kSamples = 32;
    const double step = 2 * kPi / kSamples;
    double bestSample = 0, bestSampleValue = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kSamples; ++i) {
        const double value = f(i * step);
        if (value < bestSampleValue) bestSampleValue = value, bestSample = i * step;
    }
    // The bracket may run below 0 or past a full turn, which is fine because f is periodic.
    consider(GoldenMinimum(f, bestSample - step, bestSample + step, 60));

    CircleCircleResult r;
    r.closest[0] = pointAt(bestTheta);
    r.closest[1] = NearestCirclePoint(r.closest[0], b.center, n2, r2, nullptr);
    r.distance = std::isfinite(best) ? std::sqrt(std::max(best, 0.0)) : std::numeric_limits<double>::quiet_NaN();
    return r;
}

double DistancePointCylinder(Vec3 point, const Cylinder3& cylinder) {
    const Vec3 axis = cylinder.p1 - cylinder.p0;
    const double length = Length(axis);
    const Vec3 dir = length > 0 ? axis * (1.0 / length) : Vec3{0, 0, 1};
    const Vec3 d = point - cylinder.p0;
    const double t = Dot(d, dir);
    const double rho = Length(d - dir * t);
    // How far the point lies beyond the nearer end plane, 0 when between them. With length 10 and
    // radius 2, a point at t = 13 and rho = 6 has axial 3 and radial 4, hence distance 5.
    const double axial = t < 0 ? -t : (t > length ? t - length : 0.0);
    const double radial = std::max(rho - cylinder.radius, 0.0);
    if (axial == 0) return radial;
    if (radial == 0) return axial;
    return std::sqrt(axial * axial + radial * radial);
}

bool IntersectsSegmentCylinder(const Segment3& segment, const Cylinder3& cylinder) {
    const Vec3 axis = cylinder.p1 - cylinder.p0;
    const double length = Length(axis);
    const Vec3 dir = length > 0 ? axis * (1.0 / length) : Vec3{0, 0, 1};
    const Vec3 d = segment.p1 - segment.p0, e = segment.p0 - cylinder.p0;
    // The range of t still inside the solid. Each constraint below only narrows it, and the
    // segment meets the cylinder if something is left.
    double lo = 0, hi = 1;
    // Between the end planes: 0 <= a0 + a1 t <= length.
    const double a0 = Dot(e, dir), a1 = Dot(d, dir);
    // A segment at right angles to the axis has a constant axial position, so it is tested once
    // instead of dividing by 0.
    if (a1 == 0) {
        if (a0 < 0 || a0 > length) return false;
    } else {
        double t0 = -a0 / a1, t1 = (length - a0) / a1;
        // A segment running against the axis meets the far end plane first, so the two crossings
        // are put in order.
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
    }
    if (!(lo <= hi)) return false;
    // Inside the infinite cylinder: |w0 + t w1|^2 <= r^2.
    const Vec3 w0 = e - dir * a0, w1 = d - dir * a1;
    const double alpha = Dot(w1, w1), beta = 2 * Dot(w0, w1), gamma = Dot(w0, w0) - cylinder.radius * cylinder.radius;
    // No movement across the axis: the distance from it is constant and the sign of gamma decides.
    if (alpha == 0) {
        if (beta == 0) return gamma <= 0;
        const double t = -gamma / beta;
        if (beta > 0)
            hi = std::min(hi, t);
        else
            lo = std::max(lo, t);
        return lo <= hi;
    }
    const double disc = beta * beta - 4 * alpha * gamma;
    // The line never comes within the radius of the axis.
    if (disc < 0) return false;
    const double root = std::sqrt(disc);
    const double t0 = (-beta - root) / (2 * alpha), t1 = (-beta + root) / (2 * alpha);
    // The quadratic is at most 0 between its roots, so this asks whether that interval overlaps
    // what the end planes left.
    return std::max(lo, t0) <= std::min(hi, t1);
}

bool IntersectsPlaneCylinder(const Plane3& plane, const Cylinder3& cylinder) {
    const Vec3 n = Normalize(plane.normal);
    const Vec3 axis = cylinder.p1 - cylinder.p0;
    const double length = Length(axis);
    const Vec3 dir = length > 0 ? axis * (1.0 / length) : Vec3{0, 0, 1};
    const double s0 = Dot(n, cylinder.p0 - plane.origin), s1 = Dot(n, cylinder.p1 - plane.origin);
    const double c = Dot(n, dir);
    // How far an end disc reaches along n on either side of its centre: the radius times the sine
    // of the angle between n and the axis. With radius 5 and c = 0.6 it is 4. The max guards the
    // square root when rounding lifts c * c above 1.
    const double extent = cylinder.radius * std::sqrt(std::max(0.0, 1.0 - c * c));
    // The solid's signed distances from the plane fill one interval, so the plane meets it when 0
    // lies within.
    return std::min(s0, s1) - extent <= 0 && std::max(s0, s1) + extent >= 0;
}

}  // namespace geomkit
