// Global registration: poses found without a guess, voxel sizes, the choice of the best candidate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>


#include "align_test_data.h"
#include "analysis/global_registration.h"
#include "framework/spatial.h"
#include "support/temp_dir.h"

using namespace LMX;

namespace {

class GlobalRegistrationTest : public kelvane::test::TempDirTest {
protected:
    void SetUp() override { TempDirTest::SetUp(); }
};

// The points moved by m.
std::vector<Vec3> Moved(const std::vector<Vec3>& points, const Mat4& m) {
    std::vector<Vec3> out;
    for (Vec3 p : points) out.push_back(Mat4TransformPoint(m, p));
    return out;
}
std::vector<Vec3> Turned(const std::vector<Vec3>& normals, const Mat4& m) {
    std::vector<Vec3> out;
    const Mat3 r = Mat4UpperLeft(m);
    for (Vec3 n : normals) out.push_back(Mat3TransformVector(r, n));
    return out;
}

}  // namespace

TEST_F(GlobalRegistrationTest, FindsPosesFarBeyondIcpsReach) {
    const float size = 0.2f;
    const LMXMeshExt fixed = test::BracketScan(size, 0.004f);
    const LMXMeshExt scan = test::BracketScan(size, 0.004f, 0.0003f, 0.5f, 5);
    struct Case {
        float degrees;
        Vec3 axis, offset;
    } cases[] = {{180, {0, 0, 1}, {0.05f, 0.0f, 0.0f}}, {120, {1, 1, 1}, {-0.1f, 0.2f, 0.03f}},
                 {75, {1, 0, 0}, {0.0f, 0.0f, 0.3f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        // The scan lies at `away`; the registration must find away^-1.
        const Mat4 away = test::RigidMotion(c.degrees, c.axis, c.offset);
        RegistrationCandidate best;
        const float voxel = 0.01f;
        ASSERT_TRUE(GlobalRegistration(best, Moved(scan.vertices, away), Turned(scan.normals, away), fixed.vertices,
                                       fixed.normals, voxel));
        EXPECT_EQ(best.voxelSize, voxel);
        EXPECT_LE(best.stats.rms, 2 * voxel);
        EXPECT_GE(best.stats.fraction, 0.25f);
        Mat4 placed;
        Mat4Multiply(best.transform, placed, away);
        // Rough, as a start for ICP: within a voxel or two at the corners.
        EXPECT_LT(test::CornerError(placed, Mat4Identity(), size), 2.5f * voxel);
    }
}

// A bracket scan (noise, a shifted grid) turned 90 to 180 degrees, some with part of it missing:
// each call either finds the pose or refuses it; a wrong pose never passes. The voxel size is
// chosen by the call, in metres and in millimetres alike.
class GlobalRegistrationUnits : public GlobalRegistrationTest, public ::testing::WithParamInterface<float> {};

TEST_P(GlobalRegistrationUnits, TurnedScansAreFoundOrRefusedNeverWrong) {
    const float unit = GetParam(), size = 200 * unit;
    LMXMeshExt body = test::BracketScan(size, 4 * unit);
    const Mat4 shift = Mat4FromRotationTranslation(Mat3Identity(), {0.3f * size, 0.0f, 0.0f});
    for (Vec3& p : body.vertices) p = Mat4TransformPoint(shift, p);  // the body away from its origin
    struct Case {
        float degrees;
        Vec3 axis, offset;  // offset in sizes
        float noise;        // in units
        float keepBelowX;   // the scan keeps its points with x below this (in sizes)
        bool mustFind;
    } cases[] = {
        {90, {0, 0, 1}, {1, 0, 0}, 0.2f, 1, true},
        {180, {1, 0, 0}, {-2, 1, 0.5f}, 0.2f, 1, true},
        {135, {1, 1, 1}, {0.2f, 3, -1}, 0.3f, 1, true},
        {160, {1, -2, 0.5f}, {0, 0, 5}, 0.6f, 1, true},
        {120, {0, 1, 0}, {-1, -1, -1}, 0.3f, 0.2f, true},  // a scan of 70 % of the part
        {175, {2, 1, -1}, {1, 1, 0}, 0.3f, -0.2f, false},  // about half of it
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << i++);
        LMXMeshExt scan = test::BracketScan(size, 3.5f * unit, c.noise * unit, 0.5f, 20 + i);
        LMXMeshExt part;
        for (size_t k = 0; k < scan.vertices.size(); ++k)
            if (scan.vertices[k].x < c.keepBelowX * size) {
                part.vertices.push_back(Mat4TransformPoint(shift, scan.vertices[k]));
                part.normals.push_back(scan.normals[k]);
            }
        const Mat4 away = test::RigidMotion(c.degrees, c.axis, c.offset * size);
        TransformPointsAndNormals(part.vertices, part.normals, away);
        RegistrationCandidate best;
        const bool success = GlobalRegistration(best, part.vertices, part.normals, body.vertices, body.normals,
                                                std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(success, best.success);
        // The error at the corners of a box around the body: a found pose is rough but within ICP's
        // reach, a wrong one is turned (an error of most of the size).
        Mat4 placed, atBody;
        Mat4Multiply(best.transform, placed, away);
        Mat4Multiply(placed, atBody, shift);
        if (c.mustFind) {
            EXPECT_TRUE(success);
        }
        if (success) {
            // ICP's coarse pass pairs points up to ten cells of 0.03 of the size apart.
            EXPECT_LT(test::CornerError(atBody, shift, size), 0.15f * size);
            EXPECT_GE(best.fit.overlap, 0.85f);
            EXPECT_EQ(best.fit.measured, part.vertices.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MetresAndMillimetres, GlobalRegistrationUnits, ::testing::Values(0.001f, 1.0f));

TEST_F(GlobalRegistrationTest, IdenticalSetsStopAtTheFirstAttempt) {
    const LMXMeshExt box = test::BracketScan(0.2f, 0.005f);
    RegistrationCandidate best;
    ASSERT_TRUE(GlobalRegistration(best, box.vertices, box.normals, box.vertices, box.normals, 0.01f));
    EXPECT_EQ(best.attempts, 1u);
    EXPECT_EQ(best.stats.rms, 0.0f);
    EXPECT_LT(test::CornerError(best.transform, Mat4Identity(), 0.2f), 1e-4f);
}

TEST_F(GlobalRegistrationTest, VoxelSizeZeroSearchedOrGiven) {
    const LMXMeshExt scan = test::BoxScan(0.2f, 0.015f);  // fewer than 700 points
    ASSERT_LE(scan.vertices.size(), kVoxelSearchTarget);
    const float spacing = ComputeAveragePointSpacing(scan, {0, 0, 0}, {0, 0, 0}, 400);
    const LMXMeshExt dense = test::BoxScan(0.2f, 0.002f);
    RegistrationCandidate best;
    // Zero: nothing down-sampled; the moving points' spacing scores the candidates.
    GlobalRegistration(best, scan.vertices, scan.normals, dense.vertices, dense.normals, 0.0f);
    EXPECT_FLOAT_EQ(best.voxelSize, spacing);
    // Negative: searched on the smaller set, which at most 700 points keep unchanged.
    GlobalRegistration(best, scan.vertices, scan.normals, dense.vertices, dense.normals, -1.0f);
    EXPECT_FLOAT_EQ(best.voxelSize, spacing);
    // A larger smaller set is searched down to about 700 points: the size grows past its spacing.
    GlobalRegistration(best, dense.vertices, dense.normals, dense.vertices, dense.normals, -1.0f);
    EXPECT_GT(best.voxelSize, 2 * ComputeAveragePointSpacing(dense, {0, 0, 0}, {0, 0, 0}, 400));
    // NaN: a share of the moving points' diagonal, but never below their spacing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    GlobalRegistration(best, dense.vertices, dense.normals, scan.vertices, scan.normals, nan);
    EXPECT_FLOAT_EQ(best.voxelSize, dense.GetDiagonal() / kVoxelDiagonalDivisor);
    GlobalRegistration(best, scan.vertices, scan.normals, dense.vertices, dense.normals, nan);
    EXPECT_FLOAT_EQ(best.voxelSize, spacing);
}

// Poses that lay only part of the moving points on the body are refused, however well that part
// fits: a scan of another part, and a scan that holds the body and, mostly, a fixture beside it.
TEST_F(GlobalRegistrationTest, ScansMostlyOffTheBodyAreRefused) {
    const float size = 0.2f;
    const LMXMeshExt body = test::BracketScan(size, 0.004f);
    const LMXMeshExt other = test::BoxScan(size, 0.0035f, 0.0002f, 0.5f, 4);
    LMXMeshExt withFixture = test::BracketScan(size, 0.0035f, 0.0002f, 0.5f, 5);  // filled below
    const LMXMeshExt fixture = test::BoxScan(2 * size, 0.0035f, 0.0002f, 0.5f, 6);
    for (size_t i = 0; i < fixture.vertices.size(); ++i) {
        withFixture.vertices.push_back(fixture.vertices[i] + Vec3{0, 0, -0.6f * size});
        withFixture.normals.push_back(fixture.normals[i]);
    }
    // The bracket with a tenth more points far beside it: nine tenths fit, but the RMS of the whole
    // set is far above the limit.
    LMXMeshExt withStrays = test::BracketScan(size, 0.0035f, 0.0002f, 0.5f, 7);
    const size_t own = withStrays.vertices.size();
    for (size_t i = 0; i < own / 10; ++i) {
        withStrays.vertices.push_back(withStrays.vertices[i * 10] + Vec3{3 * size, 0, 0});
        withStrays.normals.push_back(withStrays.normals[i * 10]);
    }
    const Mat4 away = test::RigidMotion(150, {1, 2, 0}, {0.1f, 0.0f, 0.05f});
    struct Case {
        const char* what;
        const LMXMeshExt* scan;
    } cases[] = {{"another part", &other}, {"with a fixture", &withFixture}, {"with strays", &withStrays}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Vec3> points = Moved(c.scan->vertices, away), normals = Turned(c.scan->normals, away);
        RegistrationCandidate best;
        std::vector<RegistrationCandidate> ranked;
        EXPECT_FALSE(GlobalRegistration(best, points, normals, body.vertices, body.normals,
                                        std::numeric_limits<float>::quiet_NaN(), {}, &ranked));
        EXPECT_EQ(best.fit.measured, points.size());
        if (c.scan != &withStrays) {
            EXPECT_LT(best.fit.overlap, 0.85f);
            continue;
        }
        // The strays aside, the bracket is found: the best proposed pose lays nine tenths within
        // the limit, and the whole set's RMS refuses it.
        ASSERT_FALSE(ranked.empty());
        EXPECT_GE(ranked[0].fit.overlap, 0.85f);
        EXPECT_GT(ranked[0].fit.rmsAll, 2 * best.voxelSize);
    }
}

// The caller's judge decides: it sees every candidate pose, and its fit is the one reported. The
// RMS that decides is that of every point, however far: points within the limit alone cannot fail.
TEST_F(GlobalRegistrationTest, TheCallersJudgeDecidesSuccess) {
    const LMXMeshExt box = test::BracketScan(0.2f, 0.005f);
    struct Case {
        float overlap, rmsAll;
        bool whole, success;
    } cases[] = {{1.0f, 0.0f, true, true},
                 {0.84f, 0.0f, true, false},
                 {1.0f, 0.05f, true, false},
                 {0.9f, 0.05f, true, false},   // a tenth of the points far off
                 {1.0f, 0.0f, false, false}};  // not every point measured
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.overlap << " " << c.rmsAll << " " << c.whole);
        int calls = 0;
        const RegistrationJudge judge = [&](const Mat4&) {
            ++calls;
            SurfaceFit fit;
            fit.measured = 100;
            fit.inliers = static_cast<uint64_t>(100 * c.overlap);
            fit.overlap = c.overlap;
            fit.rms = 0.0f;
            fit.whole = c.whole;
            fit.rmsAll = c.whole ? c.rmsAll : std::nanf("");
            return fit;
        };
        RegistrationCandidate best;
        EXPECT_EQ(GlobalRegistration(best, box.vertices, box.normals, box.vertices, box.normals, 0.01f, judge),
                  c.success);
        EXPECT_GE(calls, 2);  // the identity and at least one RANSAC pose
        EXPECT_EQ(best.fit.overlap, c.overlap);
    }
}

TEST_F(GlobalRegistrationTest, UnusableInputFailsWithTheIdentity) {
    const LMXMeshExt box = test::BoxScan(0.2f, 0.01f);
    std::vector<Vec3> fewer(box.normals.begin(), box.normals.end() - 1);
    struct Case {
        const char* what;
        std::vector<Vec3> mp, mn, fp, fn;
    } cases[] = {{"empty moving", {}, {}, box.vertices, box.normals},
                 {"empty fixed", box.vertices, box.normals, {}, {}},
                 {"normals short", box.vertices, fewer, box.vertices, box.normals}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistrationCandidate best;
        best.success = true;
        EXPECT_FALSE(GlobalRegistration(best, c.mp, c.mn, c.fp, c.fn, 0.01f));
        EXPECT_FALSE(best.success);
        EXPECT_TRUE(IsIdentity(best.transform));
    }
}

TEST(GlobalRegistrationChoice, ACandidateMustBeBetterOnBothMeasures) {
    auto candidate = [](float rms, float meanAbs, float fraction) {
        RegistrationCandidate c;
        c.stats.rms = rms;
        c.stats.meanAbs = meanAbs;
        c.stats.fraction = fraction;
        return c;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        RegistrationCandidate best, candidate;
        bool replaces;
    } cases[] = {
        {"better on both", candidate(2, 2, 1), candidate(1, 1, 0.5f), true},
        {"lower RMS, higher mean", candidate(2, 1, 1), candidate(1, 1.5f, 1), false},
        {"better but too little overlap", candidate(2, 2, 1), candidate(1, 1, 0.2f), false},
        {"best not measured", candidate(nan, nan, 0), candidate(5, 5, 0.1f), true},
        {"candidate not measured", candidate(2, 2, 1), candidate(nan, nan, 0), false},
        {"equal", candidate(1, 1, 1), candidate(1, 1, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsWorseThan(c.best, c.candidate), c.replaces);
    }
}
