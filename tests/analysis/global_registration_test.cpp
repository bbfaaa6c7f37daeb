// Global registration: poses found without a guess, voxel sizes, the choice of the best candidate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <omp.h>

#include "align_test_data.h"
#include "analysis/global_registration.h"
#include "framework/spatial.h"
#include "support/temp_dir.h"

using namespace LMX;

namespace {

class GlobalRegistrationTest : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The matching draws its samples on every thread from one generator: one thread repeats.
        omp_set_num_threads(1);
        SeedGlobalRegistration(7);
    }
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
    // NaN or negative: searched on the smaller set, which at most 700 points keep unchanged.
    for (float v : {std::numeric_limits<float>::quiet_NaN(), -1.0f}) {
        GlobalRegistration(best, scan.vertices, scan.normals, dense.vertices, dense.normals, v);
        EXPECT_FLOAT_EQ(best.voxelSize, spacing);
    }
    // A larger smaller set is searched down to about 700 points: the size grows past its spacing.
    GlobalRegistration(best, dense.vertices, dense.normals, dense.vertices, dense.normals, -1.0f);
    EXPECT_GT(best.voxelSize, 2 * ComputeAveragePointSpacing(dense, {0, 0, 0}, {0, 0, 0}, 400));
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
