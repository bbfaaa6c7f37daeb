/*
 * Checks the matrix, quaternion, Euler angle and point array functions against hand-worked values,
 * round trips and each other. The cases fix the conventions callers depend on: quaternions are
 * stored x, y, z, w, the translation sits in elements 12 to 14, and the product functions take
 * their output as the middle argument. Degenerate input such as singular matrices, opposite
 * directions and a NaN pivot is covered too. A fixed rigid transform serves several tests as a
 * general matrix.
 */
#include "framework/math.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace LMX {
namespace {

constexpr float kEps = 1e-5f;

// Compares component by component, so q and -q count as different although they are the same
// rotation.
void ExpectQuatNear(const Quat& a, const Quat& b, float eps = kEps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
    EXPECT_NEAR(a.w, b.w, eps);
}

// Rotation and translation without scale, so the inverse is well conditioned and a small tolerance
// is enough.
Mat4 RigidTransform() {
    Mat3 r;
    EulerToMat3(r, {0.3f, -0.7f, 1.1f}, false);
    return Mat4FromRotationTranslation(r, {1.5f, -2.0f, 3.25f});
}

TEST(Math, InverseOfRigidTransformTimesTransformIsIdentity) {
    const Mat4 m = RigidTransform();
    Mat4 inv, product;
    Mat4Inverse(m, inv);
    Mat4Multiply(inv, product, m);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], Mat4Identity()[i], kEps) << i;
}

TEST(Math, InverseOfSingularMatrixGivesNonFiniteValuesWithoutError) {
    Mat4 zero;
    for (float& e : zero.m) e = 0;
    Mat4 inv;
    Mat4Inverse(zero, inv);
    bool anyNonFinite = false;
    // One infinite or NaN element is enough; which elements they are is not fixed.
    for (float e : inv.m) anyNonFinite |= !std::isfinite(e);
    EXPECT_TRUE(anyNonFinite);
}

TEST(Math, MultiplyByIdentityReturnsTheOtherOperand) {
    const Mat4 m = RigidTransform();
    Mat4 a, b;
    Mat4Multiply(Mat4Identity(), a, m);
    Mat4Multiply(m, b, Mat4Identity());
    for (int i = 0; i < 16; ++i) {
        // Exact comparison is possible because multiplying by one and adding zeros does not round.
        EXPECT_EQ(a[i], m[i]);
        EXPECT_EQ(b[i], m[i]);
    }
}

TEST(Math, Mat3InverseAndDeterminant) {
    Mat3 m;
    // A new matrix starts as the identity, so only the changed elements are set. The determinant
    // is 2 * 4 * 0.5 = 4; the single off-diagonal element adds nothing, nor does the translation
    // below.
    m.m[0] = 2; m.m[4] = 4; m.m[8] = 0.5f; m.m[3] = 1;
    Mat3 inv, p;
    Mat3Inverse(m, inv);
    Mat3Multiply(m, p, inv);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], Mat3Identity()[i], kEps);
    EXPECT_NEAR(Mat4Determinant(Mat4FromRotationTranslation(m, {5, 6, 7})), 4.0f, kEps);
}

TEST(Math, QuaternionMatrixConversions) {
    Mat3 m;
    QuatToMat3(m, {0, 0, 0, 1});
    EXPECT_TRUE(IsIdentity(m));
    // An all-zero quaternion is no rotation at all, yet it must give the identity and not NaN.
    QuatToMat3(m, {0, 0, 0, 0});
    EXPECT_TRUE(IsIdentity(m));

    Quat q;
    Mat3ToQuat(q, Mat3Identity());
    ExpectQuatNear(q, {0, 0, 0, 1});

    Mat3 halfTurnZ;
    // The diagonal becomes -1, -1, 1. Its sum is negative, so w cannot be the divisor and the
    // largest element, z, has to be used.
    halfTurnZ.m[0] = -1;
    halfTurnZ.m[4] = -1;
    Mat3ToQuat(q, halfTurnZ);  // the z branch
    ExpectQuatNear(q, {0, 0, 1, 0});

    // Round trip through a general rotation, up to the sign of the quaternion.
    Mat3 r, back;
    EulerToMat3(r, {0.4f, 0.2f, -2.5f}, true);
    Mat3ToQuat(q, r);
    QuatToMat3(back, q);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back[i], r[i], kEps);
    Quat q4;
    // The translation must have no influence on the quaternion.
    Mat4ToQuat(q4, Mat4FromRotationTranslation(r, {9, 9, 9}));
    ExpectQuatNear(q4, q);
}

TEST(Math, HamiltonProductAndRotation) {
    const float s = std::sqrt(0.5f);
    // Both parts are 0.7071, the sine and cosine of half the angle, 45 degrees.
    const Quat aboutZ{0, 0, s, s};  // 90 degrees about z
    Vec3 v;
    QuatRotateVector(v, aboutZ, {1, 0, 0});
    EXPECT_NEAR(v.x, 0, kEps);
    EXPECT_NEAR(v.y, 1, kEps);
    Quat twice;
    // Two quarter turns make a half turn: w becomes cos(90 degrees) = 0 and the angle is pi.
    QuatMultiply(aboutZ, twice, aboutZ);
    ExpectQuatNear(twice, {0, 0, 1, 0});
    EXPECT_NEAR(QuatAngle(twice), float(M_PI), kEps);
    // w slightly above 1 from rounding gives an angle of 0, not NaN.
    EXPECT_EQ(QuatAngle({0, 0, 0, 1.0000001f}), 0.0f);
}

TEST(Math, RotationBetweenTwoDirections) {
    Quat q;
    EXPECT_EQ(QuatFromTwoVectors(q, {0, 0, 1}, {0, 0, 1}), 1.0f);
    ExpectQuatNear(q, {0, 0, 0, 1}, 0);

    // Turning z onto x is 90 degrees about y, hence 0.7071 in both y and w.
    QuatFromTwoVectors(q, {0, 0, 1}, {1, 0, 0});
    ExpectQuatNear(q, {0, 0.7071068f, 0, 0.7071068f});

    // Nearly equal unit vectors: a zero rotation, never NaN.
    const Vec3 a = Normalize({0.3f, 0.4f, 0.866f});
    // The two differ by about one float step in z, so their dot product can round to 1 or just
    // past it, where an arc cosine or square root could give NaN.
    const Vec3 b = Normalize({0.3f, 0.4f, 0.86600006f});
    QuatFromTwoVectors(q, a, b);
    EXPECT_FALSE(std::isnan(q.x) || std::isnan(q.w));
    EXPECT_NEAR(q.w, 1, kEps);

    // Opposite directions: a half-turn about an axis perpendicular to `from`.
    for (Vec3 from : {Vec3{0, 0, 1}, Vec3{1, 0, 0}, Normalize({1, 2, 3})}) {
        // The cross product of opposite vectors is zero and yields no axis, so another
        // perpendicular one is needed. The checks accept whichever is chosen, as they look only at
        // the rotated vector and w.
        QuatFromTwoVectors(q, from, -from);
        Vec3 rotated;
        QuatRotateVector(rotated, q, from);
        EXPECT_NEAR(rotated.x, -from.x, kEps);
        EXPECT_NEAR(rotated.y, -from.y, kEps);
        EXPECT_NEAR(rotated.z, -from.z, kEps);
        EXPECT_NEAR(q.w, 0, kEps);
    }
}

TEST(Math, EulerRoundTripInTheFalseOrder) {
    // The y angle lies within a quarter turn and the others within a half turn; outside these
    // ranges the same matrix could come back as different angles.
    const Vec3 angles{0.5f, -1.2f, 2.9f};
    Mat3 m;
    EulerToMat3(m, angles, false);
    Vec3 back;
    Mat3ToEuler(back, m);
    EXPECT_NEAR(back.x, angles.x, 1e-4f);
    EXPECT_NEAR(back.y, angles.y, 1e-4f);
    EXPECT_NEAR(back.z, angles.z, 1e-4f);

    Mat3 gimbal;  // m[2] exactly 1
    gimbal.m[0] = 0; gimbal.m[2] = 1; gimbal.m[3] = 0; gimbal.m[4] = 1; gimbal.m[6] = -1; gimbal.m[8] = 0;
    // In gimbal lock x and z turn about the same axis and cannot be told apart, so x is set to
    // zero. Here m[2] = 1 means y is minus a quarter turn.
    Mat3ToEuler(back, gimbal);
    EXPECT_EQ(back.x, 0.0f);
    EXPECT_EQ(back.y, -1.5707964f);
}

TEST(Math, RotateAboutPivot) {
    Vec3 pos{2, 0, 0};
    Quat orient{0, 0, 0, 1};
    const float s = std::sqrt(0.5f);
    // Relative to the pivot the point is (1, 0, 0), which turns into (0, 1, 0); adding the pivot
    // back gives (1, 1, 0).
    RotateAboutPivot(pos, orient, {0, 0, s, s}, {1, 0, 0});
    EXPECT_NEAR(pos.x, 1, kEps);
    EXPECT_NEAR(pos.y, 1, kEps);
    ExpectQuatNear(orient, {0, 0, s, s});

    Vec3 p2{2, 0, 0};
    Quat o2{0, 0, 0, 1};
    // A NaN pivot must leave both position and orientation unchanged.
    RotateAboutPivot(p2, o2, {0, 0, s, s}, {NAN, 0, 0});
    EXPECT_EQ(p2, (Vec3{2, 0, 0}));
    EXPECT_EQ(o2, (Quat{0, 0, 0, 1}));
}

TEST(Math, ArrayTransforms) {
    std::vector<Vec3> pts{{2, 4, 6}, {-2, 0, 8}};
    Mat4 halve;
    // With 2 in the last element every transformed point has w = 2, and dividing by it turns (2,
    // 4, 6) into (1, 2, 3).
    halve.m[15] = 2;
    TransformPoints(pts, halve);
    EXPECT_EQ(pts[0], (Vec3{1, 2, 3}));
    EXPECT_EQ(pts[1], (Vec3{-1, 0, 4}));

    // firstIndex at the end changes nothing; firstIndex 1 touches only the rest.
    TranslatePoints(pts, {1, 1, 1}, pts.size());
    EXPECT_EQ(pts[0], (Vec3{1, 2, 3}));
    TranslatePoints(pts, {1, 1, 1}, 1);
    EXPECT_EQ(pts[0], (Vec3{1, 2, 3}));
    EXPECT_EQ(pts[1], (Vec3{0, 1, 5}));
}

TEST(Math, TransformPointsAndNormalsPaths) {
    const std::vector<Vec3> points0{{1, 2, 3}, {-4, 5, 0.5f}, {0, 0, 1}, {7, 7, 7}, {1, 0, 0}};
    const std::vector<Vec3> normals0{Normalize({1, 1, 0}), {0, 0, 1}, {1, 0, 0}, Normalize({1, 2, 3}), {0, 1, 0}};

    {  // identity: nothing changes
        auto p = points0, n = normals0;
        TransformPointsAndNormals(p, n, Mat4Identity());
        // Compares bytes because == would accept -0 in place of 0.
        EXPECT_EQ(0, memcmp(p.data(), points0.data(), p.size() * sizeof(Vec3)));
        EXPECT_EQ(0, memcmp(n.data(), normals0.data(), n.size() * sizeof(Vec3)));
    }
    {  // pure translation: normals bit for bit
        auto p = points0, n = normals0;
        Mat4 t;
        t.m[12] = 1; t.m[13] = -2; t.m[14] = 0.5f;
        TransformPointsAndNormals(p, n, t);
        EXPECT_EQ(p[0], (Vec3{2, 0, 3.5f}));
        EXPECT_EQ(0, memcmp(n.data(), normals0.data(), n.size() * sizeof(Vec3)));
    }
    {  // uniform scale 2: points scaled, normals stay unit length
        auto p = points0, n = normals0;
        Mat4 s;
        // Scaling by 2 would also double the normals if they were not brought back to unit length.
        s.m[0] = s.m[5] = s.m[10] = 2;
        TransformPointsAndNormals(p, n, s);
        EXPECT_EQ(p[1], (Vec3{-8, 10, 1}));
        for (const Vec3& v : n) EXPECT_NEAR(Length(v), 1.0f, kEps);
        EXPECT_NEAR(n[3].x, normals0[3].x, kEps);
    }
    {  // rigid motion: normals rotate with the points
        auto p = points0, n = normals0;
        const Mat4 m = RigidTransform();
        TransformPointsAndNormals(p, n, m);
        const Vec3 expected = Mat4TransformPoint(m, points0[0]);
        EXPECT_NEAR(p[0].x, expected.x, kEps);
        EXPECT_NEAR(p[0].z, expected.z, kEps);
        // Normals are directions, so only the upper left 3x3 part applies to them and the
        // translation does not.
        const Vec3 en = Mat3TransformVector(Mat4UpperLeft(m), normals0[2]);
        EXPECT_NEAR(n[2].y, en.y, kEps);
    }
    {  // no normals at all is fine
        auto p = points0;
        // The normal array may be empty although there are five points; its size must not limit
        // the points.
        std::vector<Vec3> none;
        Mat4 s;
        s.m[0] = 3;
        TransformPointsAndNormals(p, none, s);
        EXPECT_EQ(p[0].x, 3.0f);
    }
}

TEST(Math, LargeArraysMatchElementWiseResults) {
    // Large arrays run in parallel; every element must get the same result as element-wise code.
    std::vector<Vec3> pts(300000);
    for (size_t i = 0; i < pts.size(); ++i) pts[i] = {float(i % 1000), float(i / 1000), float(i % 7)};
    auto expected = pts;
    const Mat4 m = RigidTransform();
    for (auto& v : expected) v = Mat4TransformPoint(m, v);
    TransformPoints(pts, m);
    // A step of 997 samples 301 elements spread over the whole array, so different parts of a
    // parallel run are reached.
    for (size_t i = 0; i < pts.size(); i += 997) {
        // Coordinates go up to 999, where neighbouring floats are about 6e-5 apart, so kEps would
        // be too strict.
        EXPECT_NEAR(pts[i].x, expected[i].x, 1e-3f);
        EXPECT_NEAR(pts[i].y, expected[i].y, 1e-3f);
    }
}

}  // namespace
}  // namespace LMX
