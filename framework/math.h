// Small linear algebra of the framework: plain float values and free functions.
// Matrices are column-major (row i, column j at index i + n*j); vectors are columns (M * v).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace LMX {

struct Vec2 { float x = 0, y = 0; };
struct Vec3 { float x = 0, y = 0, z = 0; };
struct Vec4 { float x = 0, y = 0, z = 0, w = 0; };
struct Quat { float x = 0, y = 0, z = 0, w = 1; };
struct Mat3 { float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; float& operator[](int i) { return m[i]; } float operator[](int i) const { return m[i]; } };
struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
};

static_assert(sizeof(Vec3) == 12 && sizeof(Vec4) == 16 && sizeof(Mat4) == 64, "packed math values");

// Component-wise helpers used across the framework.
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
inline Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vec3& operator+=(Vec3& a, Vec3 b) { a = a + b; return a; }
inline Vec3& operator-=(Vec3& a, Vec3 b) { a = a - b; return a; }
inline bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator==(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(Vec4 a, Vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
inline bool operator==(Quat a, Quat b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
// Any coordinate NaN (NaN never equals itself).
inline bool HasNaN(Vec3 v) { return v.x != v.x || v.y != v.y || v.z != v.z; }
// Every coordinate a finite number (neither infinite nor NaN): the one test of the framework.
inline bool IsFinite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool IsFinite(const double p[3]) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }
inline bool IsFinite(const Mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}
inline bool IsFinite(Quat q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }
float Dot(Vec3 a, Vec3 b);
// Whether a file's normal tells anything: finite and not zero (a tool that has none writes 0 0 0).
// Only its line does: its sign is as the tool left it (inward, toward one scanner, at random).
inline bool UsableNormal(Vec3 n) { return IsFinite(n) && Dot(n, n) > 0 && std::isfinite(Dot(n, n)); }
Vec3 Cross(Vec3 a, Vec3 b);
float Length(Vec3 a);
Vec3 Normalize(Vec3 a);  // zero vector stays zero
Vec3 Perpendicular(Vec3 n);  // a unit vector square to n (a zero or non-finite n gives it back)
Vec3 Min(Vec3 a, Vec3 b);
Vec3 Max(Vec3 a, Vec3 b);

Mat4 Mat4Identity();
Mat3 Mat3Identity();
bool IsIdentity(const Mat4& m);  // exact comparison
bool IsIdentity(const Mat3& m);
Mat3 Mat4UpperLeft(const Mat4& m);
// Rigid transform with rotation r and translation t.
Mat4 Mat4FromRotationTranslation(const Mat3& r, Vec3 t);
Vec3 Mat4TransformPoint(const Mat4& m, Vec3 p);   // with division by w
Vec3 Mat3TransformVector(const Mat3& m, Vec3 v);

// Matrix operations: out must be a separate value from the first operand.
void Mat4Multiply(const Mat4& a, Mat4& out, const Mat4& b);
float Mat4Determinant(const Mat4& m);
void Mat4Inverse(const Mat4& m, Mat4& out);
void Mat3Multiply(const Mat3& a, Mat3& out, const Mat3& b);
void Mat3Inverse(const Mat3& m, Mat3& out);

// Quaternions (not normalised by any of these operations).
void QuatMultiply(const Quat& a, Quat& out, const Quat& b);
// The angle of the rotation, its smallest (0 to pi, radians): q and -q are one rotation.
float QuatAngle(const Quat& q);
void QuatToMat3(Mat3& out, const Quat& q);
void Mat3ToQuat(Quat& out, const Mat3& m);
void Mat4ToQuat(Quat& out, const Mat4& m);
void QuatRotateVector(Vec3& out, const Quat& q, Vec3 v);
float QuatFromTwoVectors(Quat& out, Vec3 from, Vec3 to);
void RotateAboutPivot(Vec3& position, Quat& orientation, const Quat& rotation, Vec3 pivot);
// The rotation of a unit quaternion as a row-major 3x3 matrix in double precision.
void QuatToRowMajor(const Quat& q, double r[9]);

// Far from the origin: the part of a position computed in double that single precision holds
// exactly (each axis rounded to float). An entity keeps it as its translation; p minus it is what
// the entity's vertices carry.
Vec3 FloatExactPart(const double p[3]);
// Splits a translation computed in double into its float-exact part (kept) and the rest (p minus
// kept, in double): the split of a mesh's unit change (LMXMeshExt::ScaleAboutOrigin: the import's
// File Units, a project file exported in the document's unit), of Export Mesh's baked placement
// and of an export whose writer adds the translation back in double (SaveMeshFile). Where the
// points are kept (the offset that is split) is chosen by one rule (ChooseOffsetOfPoints: the
// readers of far files, and ChooseVertexOffset for a mesh's own vertices), from the same
// FloatExactPart.
void SplitFarTranslation(const double p[3], Vec3& kept, double rest[3]);

// Euler angles in radians.
void EulerToMat3(Mat3& out, Vec3 angles, bool xyzOrder);
void Mat3ToEuler(Vec3& out, const Mat3& m);

// In-place transforms of Vec3 arrays from firstIndex to the end.
void TransformVectors(std::vector<Vec3>& array, const Mat3& m3, size_t firstIndex = 0);
void TransformPoints(std::vector<Vec3>& array, const Mat4& m4, size_t firstIndex = 0);
void TranslatePoints(std::vector<Vec3>& array, Vec3 offset, size_t firstIndex = 0);
void TransformPointsAndNormals(std::vector<Vec3>& points, std::vector<Vec3>& normals, const Mat4& m4,
                               size_t firstIndex = 0);

}  // namespace LMX
