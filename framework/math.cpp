/*
 * Computes with vectors, column-major matrices and quaternions, from single values up to whole
 * vertex arrays. The small functions build on one another: lengths on dot products, vector
 * rotation on quaternion products, and the matrix inverse on cofactors. The multiply and inverse
 * functions finish in a local value before they assign their result. Nothing here reports failure:
 * a singular matrix or non-finite input shows up as infinities or NaN in the result. The array
 * transforms work in place from a first index, and the combined points-and-normals transform picks
 * the cheapest of them that suits its matrix.
 */
#include "framework/math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace LMX {

namespace {
// acos/asin of values that rounding pushed just past +-1 would give NaN.
inline float ClampedAcos(float v) { return std::acos(std::clamp(v, -1.0f, 1.0f)); }
}  // namespace

float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
// The test is false for a zero and for a NaN length, so both give the input back instead of
// dividing by it. A vector so short that its squares underflow to 0 also comes back unscaled.
Vec3 Normalize(Vec3 a) {
    float l = Length(a);
    return l > 0 ? a / l : a;
}
// The 0.9 limit takes n to be of unit length. For n = (1, 0, 0) the Y axis is chosen and the
// result is (0, 0, 1); for n = (0, 0, 1) the X axis is chosen and the result is (0, 1, 0).
Vec3 Perpendicular(Vec3 n) {
    // Crossed with the coordinate axis farther from n's direction.
    return Normalize(Cross(n, std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
}
// Argument order matters for NaN: the comparison fails and std::min returns its first argument, so
// a NaN in a stays and one in b is passed over. Max behaves the same.
Vec3 Min(Vec3 a, Vec3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vec3 Max(Vec3 a, Vec3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

Mat4 Mat4Identity() { return Mat4{}; }
Mat3 Mat3Identity() { return Mat3{}; }
// A negative zero equals zero here, and a NaN element equals nothing, so a matrix holding one is
// never the identity.
bool IsIdentity(const Mat4& m) {
    static const Mat4 id{};
    for (int i = 0; i < 16; ++i)
        if (!(m.m[i] == id.m[i])) return false;
    return true;
}
bool IsIdentity(const Mat3& m) {
    static const Mat3 id{};
    for (int i = 0; i < 9; ++i)
        if (!(m.m[i] == id.m[i])) return false;
    return true;
}
// The strides differ, 4 in the source and 3 in the result; translation and bottom row are dropped.
Mat3 Mat4UpperLeft(const Mat4& m) {
    Mat3 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) r.m[i + 3 * j] = m.m[i + 4 * j];
    return r;
}
Mat4 Mat4FromRotationTranslation(const Mat3& r, Vec3 t) {
    // Starts as the identity, so the bottom row (0, 0, 0, 1) is already in place.
    Mat4 m;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) m.m[i + 4 * j] = r.m[i + 3 * j];
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}
Vec3 Mat4TransformPoint(const Mat4& m, Vec3 p) {
    // The bottom row times the point. It is 1 for an affine matrix; a w of 0 makes the result
    // infinite or NaN.
    float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return {(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / w, (m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / w,
            (m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]) / w};
}
Vec3 Mat3TransformVector(const Mat3& m, Vec3 v) {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}

// With column vectors the product a * b applies b first and then a.
void Mat4Multiply(const Mat4& a, Mat4& out, const Mat4& b) {
    Mat4 r;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[i + 4 * k] * b.m[k + 4 * j];
            r.m[i + 4 * j] = s;
        }
    out = r;
}

namespace {
// Takes the elements row by row and expands along the first row.
template <typename T>
T Det3(T a, T b, T c, T d, T e, T f, T g, T h, T i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}
// Cofactor C(r, c) of a 4x4 matrix (row r, column c), computed in T.
template <typename T>
T Cofactor4(const Mat4& m, int r, int c) {
    T s[9];
    int n = 0;
    // Skips column c and row r. Columns run in the outer loop, which is why the nine remaining
    // elements land in s column by column and Det3 below picks every third one to get a row.
    for (int j = 0; j < 4; ++j) {
        if (j == c) continue;
        for (int i = 0; i < 4; ++i) {
            if (i == r) continue;
            s[n++] = static_cast<T>(m.m[i + 4 * j]);
        }
    }
    // s holds the minor column-major: s[row + 3*col]
    T d = Det3<T>(s[0], s[3], s[6], s[1], s[4], s[7], s[2], s[5], s[8]);
    // The sign alternates like a chessboard: plus where r + c is even, minus where it is odd.
    return ((r + c) & 1) ? -d : d;
}
}  // namespace

float Mat4Determinant(const Mat4& m) {
    float det = 0;
    for (int c = 0; c < 4; ++c) det += m.m[0 + 4 * c] * Cofactor4<float>(m, 0, c);
    return det;
}

// Cofactors are computed in double, because their differences of products lose digits in float,
// while the determinant is the float one. A determinant of 0 makes inv infinite, so callers get
// infinities or NaN and no error.
void Mat4Inverse(const Mat4& m, Mat4& out) {
    Mat4 r;
    float inv = 1.0f / Mat4Determinant(m);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)  // adjugate: transpose of the cofactor matrix
            r.m[i + 4 * j] = static_cast<float>(Cofactor4<double>(m, j, i)) * inv;
    out = r;
}

void Mat3Multiply(const Mat3& a, Mat3& out, const Mat3& b) {
    Mat3 r;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            float s = 0;
            for (int k = 0; k < 3; ++k) s += a.m[i + 3 * k] * b.m[k + 3 * j];
            r.m[i + 3 * j] = s;
        }
    out = r;
}

// Each element is a cofactor, already transposed, over the determinant. There is no test for a
// determinant of 0, which gives infinities or NaN.
void Mat3Inverse(const Mat3& m, Mat3& out) {
    auto e = [&](int i, int j) { return m.m[i + 3 * j]; };
    float det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
    Mat3 r;
    r.m[0 + 3 * 0] = (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) / det;
    r.m[0 + 3 * 1] = (e(0, 2) * e(2, 1) - e(0, 1) * e(2, 2)) / det;
    r.m[0 + 3 * 2] = (e(0, 1) * e(1, 2) - e(0, 2) * e(1, 1)) / det;
    r.m[1 + 3 * 0] = (e(1, 2) * e(2, 0) - e(1, 0) * e(2, 2)) / det;
    r.m[1 + 3 * 1] = (e(0, 0) * e(2, 2) - e(0, 2) * e(2, 0)) / det;
    r.m[1 + 3 * 2] = (e(0, 2) * e(1, 0) - e(0, 0) * e(1, 2)) / det;
    r.m[2 + 3 * 0] = (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0)) / det;
    r.m[2 + 3 * 1] = (e(0, 1) * e(2, 0) - e(0, 0) * e(2, 1)) / det;
    r.m[2 + 3 * 2] = (e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0)) / det;
    out = r;
}

// Hamilton product: as a rotation, the result applies b first and then a, the same order as the
// matrix products.
void QuatMultiply(const Quat& a, Quat& out, const Quat& b) {
    Quat r;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    out = r;
}

// The absolute value folds q and -q together: w = -0.7071 gives 2 * acos(0.7071), a quarter turn,
// not three quarters.
float QuatAngle(const Quat& q) { return 2.0f * ClampedAcos(std::fabs(q.w)); }

// Holds for a unit quaternion only, since the length is not divided out. A quarter turn about Z (z
// = w = 0.7071) gives m[0] = 0 and m[1] = 1, so the X axis goes to Y.
void QuatToMat3(Mat3& out, const Quat& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    out.m[0] = 1 - 2 * (y * y + z * z);
    out.m[1] = 2 * (x * y + w * z);
    out.m[2] = 2 * (x * z - w * y);
    out.m[3] = 2 * (x * y - w * z);
    out.m[4] = 1 - 2 * (x * x + z * z);
    out.m[5] = 2 * (y * z + w * x);
    out.m[6] = 2 * (x * z + w * y);
    out.m[7] = 2 * (y * z - w * x);
    out.m[8] = 1 - 2 * (x * x + y * y);
}

namespace {
// r(i, j) accessor over a column-major array with the given stride.
template <int N>
void QuatFromRotation(Quat& out, const float* m) {
    auto r = [&](int i, int j) { return m[i + N * j]; };
    // For a unit quaternion these sums are 4w²-1, 4x²-1, 4y²-1 and 4z²-1. Picking the largest
    // finds the component of greatest size, which is at least one half, so the division below
    // never meets a tiny number. A half turn about X has the diagonal 1, -1, -1: tx = 3 wins, s =
    // 1 and the result is (1, 0, 0, 0).
    const float tw = r(0, 0) + r(1, 1) + r(2, 2);
    const float tx = r(0, 0) - r(1, 1) - r(2, 2);
    const float ty = r(1, 1) - r(0, 0) - r(2, 2);
    const float tz = r(2, 2) - r(0, 0) - r(1, 1);
    int c = 0;
    float best = tw;
    if (tx > best) { c = 1; best = tx; }
    if (ty > best) { c = 2; best = ty; }
    if (tz > best) { c = 3; best = tz; }
    const float s = 0.5f * std::sqrt(best + 1.0f);
    // With s as the chosen component, k is 1 / (4s). Sums and differences of mirrored elements are
    // four times a product of two components, for example r(2,1) - r(1,2) = 4xw, so multiplying by
    // k leaves the other component.
    const float k = 0.25f / s;
    switch (c) {
        case 0: out = {(r(2, 1) - r(1, 2)) * k, (r(0, 2) - r(2, 0)) * k, (r(1, 0) - r(0, 1)) * k, s}; break;
        case 1: out = {s, (r(0, 1) + r(1, 0)) * k, (r(0, 2) + r(2, 0)) * k, (r(2, 1) - r(1, 2)) * k}; break;
        case 2: out = {(r(0, 1) + r(1, 0)) * k, s, (r(1, 2) + r(2, 1)) * k, (r(0, 2) - r(2, 0)) * k}; break;
        default: out = {(r(0, 2) + r(2, 0)) * k, (r(1, 2) + r(2, 1)) * k, s, (r(1, 0) - r(0, 1)) * k}; break;
    }
}
}  // namespace

// Scale is not removed first: a scaled matrix gives a quaternion that is not of unit length.
void Mat3ToQuat(Quat& out, const Mat3& m) { QuatFromRotation<3>(out, m.m); }
void Mat4ToQuat(Quat& out, const Mat4& m) { QuatFromRotation<4>(out, m.m); }

// Computes q * v * conj(q) with v as a quaternion of w = 0. The conjugate is the inverse only at
// unit length; a q of length 2 would also stretch v by 4.
void QuatRotateVector(Vec3& out, const Quat& q, Vec3 v) {
    Quat p{v.x, v.y, v.z, 0}, t, r;
    Quat conj{-q.x, -q.y, -q.z, q.w};
    QuatMultiply(q, t, p);
    QuatMultiply(t, r, conj);
    out.x = r.x;
    out.y = r.y;
    out.z = r.z;
}

// The same formulas as QuatToMat3 with rows and columns swapped in storage. The components are
// widened before they are multiplied, so the products are not rounded to float.
void QuatToRowMajor(const Quat& q, double r[9]) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::copy_n(m, 9, r);
}

Vec3 FloatExactPart(const double p[3]) {
    // Through memory: GCC 12's vectoriser drops a double-float-double round trip of adjacent
    // values, leaving the unrounded value.
    volatile float rounded[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    return {rounded[0], rounded[1], rounded[2]};
}

// For p[0] = 16777217.25 the nearest float is 16777218, so kept.x is that and rest[0] is -0.75:
// the rest can be negative. An infinite coordinate leaves NaN as its rest.
void SplitFarTranslation(const double p[3], Vec3& kept, double rest[3]) {
    kept = FloatExactPart(p);
    rest[0] = p[0] - kept.x;
    rest[1] = p[1] - kept.y;
    rest[2] = p[2] - kept.z;
}

// Expects unit vectors and returns the w of the result, the cosine of half the angle. From X to Y
// the axis is (0, 0, 1) and the half angle pi/4, giving (0, 0, 0.7071, 0.7071) and 0.7071.
float QuatFromTwoVectors(Quat& out, Vec3 from, Vec3 to) {
    if (from.x == to.x && from.y == to.y && from.z == to.z) {
        out = {0, 0, 0, 1};
        return 1.0f;
    }
    Vec3 axis = Cross(from, to);
    float len = Length(axis);
    const float half = ClampedAcos(Dot(from, to)) * 0.5f;
    // Written as a negation so that a NaN length is caught here too, before anything is divided by
    // it.
    if (!(len > 1e-12f)) {
        // Parallel or opposite directions: no unique axis. For opposite ones, turn half a turn
        // about an axis perpendicular to `from`.
        if (Dot(from, to) > 0) {
            out = {0, 0, 0, 1};
            return 1.0f;
        }
        axis = Perpendicular(from);
        if (!(Length(axis) > 0)) {  // zero or non-finite input
            out = {0, 0, 0, 1};
            return 1.0f;
        }
        // Half of a half turn is 90 degrees: its sine 1 leaves the unit axis as it is and its
        // cosine 0 becomes w.
        out = {axis.x, axis.y, axis.z, 0.0f};
        return 0.0f;
    }
    const float s = std::sin(half);
    out = {axis.x / len * s, axis.y / len * s, axis.z / len * s, std::cos(half)};
    return out.w;
}

void RotateAboutPivot(Vec3& position, Quat& orientation, const Quat& rotation, Vec3 pivot) {
    // A NaN in pivot.x stands for no pivot: neither position nor orientation changes. Only x is
    // tested.
    if (std::isnan(pivot.x)) return;
    Quat o;
    // The rotation stands on the left, so it acts after the present orientation, about the outer
    // axes. With pivot (1, 0, 0) and a quarter turn about Z, position (2, 0, 0) moves to (1, 1,
    // 0).
    QuatMultiply(rotation, o, orientation);
    orientation = o;
    Vec3 r;
    QuatRotateVector(r, rotation, position - pivot);
    position = pivot + r;
}

void EulerToMat3(Mat3& out, Vec3 a, bool xyzOrder) {
    const float cx = std::cos(a.x), sx = std::sin(a.x);
    const float cy = std::cos(a.y), sy = std::sin(a.y);
    const float cz = std::cos(a.z), sz = std::sin(a.z);
    // Each starts as the identity, so only the four elements of its own turn are set.
    Mat3 rx, ry, rz, t;
    rx.m[4] = cx; rx.m[5] = sx; rx.m[7] = -sx; rx.m[8] = cx;
    ry.m[0] = cy; ry.m[2] = -sy; ry.m[6] = sy; ry.m[8] = cy;
    rz.m[0] = cz; rz.m[1] = sz; rz.m[3] = -sz; rz.m[4] = cz;
    // True gives Rx * Ry * Rz, which turns a vector about Z first; false gives Rz * Ry * Rx, which
    // turns it about X first.
    if (xyzOrder) {
        Mat3Multiply(rx, t, ry);
        Mat3Multiply(t, out, rz);
    } else {
        Mat3Multiply(rz, t, ry);
        Mat3Multiply(t, out, rx);
    }
}

void Mat3ToEuler(Vec3& out, const Mat3& m) {
    constexpr float kHalfPi = 1.5707964f;
    if (m.m[2] == 1.0f) {
        out = {0.0f, -kHalfPi, std::atan2(-m.m[3], -m.m[4])};
    } else if (m.m[2] == -1.0f) {
        out = {0.0f, kHalfPi, std::atan2(m.m[3], m.m[4])};
    } else {
        // Undoes EulerToMat3 with xyzOrder false: m[2] is -sin y, and the other four elements are
        // the sines and cosines of x and z times cos y. Since y comes out between -pi/2 and pi/2,
        // cos y is not negative and atan2 cancels it.
        out = {std::atan2(m.m[5], m.m[8]), -std::asin(std::clamp(m.m[2], -1.0f, 1.0f)), std::atan2(m.m[1], m.m[0])};
        if (std::isnan(m.m[2])) out.y = std::numeric_limits<float>::quiet_NaN();
    }
}

// The array transforms run over millions of vertices: matrix elements are read once into locals,
// the loop body is branch-free so the compiler vectorises it, and large arrays are split over threads.
namespace {
// Counted from firstIndex, and the count must exceed 65536: for short runs, starting threads can
// cost more than the loop.
constexpr size_t kParallelThreshold = 1 << 16;
}

void TransformVectors(std::vector<Vec3>& array, const Mat3& m3, size_t firstIndex) {
    const size_t n = array.size();
    // Also keeps n - firstIndex in the condition below from wrapping round, as both are unsigned.
    if (firstIndex >= n) return;
    const float a0 = m3[0], a1 = m3[1], a2 = m3[2], a3 = m3[3], a4 = m3[4], a5 = m3[5], a6 = m3[6], a7 = m3[7],
                a8 = m3[8];
    Vec3* v = array.data();
#pragma omp parallel for simd if (n - firstIndex > kParallelThreshold) schedule(static)
    for (size_t i = firstIndex; i < n; ++i) {
        // All three are read before any is written, because each new coordinate needs the old x, y
        // and z.
        const float x = v[i].x, y = v[i].y, z = v[i].z;
        v[i].x = a0 * x + a3 * y + a6 * z;
        v[i].y = a1 * x + a4 * y + a7 * z;
        v[i].z = a2 * x + a5 * y + a8 * z;
    }
}

void TransformPoints(std::vector<Vec3>& array, const Mat4& m, size_t firstIndex) {
    const size_t n = array.size();
    if (firstIndex >= n) return;
    const float a0 = m[0], a1 = m[1], a2 = m[2], a3 = m[3], a4 = m[4], a5 = m[5], a6 = m[6], a7 = m[7], a8 = m[8],
                a9 = m[9], a10 = m[10], a11 = m[11], a12 = m[12], a13 = m[13], a14 = m[14], a15 = m[15];
    Vec3* v = array.data();
#pragma omp parallel for simd if (n - firstIndex > kParallelThreshold) schedule(static)
    for (size_t i = firstIndex; i < n; ++i) {
        const float x = v[i].x, y = v[i].y, z = v[i].z;
        // Every point is divided by its own w, as in Mat4TransformPoint, even when the matrix is
        // affine.
        const float w = a3 * x + a7 * y + a11 * z + a15;
        v[i].x = (a0 * x + a4 * y + a8 * z + a12) / w;
        v[i].y = (a1 * x + a5 * y + a9 * z + a13) / w;
        v[i].z = (a2 * x + a6 * y + a10 * z + a14) / w;
    }
}

void TranslatePoints(std::vector<Vec3>& array, Vec3 o, size_t firstIndex) {
    const size_t n = array.size();
    if (firstIndex >= n) return;
    Vec3* v = array.data();
    const float ox = o.x, oy = o.y, oz = o.z;
#pragma omp parallel for simd if (n - firstIndex > kParallelThreshold) schedule(static)
    for (size_t i = firstIndex; i < n; ++i) {
        v[i].x += ox;
        v[i].y += oy;
        v[i].z += oz;
    }
}

namespace {
// Divides without the test that Normalize has, which keeps the loop free of branches; a zero
// vector becomes NaN.
void NormalizeFrom(std::vector<Vec3>& array, size_t firstIndex) {
    const size_t n = array.size();
    if (firstIndex >= n) return;
    Vec3* v = array.data();
#pragma omp parallel for simd if (n - firstIndex > kParallelThreshold) schedule(static)
    for (size_t i = firstIndex; i < n; ++i) {
        const float l = std::sqrt(v[i].x * v[i].x + v[i].y * v[i].y + v[i].z * v[i].z);
        v[i].x /= l;
        v[i].y /= l;
        v[i].z /= l;
    }
}
}  // namespace

void TransformPointsAndNormals(std::vector<Vec3>& points, std::vector<Vec3>& normals, const Mat4& m4,
                               size_t firstIndex) {
    const Mat3 r = Mat4UpperLeft(m4);
    const Vec3 t{m4[12], m4[13], m4[14]};
    // "Non-zero" includes NaN.
    const bool hasTranslation = !(t.x == 0 && t.y == 0 && t.z == 0);
    // With no rotation or scale the normals stay untouched, and at most the points are shifted.
    if (IsIdentity(r)) {
        if (hasTranslation) TranslatePoints(points, t, firstIndex);
        return;
    }
    auto col = [&](int j) { return Vec3{r[3 * j], r[3 * j + 1], r[3 * j + 2]}; };
    constexpr float tol = 1e-5f;
    // The comparisons are negated so that a NaN column counts as not orthonormal.
    bool orthonormal = true;
    for (int j = 0; j < 3; ++j)
        if (!(std::fabs(Length(col(j)) - 1.0f) <= tol)) orthonormal = false;
    if (!(std::fabs(Dot(col(0), col(1))) <= tol && std::fabs(Dot(col(0), col(2))) <= tol &&
          std::fabs(Dot(col(1), col(2))) <= tol))
        orthonormal = false;
    if (orthonormal) {
        // For an orthonormal matrix the inverse transpose is the matrix itself, so the inverse and
        // the renormalising are saved.
        TransformVectors(normals, r, firstIndex);
    } else {
        // Normals need the inverse transpose to stay square to a stretched surface. Stretching x
        // by 2 turns the normal (1, 1, 0) into (0.5, 1, 0), while the surface direction (1, -1, 0)
        // becomes (2, -1, 0): their dot product is still 0. The length changes, hence
        // NormalizeFrom.
        Mat3 inv, invT;
        Mat3Inverse(r, inv);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) invT.m[i + 3 * j] = inv.m[j + 3 * i];
        TransformVectors(normals, invT, firstIndex);
        NormalizeFrom(normals, firstIndex);
    }
    // Only TransformPoints reads the bottom row of m4, so the choice of path assumes that row is
    // (0, 0, 0, 1).
    if (hasTranslation)
        TransformPoints(points, m4, firstIndex);
    else
        TransformVectors(points, r, firstIndex);
}

}  // namespace LMX
