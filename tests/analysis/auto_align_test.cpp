// The alignment run: cycles, passes, acceptance and order over a scripted back-end, and real scans
// brought back onto a body with the points back-end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include <string>
#include <string_view>

#include "align_test_data.h"
#include "analysis/auto_align.h"
#include "analysis/global_registration.h"
#include "framework/hooks.h"
#include "framework/mesh_parallel.h"
#include "support/temp_dir.h"

using namespace LMX;

namespace {

// ---- a scripted back-end: ICP moves each mesh as listed for its name, in turn ----

// One ICP answer: the residual it reports and how far it moves the mesh up (z).
struct Outcome {
    float residual;
    float lift;
};
// Lifts that keep a unit-sized scan on the body it was made from, and that put it off.
constexpr float kOnBody = 1e-4f, kOffBody = 1.0f;
constexpr Outcome kFits{1e-3f, kOnBody}, kMisses{1e-3f, kOffBody};

struct Script {
    std::map<std::string, std::vector<Outcome>> outcomes;  // per mesh name; then kMisses
    std::map<std::string, size_t> calls;
    std::vector<float> thresholds;  // of every ICP call, in order
};
Script& TheScript() {
    static Script script;
    return script;
}

class FakeMesh final : public AlignMeshABI {
public:
    Mat4 GetMatrix() const override { return matrix; }
    void SetMatrix(const Mat4& m) override { matrix = m; }
    void Release() override { name.clear(); }
    const std::vector<Vec3>& Vertices() const override { return none; }
    const std::vector<Vec3>& Normals() const override { return none; }
    size_t VertexCount() const override { return name.empty() ? 0 : 100; }
    size_t NormalCount() const override { return VertexCount(); }
    Vec3 Center() const override { return {0, 0, 0}; }
    bool IsEmpty() const override { return name.empty(); }
    void MoveTo(AlignMeshABI& target) override {
        auto& other = dynamic_cast<FakeMesh&>(target);
        other.name = name, other.matrix = matrix;
        name.clear();
    }
    std::string name;
    Mat4 matrix;
    std::vector<Vec3> none;
};

class FakeBackend final : public AlignABI {
public:
    AlignMeshABI* NewMesh() override { return new FakeMesh; }
    void DeleteMesh(AlignMeshABI* mesh) override { delete dynamic_cast<FakeMesh*>(mesh); }
    bool BuildMesh(const LMXMeshExt& source, AlignMeshABI& mesh, float) override {
        auto& m = dynamic_cast<FakeMesh&>(mesh);
        m.name = source.name;
        m.matrix = source.GetModelMatrix();
        return true;
    }
    bool CopyToMesh(const AlignMeshABI&, LMXMesh&) override { return true; }
    // Moves the mesh up and answers the residual, as scripted.
    bool RunICP(float& residual, AlignMeshABI& moving, AlignMeshABI&, float threshold) override {
        auto& m = dynamic_cast<FakeMesh&>(moving);
        Script& s = TheScript();
        s.thresholds.push_back(threshold);
        const std::vector<Outcome>& list = s.outcomes[m.name];
        const size_t call = s.calls[m.name]++;
        const Outcome o = call < list.size() ? list[call] : kMisses;
        residual = o.residual;
        m.matrix[14] += o.lift;
        return true;
    }
};

std::unique_ptr<AlignABI> MakeFake() { return std::make_unique<FakeBackend>(); }

LMXMeshExt Named(const std::string& name) {
    LMXMeshExt m = test::BoxScan(1.0f, 0.25f);
    m.name = name;
    return m;
}

class AutoAlignTest : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        TheScript() = Script{};
        ResetProgress();
    }
    // The residual ICP may end with on a coarse pass's cell for a run whose first moving mesh is m
    // (noise-free: its voxel size), per cell size.
    static float MaxResidual(const LMXMeshExt& m) {
        return kResidualVoxels * std::max(kVoxelPerDiagonal * m.GetDiagonal(), m.GetAveragePointDistance(400));
    }
};

}  // namespace

TEST_F(AutoAlignTest, AMeshRejectedOnceIsAcceptedInALaterCycleAndListedOnce) {
    const LMXAlignAlgorithm algorithm(&MakeFake, true);
    LMXMeshExt a = Named("a"), b = Named("b"), body = Named("body");
    TheScript().outcomes = {{"a", {kMisses, kFits}}, {"b", {kFits}}};
    std::vector<AlignStep> results, seen;
    ASSERT_TRUE(algorithm.Run(results, {&a, &b}, {&body}, [&](AlignStep* s) { seen.push_back(*s); }));
    // Cycle 1: a rejected, b accepted; cycle 2: a accepted; the fine pass refines b, then a (ICP
    // misses from here on, so both keep their poses). Results follow the moving list.
    ASSERT_EQ(seen.size(), 5u);
    const std::vector<std::pair<const LMXMeshExt*, bool>> expected = {
        {&a, false}, {&b, true}, {&a, true}, {&b, true}, {&a, true}};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].mesh, expected[i].first) << i;
        EXPECT_EQ(seen[i].accepted, expected[i].second) << i;
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].mesh, &a);
    EXPECT_EQ(results[1].mesh, &b);
    EXPECT_TRUE(results[0].accepted);
    EXPECT_EQ(results[0].stepNumber, 2);  // the fine pass's record, made after b's
    EXPECT_EQ(a.translation.z, kOnBody);
    EXPECT_EQ(b.translation.z, kOnBody);
    EXPECT_EQ(ProgressDone.load(), ProgressTotal.load());
}

// A scan the fine pass refuses is queued again in each cycle that another scan ends: tried again
// on the same reference from the same pose, it is told the same without searching again.
TEST_F(AutoAlignTest, AScanTriedAgainOnAnUnchangedReferenceIsToldTheSameWithoutASearch) {
    const LMXAlignAlgorithm algorithm(&MakeFake, true);
    LMXMeshExt a = Named("a"), b = Named("b"), body = Named("body");
    TheScript().outcomes = {{"a", {kFits}}};  // b misses from every start
    // Each step with the thresholds of the ICP runs it made.
    std::vector<std::pair<AlignStep, std::vector<float>>> seen;
    size_t calls = 0;
    std::vector<AlignStep> results;
    ASSERT_TRUE(algorithm.Run(results, {&a, &b}, {&body}, [&](AlignStep* s) {
        const std::vector<float>& t = TheScript().thresholds;
        seen.push_back({*s, {t.begin() + static_cast<std::ptrdiff_t>(calls), t.end()}});
        calls = t.size();
    }));
    // The fine pass begins at the first ICP run on its finer cells.
    const float coarse = TheScript().thresholds.at(0);
    const auto fine = std::find_if(seen.begin(), seen.end(), [&](const auto& s) {
        return !s.second.empty() && s.second.front() < coarse;
    });
    ASSERT_NE(fine, seen.end());
    std::vector<const std::pair<AlignStep, std::vector<float>>*> tries;
    for (auto it = fine; it != seen.end(); ++it)
        if (it->first.mesh == &b) tries.push_back(&*it);
    ASSERT_GE(tries.size(), 2u);
    const AlignStep& first = tries[0]->first;
    EXPECT_FALSE(tries[0]->second.empty());
    EXPECT_FALSE(first.accepted);
    for (size_t i = 1; i < tries.size(); ++i) {
        SCOPED_TRACE(i);
        const AlignStep& again = tries[i]->first;
        EXPECT_TRUE(tries[i]->second.empty());
        EXPECT_FALSE(again.accepted);
        EXPECT_EQ(std::memcmp(&again.residual, &first.residual, sizeof(float)), 0);
        EXPECT_EQ(again.fit.inliers, first.fit.inliers);
        EXPECT_EQ(again.fit.measured, first.fit.measured);
        EXPECT_EQ(std::memcmp(&again.initialMatrix, &first.initialMatrix, sizeof(Mat4)), 0);
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].accepted);
    EXPECT_FALSE(results[1].accepted);
    EXPECT_EQ(b.translation.z, 0.0f);
}

TEST_F(AutoAlignTest, ACoarseCycleWithoutAcceptanceRunsOnceMoreThenTheFinePass) {
    const LMXAlignAlgorithm algorithm(&MakeFake, true);
    LMXMeshExt a = Named("a"), body = Named("body");
    std::vector<AlignStep> results;
    // Each step with the thresholds of the ICP runs it made.
    std::vector<std::pair<AlignStep, std::vector<float>>> seen;
    size_t calls = 0;
    ASSERT_TRUE(algorithm.Run(results, {&a}, {&body}, [&](AlignStep* s) {
        const std::vector<float>& t = TheScript().thresholds;
        seen.push_back({*s, {t.begin() + static_cast<std::ptrdiff_t>(calls), t.end()}});
        calls = t.size();
    }));
    // Two coarse cycles at ten times the voxel size, then the fine one; nothing retried from a
    // last accepted pose (there is none). The second coarse cycle tries the mesh on the same
    // reference from the same pose: it is told the first's record without searching again.
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_EQ(seen[0].second.size(), 1u);
    EXPECT_TRUE(seen[1].second.empty());
    EXPECT_EQ(std::memcmp(&seen[1].first.residual, &seen[0].first.residual, sizeof(float)), 0);
    EXPECT_FALSE(seen[1].first.accepted);
    ASSERT_EQ(seen[2].second.size(), 1u);
    EXPECT_FLOAT_EQ(seen[0].second[0], 10 * seen[2].second[0]);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].accepted);
    EXPECT_EQ(a.translation.z, 0.0f);  // a rejected mesh keeps its place
}

// A pose is judged by where the mesh's own points lie, not by the residual ICP reports on its
// averaged points: a small residual does not save a pose off the body, a large one does not refuse
// a pose on it.
TEST_F(AutoAlignTest, APoseIsJudgedByTheFitOfTheMeshsOwnPoints) {
    LMXMeshExt a = Named("a"), body = Named("body");
    const float limit = MaxResidual(a);
    struct Case {
        const char* what;
        Outcome icp;
        bool accepted;
    } cases[] = {{"on the body", {0.0f, kOnBody}, true},
                 {"on the body, ICP residual at the limit", {limit, kOnBody}, true},
                 {"on the body, ICP residual five times the limit", {5 * limit, kOnBody}, true},
                 {"off the body, ICP residual 0", {0.0f, kOffBody}, false},
                 {"ICP failed", {-1.0f, kOnBody}, false},
                 {"ICP residual NaN", {std::nanf(""), kOnBody}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TheScript() = Script{};
        TheScript().outcomes["a"] = {c.icp, c.icp, c.icp, c.icp};
        a.translation = {0, 0, 0};
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignAlgorithm(&MakeFake, true).Run(results, {&a}, {&body}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].accepted, c.accepted);
        EXPECT_EQ(a.translation.z, c.accepted ? kOnBody : 0.0f);
        if (c.accepted) {
            // The residual is the points' distance to the body (given as the same points): the lift.
            EXPECT_GT(results[0].residual, 0.0f);
            EXPECT_LE(results[0].residual, kOnBody * 1.0001f);
            EXPECT_EQ(results[0].fit.overlap, 1.0f);
        }
    }
}

// The limits of a fit: the residual limit is strict, the overlap limit is not.
// A turn between two poses is named by its smallest angle, about the axis that gives it: 255
// degrees one way is 105 the other, whichever sign the quaternion of the relative pose takes.
TEST(AlignTurns, AreNamedByTheirSmallestAngle) {
    for (float degrees : {30.0f, 105.0f, 180.0f, 255.0f, 330.0f}) {
        SCOPED_TRACE(degrees);
        const Mat4 turn = test::RigidMotion(degrees, {0.3f, -0.2f, 1}, {5, 1, 2});
        Quat q;
        Mat4ToQuat(q, turn);
        const float smallest = degrees > 180 ? 360 - degrees : degrees;
        EXPECT_NEAR(QuatAngle(q) * 180 / M_PI, smallest, 1e-2);
        EXPECT_NEAR(QuatAngle({-q.x, -q.y, -q.z, -q.w}) * 180 / M_PI, smallest, 1e-2);
    }
}

TEST_F(AutoAlignTest, TheFitLimits) {
    AlignEngine engine(MakeFake());
    engine.params.maxResidual = 0.002f;
    auto fit = [](float rms, float overlap, uint64_t measured = 100) {
        SurfaceFit f;
        f.rms = rms;
        f.overlap = overlap;
        f.measured = measured;
        return f;
    };
    struct Case {
        SurfaceFit fit;
        bool accepted;
    } cases[] = {{fit(0.0f, 1.0f), true},
                 {fit(0.002f, 1.0f), false},
                 {fit(std::nextafter(0.002f, 0.0f), 1.0f), true},
                 {fit(0.001f, kMinOverlap), true},
                 {fit(0.001f, std::nextafter(kMinOverlap, 0.0f)), false},
                 {fit(std::nanf(""), 1.0f), false},
                 {fit(0.0f, 1.0f, 0), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fit.rms << " " << c.fit.overlap << " " << c.fit.measured);
        EXPECT_EQ(engine.FitAccepted(c.fit), c.accepted);
    }
}

// Poses are compared by their points within the band, point by point (the same points measured
// in both), then by those points' RMS; fits alike within the noise of the points that changed
// sides are equivalent (neither is better).
TEST(AlignFitOrder, InliersFirstThenRmsWithTiesWithinNoise) {
    auto fit = [](uint64_t measured, uint64_t inliers, float rms) {
        SurfaceFit f;
        f.measured = measured;
        f.inliers = inliers;
        f.overlap = static_cast<float>(inliers) / measured;
        f.rms = rms;
        return f;
    };
    struct Case {
        const char* what;
        SurfaceFit a, b;
        uint64_t onlyA, onlyB;
        bool aBetter, bBetter;
    } cases[] = {
        {"all points in against a boss's worth out", fit(20000, 20000, 1), fit(20000, 19680, 0.5f), 320, 0, true, false},
        {"the same on a table, 40 % of the points off", fit(20000, 12000, 1), fit(20000, 11800, 0.5f), 200, 0, true, false},
        {"a few in either way, RMS half", fit(20000, 19980, 0.5f), fit(20000, 19970, 1), 20, 10, true, false},
        {"many changed sides both ways, RMS alike", fit(20000, 19000, 0.995f), fit(20000, 18950, 1), 300, 250, false, false},
        {"few points: two in a hundred is noise", fit(100, 100, 1), fit(100, 98, 1), 2, 0, false, false},
        {"nothing measured", fit(20000, 12000, 1), SurfaceFit{}, 12000, 0, true, false},
        {"no inlier", fit(20000, 0, std::nanf("")), fit(20000, 0, 1), 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FitsBetter(c.a, c.b, c.onlyA, c.onlyB), c.aBetter);
        EXPECT_EQ(FitsBetter(c.b, c.a, c.onlyB, c.onlyA), c.bBetter);
    }
}

TEST_F(AutoAlignTest, ACancelledRunMovesNothingAndReportsNoResult) {
    const LMXAlignAlgorithm algorithm(&MakeFake, true);
    LMXMeshExt a = Named("a"), b = Named("b"), body = Named("body");
    TheScript().outcomes = {{"a", {kFits}}, {"b", {kFits}}};
    std::vector<AlignStep> results;
    // The request comes after the first mesh was accepted (and moved).
    EXPECT_FALSE(algorithm.Run(results, {&a, &b}, {&body}, [&](AlignStep* s) {
        if (s->mesh == &a) {
            EXPECT_EQ(a.translation.z, kOnBody);
            ProgressCancelRequested = true;
        }
    }));
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(a.translation.z, 0.0f);
    EXPECT_EQ(b.translation.z, 0.0f);
    EXPECT_FALSE(ProgressCancelRequested.load());
}

// Meshes that cannot be aligned by their points: none, all coincident, not finite.
std::vector<std::pair<const char*, LMXMeshExt>> UnusableMeshes() {
    std::vector<std::pair<const char*, LMXMeshExt>> meshes(3);
    meshes[0].first = "no vertices";
    meshes[1].first = "coincident";
    meshes[1].second.vertices.assign(50, {0.3f, 0.2f, 0.1f});
    meshes[1].second.normals.assign(50, {0, 0, 1});
    meshes[2].first = "not finite";
    meshes[2].second.vertices.assign(50, {NAN, 0.0f, 0.0f});
    meshes[2].second.normals.assign(50, {0, 0, 1});
    for (auto& [what, m] : meshes) {
        m.name = what;
        m.UpdateBoundingBox();
    }
    return meshes;
}

TEST_F(AutoAlignTest, RefusedInputsChangeNothing) {
    const LMXAlignAlgorithm algorithm(&MakeFake, true);
    LMXMeshExt a = Named("a"), body = Named("body"), noNormals = Named("body");
    noNormals.normals.clear();
    std::vector<AlignStep> results;
    EXPECT_FALSE(algorithm.Run(results, {}, {&body}, nullptr));
    // One moving mesh and no usable fixed one.
    EXPECT_FALSE(algorithm.Run(results, {&a}, {&noNormals}, nullptr));
    // Only moving meshes without usable points.
    auto unusable = UnusableMeshes();
    std::vector<LMXMeshExt*> none;
    for (auto& [what, m] : unusable) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(algorithm.Run(results, {&m}, {&body}, nullptr));
        none.push_back(&m);
    }
    EXPECT_FALSE(algorithm.Run(results, none, {&body}, nullptr));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(TheScript().thresholds.empty());
}

// A mesh without usable points, first or later in the selection, neither sets the run's sizes nor
// gets a step; the usable meshes are aligned as they would be alone.
TEST_F(AutoAlignTest, MeshesWithoutUsablePointsAreLeftOut) {
    for (auto& [what, bad] : UnusableMeshes())
        for (bool first : {true, false}) {
            SCOPED_TRACE(::testing::Message() << what << (first ? " first" : " second"));
            LMXMeshExt a = Named("a"), body = Named("body");
            TheScript() = Script{};
            TheScript().outcomes = {{"a", {kFits}}};
            std::vector<AlignStep> alone, results;
            ASSERT_TRUE(LMXAlignAlgorithm(&MakeFake, true).Run(alone, {&a}, {&body}, nullptr));
            const std::vector<float> thresholds = TheScript().thresholds;
            TheScript() = Script{};
            TheScript().outcomes = {{"a", {kFits}}};
            a.translation = {0, 0, 0};
            const std::vector<LMXMeshExt*> moving = first ? std::vector{&bad, &a} : std::vector{&a, &bad};
            ASSERT_TRUE(LMXAlignAlgorithm(&MakeFake, true).Run(results, moving, {&body}, nullptr));
            EXPECT_EQ(TheScript().thresholds, thresholds);
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].mesh, &a);
            EXPECT_TRUE(results[0].accepted);
        }
    EXPECT_NE(test::LogText().find("'coincident' has no usable points"), std::string::npos);
}

TEST_F(AutoAlignTest, WithoutAUsableReferenceTheFirstMeshBecomesIt) {
    // Points back-end: the first scan is accepted where it is; the second is brought onto it.
    LMXMeshExt body = test::BoxScan(0.1f, 0.01f);
    body.normals.clear();
    LMXMeshExt first = test::BoxScan(0.1f, 0.002f), second = test::BoxScan(0.1f, 0.002f, 0.0f, 0.5f);
    const Mat4 away = test::RigidMotion(6, {0, 1, 0}, {0.004f, 0.0f, 0.002f});
    second.SetModelMatrix(away);
    std::vector<AlignStep> results;
    ASSERT_TRUE(LMXAlignTM().Run(results, {&first, &second}, {&body}, nullptr));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].accepted);
    EXPECT_EQ(results[0].residual, 0.0f);
    EXPECT_TRUE(IsIdentity(first.GetModelMatrix()));
    EXPECT_TRUE(results[1].accepted);
    EXPECT_LT(test::CornerError(second.GetModelMatrix(), Mat4Identity(), 0.1f), 0.0005f);
}

// The tolerance of a placed scan: the coarse pass registers points averaged on cells of ten voxel
// sizes (voxel = max(0.003 x diagonal, spacing)), and a scan it accepts keeps that pose. Points
// averaged across an edge lie off both faces; ICP's final iterations give such pairs little weight,
// so corners land within 0.2% of a cell (16 um for the 100 mm body below, 30 um for the 200 mm
// one); without that, scans whose own frame is turned against the body landed ten times as far.
float CoarseCell(const LMXMeshExt& scan) {
    return 10 * std::max(0.003f * scan.GetDiagonal(), scan.GetAveragePointDistance(400));
}
float Tolerance(const LMXMeshExt& scan) { return 0.002f * CoarseCell(scan); }

// Known rigid offsets, in metres and in millimetres, against bodies tessellated as CAD bodies are.
class AutoAlignUnits : public AutoAlignTest, public ::testing::WithParamInterface<float> {
protected:
    float Scale() const { return GetParam(); }  // metres per unit of the data, times 1000 for mm
    // Every part the tests judge aligned, then aligned again from its answer (the hubs and shafts,
    // or every other part).
    void AlignAgainFromTheAnswer(bool hubsAndShafts);
    // Expects the scan placed on the blocks within tolerance, and the residual within a factor of
    // two of the scan's true distance to them.
    static void ExpectPlaced(const std::vector<test::Block>& blocks, const LMXMeshExt& scan, const AlignStep& step,
                             const Mat4& truth, float size, float tolerance) {
        EXPECT_TRUE(step.accepted);
        EXPECT_LT(test::CornerError(scan.GetModelMatrix(), truth, size), tolerance);
        const double trueRms = test::TrueFitRms(blocks, scan, scan.GetModelMatrix());
        EXPECT_GT(step.residual, 0.5 * trueRms);
        EXPECT_LT(step.residual, 2.0 * trueRms);
    }
};

// Small and medium offsets of a box scan with noise.
TEST_P(AutoAlignUnits, RecoversKnownOffsets) {
    const float size = 0.1f * Scale();
    const std::vector<test::Block> blocks = test::BoxBlocks(size);
    LMXMeshExt body = test::BlocksBody(blocks);
    struct Case {
        float degrees;
        Vec3 axis, offset;  // offset in body sizes
    } cases[] = {{0, {0, 0, 1}, {0.0f, 0.0f, 0.0f}},
                 {10, {1, 2, 3}, {0.05f, -0.03f, 0.02f}},
                 {25, {0, 0, 1}, {0.2f, 0.0f, -0.1f}},
                 {45, {1, -1, 0.5f}, {-0.1f, 0.2f, 0.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        LMXMeshExt scan = test::BoxScan(size, 0.008f * size, 0.001f * size, 0.3f, 9);
        scan.SetModelMatrix(test::RigidMotion(c.degrees, c.axis, c.offset * size));
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        ExpectPlaced(blocks, scan, results[0], Mat4Identity(), size, Tolerance(scan));
    }
}

// Near its place, a scan is judged by limits of its own sampling: a small box scan with noise of
// a fiftieth of its height (0.12 mm on a 20 mm box) is accepted, in every unit alike, its fit told
// as it is. A partial scan of a stepped part, started 2 degrees and 3 % of its size off with fine
// noise, gets the fine pass: its points end within their noise of the body.
TEST_P(AutoAlignUnits, ScansNearTheirPlaceEndOnTheBodyWithinTheirNoise) {
    struct Case {
        const char* what;
        float size, step, noise;  // in metres
        bool stepped;
    } cases[] = {{"noisy small box", 0.02f, 0.0004f, 0.00012f, false},
                 {"stepped part, partial", 0.1f, 0.0012f, 0.00003f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float size = c.size * Scale();
        // The stepped part: three blocks of rising height side by side, a boss off the middle one's
        // centre.
        const std::vector<test::Block> blocks =
            c.stepped ? std::vector<test::Block>{{{-size / 3, 0, 0.1f * size}, {size / 3, 0.6f * size, 0.2f * size}},
                                                 {{0, 0, 0.175f * size}, {size / 3, 0.6f * size, 0.35f * size}},
                                                 {{size / 3, 0, 0.25f * size}, {size / 3, 0.6f * size, 0.5f * size}},
                                                 {{0.05f * size, 0.15f * size, 0.4f * size}, {0.1f * size, 0.1f * size, 0.1f * size}}}
                      : test::BoxBlocks(size);
        LMXMeshExt body = test::BlocksBody(blocks);
        // The partial scan sees neither the bottom nor the side facing -y.
        auto hidden = [&](Vec3 p) { return c.stepped && (p.z < 1e-4f * size || p.y < -0.3f * size + 1e-4f * size); };
        LMXMeshExt scan = test::BlocksScan(blocks, size, c.step * Scale(), c.noise * Scale(), 0.5f, 5, true, hidden);
        const Mat4 start = test::RigidMotion(c.stepped ? 2.0f : 5.0f, {1, 2, 3}, Vec3{0.03f, -0.02f, 0.01f} * size);
        scan.SetModelMatrix(start);
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0].accepted);
        const double trueRms = test::TrueFitRms(blocks, scan, scan.GetModelMatrix());
        EXPECT_LT(trueRms, 1.2 * c.noise * Scale());
        EXPECT_LT(results[0].residual, 1.2 * trueRms);
        EXPECT_GT(results[0].residual, trueRms / 1.2);
        EXPECT_GT(results[0].fit.overlap, 0.99f);
    }
}

// Parts turned 90 to 180 degrees about seeded random axes in the scanner's frame, with noise:
// parts told from their other poses only by a small feature (a boss, a rib that an upside-down
// plate lacks), a bracket, partial scans, and scans with a table under the part (a quarter to 40 %
// of the points). Each scan ends at the right pose (or one the body's symmetry makes equal) or is
// refused where it was; never accepted at a wrong one. Accepted, its reported RMS is within 1.2
// times the true distance of all its points to the body, and the share of its points within the
// band is the share on the part.
TEST_P(AutoAlignUnits, TurnedPartsEndRightOrAreRefused) {
    const float size = 0.2f * Scale();
    enum Shape { Box, Boss, Plate, Bracket };
    enum Kind { Whole, Partial, OnTable };
    struct Case {
        const char* what;
        Shape shape;
        Kind kind;
        float clutter;  // share of the scan's points on the table
        unsigned seed;  // of the turn
    } cases[] = {
        {"box with a boss", Boss, Whole, 0, 1},         {"box with a boss", Boss, Whole, 0, 2},
        {"box with a boss", Boss, Whole, 0, 3},         {"box with a boss, partial", Boss, Partial, 0, 4},
        {"ribbed plate", Plate, Whole, 0, 5},           {"ribbed plate", Plate, Whole, 0, 6},
        {"bracket", Bracket, Whole, 0, 7},              {"bracket, partial", Bracket, Partial, 0, 8},
        {"box, partial", Box, Partial, 0, 9},           {"box, partial", Box, Partial, 0, 10},
        {"box on a table", Box, OnTable, 0.25f, 11},    {"box with a boss on a table", Boss, OnTable, 0.4f, 12},
        {"bracket on a table", Bracket, OnTable, 0.3f, 13},   {"box with a boss on a table", Boss, OnTable, 0.4f, 100},
        {"box with a boss on a table", Boss, OnTable, 0.4f, 102},
    };
    int placed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << ", seed " << c.seed);
        const std::vector<test::Block> blocks = c.shape == Box       ? test::BoxBlocks(size)
                                                : c.shape == Boss    ? test::BossBlocks(size)
                                                : c.shape == Plate   ? test::RibbedPlateBlocks(size)
                                                                     : test::BracketBlocks(size);
        const std::vector<Mat4> symmetries = c.shape == Box ? test::BoxSymmetries() : std::vector{Mat4Identity()};
        LMXMeshExt body = test::BlocksBody(blocks);
        Vec3 lo = blocks[0].centre, hi = lo;
        for (const test::Block& b : blocks)
            for (int k = 0; k < 3; ++k) {
                (&lo.x)[k] = std::min((&lo.x)[k], (&b.centre.x)[k] - b.sides[k] / 2);
                (&hi.x)[k] = std::max((&hi.x)[k], (&b.centre.x)[k] + b.sides[k] / 2);
            }
        // Partial: the bottom and one long side unseen (the bracket: its base's free end as well);
        // on a table: the bottom unseen.
        const float eps = 1e-3f * size;
        auto hidden = [&](Vec3 p) {
            if (c.kind == Whole) return false;
            if (p.z < lo.z + eps) return true;
            return c.kind == Partial && (p.y < lo.y + eps || (c.shape == Bracket && p.x > 0.2f * size));
        };
        LMXMeshExt scan = test::BlocksScan(blocks, size, 0.012f * size, 0.001f * size, 0.5f, c.seed, true, hidden);
        const size_t own = scan.vertices.size();
        if (c.kind == OnTable) {
            // A table under the part, twice its length each way, as many points as the share asks.
            const float area = 4 * (hi.x - lo.x) * (hi.y - lo.y);
            const float step = std::sqrt(area * (1 - c.clutter) / (c.clutter * own));
            for (float x = 2 * lo.x; x < 2 * hi.x; x += step)
                for (float y = 2 * lo.y; y < 2 * hi.y; y += step) {
                    if (x > lo.x && x < hi.x && y > lo.y && y < hi.y) continue;  // under the part
                    scan.vertices.push_back({x, y, lo.z});
                    scan.normals.push_back({0, 0, 1});
                }
        }
        // The scanner's frame: the points turned and moved; the truth takes them back.
        std::mt19937 gen(c.seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), angle(90.0f, 180.0f);
        const Vec3 axis{unit(gen), unit(gen), unit(gen)};
        const float degrees = angle(gen);
        const Mat4 away = test::RigidMotion(degrees, axis, Vec3{unit(gen), unit(gen), unit(gen)} * size);
        TransformPointsAndNormals(scan.vertices, scan.normals, away);
        scan.UpdateBoundingBox();
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        const AlignStep& step = results[0];
        if (!step.accepted) {
            EXPECT_TRUE(IsIdentity(scan.GetModelMatrix()));
            continue;
        }
        ++placed;
        Mat4 placedAt;
        Mat4Multiply(scan.GetModelMatrix(), placedAt, away);
        float error = INFINITY;
        for (const Mat4& symmetry : symmetries) error = std::min(error, test::CornerError(placedAt, symmetry, size));
        // ICP pairs some of the table's points with the part's edges: a little farther off there.
        EXPECT_LT(error, (c.kind == OnTable ? 0.005f : 0.002f) * size) << degrees << " degrees";
        const double trueRms = test::TrueFitRms(blocks, scan, scan.GetModelMatrix());
        EXPECT_LT(step.residual, 1.2 * trueRms);
        EXPECT_GT(step.residual, trueRms / 1.2);
        if (c.kind == OnTable) EXPECT_NEAR(step.fit.overlap, static_cast<float>(own) / scan.vertices.size(), 0.03f);
        else EXPECT_GT(step.fit.overlap, 0.99f);
    }
    EXPECT_EQ(placed, static_cast<int>(std::size(cases)));
}

// The limits follow the scan's own noise as well as its sampling: a small stepped block (30 x 20 x
// 14 mm) scanned with 0.2 mm of noise, 0.05 mm apart (finer than the noise, and than the voxel of
// its size alone) as well as 0.25 mm apart, started 5 degrees off, is accepted either way and its
// fit told as it is; and a partial scan's band is the same however the scan happens to be turned.
TEST_P(AutoAlignUnits, TheLimitsFollowTheScansNoiseAndNotHowItIsTurned) {
    const float mm = 0.001f * Scale();
    const std::vector<test::Block> blocks{{{-10 * mm, 0, 3 * mm}, {10 * mm, 20 * mm, 6 * mm}},
                                          {{0, 0, 5 * mm}, {10 * mm, 20 * mm, 10 * mm}},
                                          {{10 * mm, 0, 7 * mm}, {10 * mm, 20 * mm, 14 * mm}}};
    LMXMeshExt body = test::BlocksBody(blocks);
    const float noise = 0.2f * mm;
    // Seen from above and the front: neither the bottom, the back nor the two ends.
    auto unseen = [&](Vec3 p) { return p.z < 0.01f * mm || p.y < -9.99f * mm || std::fabs(p.x) > 14.99f * mm; };
    for (float step : {0.05f, 0.25f}) {
        SCOPED_TRACE(step);
        LMXMeshExt scan = test::BlocksScan(blocks, 30 * mm, step * mm, noise, 0.5f, 3, true, unseen);
        const float measured = MeasureSurfaceNoise(scan.vertices, scan.normals, scan.GetAveragePointDistance(400), 30 * mm);
        EXPECT_GT(measured, 0.8f * noise);
        EXPECT_LT(measured, 1.5f * noise);
        scan.SetModelMatrix(test::RigidMotion(5, {1, 2, 3}, Vec3{0.6f, -0.3f, 0.3f} * mm));
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0].accepted);
        EXPECT_LT(test::CornerError(scan.GetModelMatrix(), Mat4Identity(), 30 * mm), noise);
        const double trueRms = test::TrueFitRms(blocks, scan, scan.GetModelMatrix());
        EXPECT_LT(trueRms, 1.1 * noise);
        EXPECT_LT(results[0].residual, 1.2 * trueRms);
        EXPECT_GT(results[0].residual, trueRms / 1.2);
    }
    // A partial scan (bottom and one side unseen), in the scanner's frame turned two ways.
    const float big = 0.1f * Scale();
    const std::vector<test::Block> box = test::BoxBlocks(big);
    LMXMeshExt boxBody = test::BlocksBody(box);
    auto hidden = [&](Vec3 p) { return p.z < -0.2f * big + 1e-4f * big || p.y < -0.35f * big + 1e-4f * big; };
    float band = 0;
    for (const Mat4& away : {test::RigidMotion(40, {1, 1, 0}, {0, 0, 0}), test::RigidMotion(-25, {0, 1, 2}, {0, 0, 0})}) {
        LMXMeshExt scan = test::BlocksScan(box, big, 0.002f * big * 4, 0.0005f * big, 0.5f, 5, true, hidden);
        TransformPointsAndNormals(scan.vertices, scan.normals, away);
        scan.UpdateBoundingBox();
        Mat4 back;
        Mat4Inverse(away, back);
        scan.SetModelMatrix(back);
        EXPECT_NEAR(PrincipalDiagonal(scan.vertices), PrincipalDiagonal(test::BlocksScan(box, big, 0.008f * big, 0.0005f * big, 0.5f, 5, true, hidden).vertices), 1e-3f * big);
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&boxBody}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0].accepted);
        if (band == 0) band = results[0].fit.limit;
        else EXPECT_NEAR(results[0].fit.limit, band, 1e-3f * band);
    }
}

// A flat plate with one small cube on it, scanned and turned over (162 degrees): the pose with the
// cube on top is kept although ICP's residual on the coarse cells (twice the plate's thickness) is
// larger than the flipped pose's; every pose ICP reaches is judged on the scan's own points.
TEST_P(AutoAlignUnits, APlateTurnedOverEndsRightSideUp) {
    const float size = 0.2f * Scale();
    const std::vector<test::Block> blocks{{{0, 0, 0}, {size, 0.5f * size, 0.025f * size}},
                                          {{0.3f * size, 0.15f * size, 0.0375f * size}, {0.05f * size, 0.05f * size, 0.05f * size}}};
    LMXMeshExt body = test::BlocksBody(blocks);
    LMXMeshExt scan = test::BlocksScan(blocks, size, 0.01f * size, 0.00025f * size, 0.5f, 3, true);
    const Mat4 away = test::RigidMotion(162, {1, 0.15f, 0.1f}, Vec3{0.1f, -0.05f, 0.02f} * size);
    TransformPointsAndNormals(scan.vertices, scan.normals, away);
    scan.UpdateBoundingBox();
    std::vector<AlignStep> results;
    ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].accepted);
    Mat4 placed;
    Mat4Multiply(scan.GetModelMatrix(), placed, away);
    EXPECT_LT(test::CornerError(placed, Mat4Identity(), size), 0.002f * size);
    EXPECT_GT(results[0].fit.overlap, 0.99f);
}

// A part near the origin and a scan of it kept as the readers keep a file written far out (its
// placement the float-exact part of its first point, its vertices the rest), started 5 degrees
// off its place: aligned in its own frame as the same scan near the origin is, 1, 100 and 600 km
// out, its points within their noise of their place. Where the body lies that far out with its
// scan, its single-precision faces cannot be measured to the scan's noise: the run is refused with
// the step of the body's coordinates and the scan stays where it was; 1 km out it is aligned.
TEST_P(AutoAlignUnits, AScanFarFromTheOriginIsAlignedAndAFarBodyRefused) {
    const float size = 0.2f * Scale();
    const float noise = 0.00005f * Scale();
    const std::vector<test::Block> blocks = test::BossBlocks(size);
    LMXMeshExt near = test::BlocksScan(blocks, size, 0.004f * Scale(), noise, 0.5f, 3, true);
    const Mat4 away = test::RigidMotion(5, {1, 2, 3}, Vec3{0.01f, -0.02f, 0.01f} * size);
    TransformPointsAndNormals(near.vertices, near.normals, away);
    Mat4 back;
    Mat4Inverse(away, back);
    for (bool bodyOut : {false, true})
        for (double km : {0.0, 1.0, 100.0, 600.0}) {
            if (bodyOut && (km == 0 || km == 600)) continue;
            SCOPED_TRACE(::testing::Message() << km << " km, body " << (bodyOut ? "out too" : "near the origin"));
            const double out[3] = {km * 1000 * Scale(), -0.4 * km * 1000 * Scale(), 0.1 * km * 1000 * Scale()};
            LMXMeshExt body = test::BlocksBody(blocks);
            if (bodyOut)  // as the host's tessellation gives it: single-precision world coordinates
                for (Vec3& v : body.vertices)
                    v = {float(v.x + out[0]), float(v.y + out[1]), float(v.z + out[2])};
            body.UpdateBoundingBox();
            LMXMeshExt scan = test::KeptFar(near, out);
            const Mat4 before = scan.GetModelMatrix();
            std::vector<AlignStep> results;
            ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
            ASSERT_EQ(results.size(), 1u);
            const double none[3] = {0, 0, 0};
            const float step = CoordinateStep({&body});
            if (bodyOut && km == 100) {
                EXPECT_FALSE(results[0].accepted);
                EXPECT_EQ(results[0].referenceStep, step);
                EXPECT_GT(step, 100 * noise);
                const Mat4 after = scan.GetModelMatrix();
                EXPECT_EQ(std::memcmp(&before, &after, sizeof(Mat4)), 0);
                continue;
            }
            ASSERT_TRUE(results[0].accepted);
            EXPECT_EQ(results[0].referenceStep, 0.0f);
            // Within the noise and the rounding of the body's coordinates.
            EXPECT_LT(test::FarthestMiss(scan, scan.GetModelMatrix(), near, back, bodyOut ? out : none), 3 * noise + step);
            EXPECT_LT(results[0].residual, 1.5 * noise + step);
        }
}

INSTANTIATE_TEST_SUITE_P(MetresAndMillimetres, AutoAlignUnits, ::testing::Values(1.0f, 1000.0f));

// The same input gives the same result: a turned scan (which takes the global registration and the
// turned poses) placed three times, on one thread and on four, ends at the same pose bit for bit.
TEST_F(AutoAlignTest, TheSameInputGivesTheSamePoseAtAnyThreadCount) {
    const float size = 0.2f;
    const std::vector<test::Block> blocks = test::BossBlocks(size);
    LMXMeshExt body = test::BlocksBody(blocks);
    LMXMeshExt turned = test::BlocksScan(blocks, size, 0.012f * size, 0.001f * size, 0.5f, 4, true,
                                         [&](Vec3 p) { return p.z < -0.2f * size + 1e-3f * size; });
    const Mat4 away = test::RigidMotion(150, {1, -2, 0.5f}, Vec3{0.3f, 0.2f, -0.1f} * size);
    TransformPointsAndNormals(turned.vertices, turned.normals, away);
    turned.UpdateBoundingBox();
    std::vector<Mat4> poses;
    for (int threads : {4, 1, 4}) {
        SCOPED_TRACE(threads);
        detail::SetThreadCountOverride(threads);
        LMXMeshExt scan = turned;
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        poses.push_back(scan.GetModelMatrix());
    }
    detail::SetThreadCountOverride(0);
    for (size_t i = 1; i < poses.size(); ++i) EXPECT_EQ(std::memcmp(&poses[0], &poses[i], sizeof(Mat4)), 0) << i;
}

// A scan in its scanner's frame, turned and far from the body: ICP cannot even form pairs; the
// global registration finds the pose and ICP refines it.
TEST_F(AutoAlignTest, APoseBeyondIcpsReachIsFoundByGlobalRegistration) {
    const float size = 0.2f;
    LMXMeshExt body = test::BracketScan(size, 0.003f);
    for (auto [degrees, axis] : {std::pair{90.0f, Vec3{0, 1, 0}}, std::pair{170.0f, Vec3{1, 0, 0}},
                                 std::pair{30.0f, Vec3{0, 0, 1}}}) {
        SCOPED_TRACE(degrees);
        LMXMeshExt scan = test::BracketScan(size, 0.0015f, 0.0002f, 0.5f, 3);
        const Mat4 away = test::RigidMotion(degrees, axis, {3.0f, -2.0f, 1.0f});
        TransformPointsAndNormals(scan.vertices, scan.normals, away);
        scan.UpdateBoundingBox();
        // ICP alone, on the coarse pass's sampling and with its pair distance, finds no pair.
        const float cell = CoarseCell(scan);
        auto abi = MakeAlignInterfaceTM();
        AlignMeshABI* fixed = abi->NewMesh();
        AlignMeshABI* moving = abi->NewMesh();
        ASSERT_TRUE(abi->BuildMesh(body, *fixed, cell));
        ASSERT_TRUE(abi->BuildMesh(scan, *moving, cell));
        float residual = 0;
        abi->RunICP(residual, *moving, *fixed, cell);
        EXPECT_EQ(residual, -1.0f);
        abi->DeleteMesh(fixed);
        abi->DeleteMesh(moving);

        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].accepted);
        Mat4 placed;
        Mat4Multiply(scan.GetModelMatrix(), placed, away);
        EXPECT_LT(test::CornerError(placed, Mat4Identity(), size), Tolerance(scan));
    }
}

TEST_F(AutoAlignTest, AScanWithoutNormalsIsRefusedAndStays) {
    LMXMeshExt body = test::BoxScan(0.1f, 0.002f);
    LMXMeshExt scan = test::BoxScan(0.1f, 0.002f);
    scan.normals.clear();
    scan.translation = {0.001f, 0, 0};
    std::vector<AlignStep> results;
    ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].accepted);
    EXPECT_EQ(scan.translation.x, 0.001f);
    EXPECT_NE(test::LogText().find("it is not aligned."), std::string::npos);
}

// A CAD body's flat faces come as a few large triangles: the reference samples their surface, so
// a scan is aligned to the faces, not to eight corners.
TEST_F(AutoAlignTest, ABodyOfLargeFlatFacesIsSampledOverItsSurface) {
    const float size = 0.1f;
    LMXMeshExt body = test::BlocksBody(test::BoxBlocks(size));
    LMXMeshExt scan = test::BoxScan(size, 0.0008f, 0.0001f, 0.3f, 9);
    scan.SetModelMatrix(test::RigidMotion(10, {1, 2, 3}, {0.005f, -0.003f, 0.002f}));
    std::vector<AlignStep> results;
    ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].accepted);
    EXPECT_LT(test::CornerError(scan.GetModelMatrix(), Mat4Identity(), size), Tolerance(scan));
}

// A turn by `degrees` about an axis through `centre`, then the offset.
Mat4 TurnAbout(float degrees, Vec3 axis, Vec3 centre, Vec3 offset) {
    const Mat4 turn = test::RigidMotion(degrees, axis, {0, 0, 0});
    return test::RigidMotion(degrees, axis, centre + offset - Mat4TransformPoint(turn, centre));
}

// Aligns the scan from `start` onto the body (its faces within the chord tolerance) alone; the
// step's record in `step`. Accepted: true, with the farthest its points lie from their place (the
// identity) in `error`. Refused: false, the scan where it was.
bool PlacedFrom(LMXMeshExt& scan, LMXMeshExt& body, const Mat4& start, float chord, AlignStep& step, float& error) {
    scan.SetModelMatrix(start);
    std::vector<AlignStep> results;
    EXPECT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr, chord));
    EXPECT_EQ(results.size(), 1u);
    if (results.empty()) return false;
    step = results[0];
    error = test::PointsError(scan.vertices, scan.GetModelMatrix(), Mat4Identity());
    if (step.accepted) return true;
    const Mat4 after = scan.GetModelMatrix();
    EXPECT_EQ(std::memcmp(&start, &after, sizeof(Mat4)), 0);
    return false;
}

// A disk with an off-centre boss, scanned coarsely (points 2.9 mm apart, a thirty-fifth of its
// size, 0.05 mm noise) and started far from its place: the flipped disk lies on itself within
// its thickness, but the scan at its place lies on the part within its noise (and the body's
// chord tolerance). It ends there or is refused where it was; never upside down as a fit.
TEST_P(AutoAlignUnits, ACoarseScanOfANearlySymmetricPartEndsInPlaceOrIsRefused) {
    const float mm = 0.001f * Scale();
    const std::vector<test::Round> rounds = test::BossedDisk(mm);
    const float noise = 0.05f * mm;
    const LMXMeshExt made = test::RoundsScan(rounds, 2.9f * mm, noise, 7);
    ASSERT_GT(made.vertices.size(), 2000u);
    ASSERT_LT(made.vertices.size(), 2800u);
    const float chord = noise;
    LMXMeshExt body = test::RoundsBody(rounds, chord);
    struct Case {
        float degrees;
        Vec3 axis, offset;  // offset in mm
    } cases[] = {{94, {1, 0.3f, 0.2f}, {24, 0, 0}}, {94, {0.2f, -1, 0.4f}, {0, 17, -17}}, {16, {1, 0.5f, 0}, {3, -2, 1}},
                 {16, {0.3f, 1, 0.2f}, {-2, 2, 2}}};
    int placed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.degrees << " degrees about " << c.axis.x << " " << c.axis.y << " " << c.axis.z);
        LMXMeshExt scan = made;
        AlignStep step;
        float error = 0;
        if (!PlacedFrom(scan, body, TurnAbout(c.degrees, c.axis, {0, 0, 5 * mm}, c.offset * mm), chord, step, error)) continue;
        ++placed;
        EXPECT_LT(error, 4 * noise) << "reported " << step.residual / mm << " mm";
        EXPECT_LT(step.residual, noise + chord);
    }
    EXPECT_GE(placed, 2);
}

// A scan of one end of a long shaft (20 mm across, 600 mm long: its end face and some of its round
// side, five and nine times smaller than the part), started 1.7 degrees and 1.7 mm off: only the
// end face's few points hold it along the axis, and it ends at its place (up to a turn about the
// axis).
TEST_P(AutoAlignUnits, AScanOfTheEndOfALongShaftStartedNearEndsInPlace) {
    const float mm = 0.001f * Scale();
    const test::Round shaft{{0, 0, -300 * mm}, 10 * mm, 600 * mm};
    const float noise = 0.03f * mm;
    for (float ratio : {5.0f, 9.0f}) {
        SCOPED_TRACE(ratio);
        const float diagonal = std::sqrt(20.0f * 20 * 2 + 600.0f * 600) / ratio;
        const float length = std::sqrt(diagonal * diagonal - 800) * mm;
        LMXMeshExt scan = test::RoundsScan({shaft}, 1.0f * mm, noise, 11, [&](Vec3 p) { return p.z < 300 * mm - length; });
        const float chord = 0.005f * scan.GetDiagonal();
        LMXMeshExt body = test::RoundsBody({shaft}, chord);
        const Mat4 start = TurnAbout(1.7f, {1, 0.4f, 0.2f}, {0, 0, 300 * mm - length / 2}, Vec3{1.0f, -1.0f, 0.9f} * mm);
        scan.SetModelMatrix(start);
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr, chord));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].accepted);
        // Every point where it belongs up to a turn about the axis (the shaft's symmetry).
        float error = 0;
        const Mat4 placed = scan.GetModelMatrix();
        for (const Vec3& v : scan.vertices) {
            const Vec3 p = Mat4TransformPoint(placed, v);
            error = std::max(error, std::hypot(p.z - v.z, std::hypot(p.x, p.y) - std::hypot(v.x, v.y)));
        }
        EXPECT_LT(error, 4 * noise);
    }
}

// The noise of a scan is its spread about its surface, however coarse the scan: neighbourhoods
// that reach across an edge or round a curved side do not read the part's shape as noise, even
// where the scan's normals are blended across the edges.
TEST(AlignNoise, CoarseScansReadTheirNoiseNotTheirShape) {
    const float mm = 0.001f;
    const std::vector<test::Round> disk = test::BossedDisk(mm);
    const std::vector<test::Block> bar{{{0, 0, 0}, {100 * mm, 12 * mm, 8 * mm}}, {{40 * mm, 2 * mm, 7 * mm}, {6 * mm, 6 * mm, 6 * mm}}};
    struct Case {
        const char* what;
        LMXMeshExt scan;
        float noise;
    } cases[] = {{"box without noise, 30 points along", test::BoxScan(0.1f, 0.1f / 30), 0.0f},
                 {"box, 0.1 mm noise, 30 points along", test::BoxScan(0.1f, 0.1f / 30, 0.0001f, 0.3f, 3), 0.0001f},
                 {"disk with a boss, 2.9 mm apart", test::RoundsScan(disk, 2.9f * mm, 0.05f * mm, 7), 0.05f * mm},
                 {"shaft 20 mm across, 1 mm apart",
                  test::RoundsScan({{{0, 0, 0}, 10 * mm, 100 * mm}}, 1.0f * mm, 0.03f * mm, 11), 0.03f * mm},
                 {"flange with a key, 1.9 mm apart",
                  test::RoundsAndBlocksScan(test::FlangeRounds(mm), test::FlangeKey(mm), 1.9f * mm, 0.02f * mm, 21), 0.02f * mm},
                 {"bar with a block, 3.3 mm apart", test::BlocksScan(bar, 0.1f, 0.1f / 30, 0.02f * mm, 0.5f, 5, true), 0.02f * mm},
                 {"bar with a block, 3.3 mm apart, 0.1 mm noise", test::BlocksScan(bar, 0.1f, 0.1f / 30, 0.1f * mm, 0.5f, 5, true), 0.1f * mm},
                 {"hub with three keys, 4.4 mm apart",
                  test::RoundsAndBlocksScan(test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230}), 4.4f * mm, 0.05f * mm, 3),
                  0.05f * mm},
                 {"pocketed plate, a twentieth of its diagonal apart",
                  test::CoarseScanOf(test::PocketedPlateSolids(mm, true), mm, 20, 0.05f * mm, 11), 0.05f * mm},
                 {"pocketed plate, a thirtieth apart",
                  test::CoarseScanOf(test::PocketedPlateSolids(mm, true), mm, 30, 0.05f * mm, 12), 0.05f * mm},
                 {"pocketed plate without ledge and ear, a twentieth apart",
                  test::CoarseScanOf(test::PocketedPlateSolids(mm, false), mm, 20, 0.05f * mm, 13), 0.05f * mm},
                 {"pocketed plate, a twentieth apart, 0.1 mm noise",
                  test::CoarseScanOf(test::PocketedPlateSolids(mm, true), mm, 20, 0.1f * mm, 14), 0.1f * mm},
                 {"stepped bracket, a twentieth apart",
                  test::CoarseScanOf(test::SteppedBracketSolids(mm), mm, 20, 0.05f * mm, 15), 0.05f * mm},
                 {"stepped bracket, a thirtieth apart",
                  test::CoarseScanOf(test::SteppedBracketSolids(mm), mm, 30, 0.05f * mm, 16), 0.05f * mm}};
    // Normals as they come, and estimated from a few neighbours or from many (a scanner's software
    // blends a coarse scan's normals across every edge: a hub 20 mm high scanned 4.4 mm apart has
    // no point whose normal is its face's); as they come with a fifth or half of them zero (a file
    // that writes 0 0 0 where its tool had none).
    const struct {
        size_t estimated;
        int zeroTenths;
    } kinds[] = {{0, 0}, {10, 0}, {50, 0}, {0, 2}, {0, 5}};
    for (const Case& c : cases)
        for (const auto [estimated, zeroTenths] : kinds) {
        SCOPED_TRACE(::testing::Message() << c.what << (estimated ? ", normals estimated from " : "")
                                          << (estimated ? std::to_string(estimated) + " points" : "") << ", "
                                          << zeroTenths << " tenths of the normals zero");
        LMXMeshExt scan = c.scan;
        if (estimated) test::EstimateNormals(scan, estimated);
        for (size_t i = 0; i < scan.normals.size(); ++i)
            if (static_cast<int>((i * 7919) % 10) < zeroTenths) scan.normals[i] = {0, 0, 0};
        const ScanMeasure m = MeasureScan(scan);
        ASSERT_TRUE(m.usable);
        EXPECT_LT(m.noise, 1.3f * c.noise + 1e-3f * m.spacing);
        // (Without the neighbours that have no normal, a ball's plane follows its fewer points'
        // noise a little more.)
        EXPECT_GE(m.noise, (zeroTenths > 0 ? 0.7f : 0.8f) * c.noise);
    }
}

// Probed points, a few a face: the noise read between neighbours on one face is the probing
// noise, three points on a table beside the part (without noise) change nothing; where no two
// points share a face or every neighbour does (a dense scan), the pairs tell nothing.
TEST(AlignNoise, ProbedSetsReadTheirNoiseBetweenPointsOfOneFace) {
    const float mm = 0.001f;
    const test::PocketedPlate plate = test::PocketedPlateSolids(mm, true), bracket = test::SteppedBracketSolids(mm);
    for (float noise : {0.005f * mm, 0.02f * mm})
        for (const test::PocketedPlate* part : {&plate, &bracket})
            for (bool table : {false, true}) {
                SCOPED_TRACE(::testing::Message() << noise / mm << " mm, " << (part == &plate ? "plate" : "bracket")
                                                  << (table ? ", table" : ""));
                const LMXMeshExt set = test::ProbedPoints(part->rounds, part->blocks, 100, noise, table, mm, 7);
                const float read = MeasurePairNoise(set.vertices, set.normals);
                EXPECT_GT(read, 0.6f * noise);
                EXPECT_LT(read, 1.6f * noise);
            }
    const LMXMeshExt dense = test::BoxScan(0.1f, 0.1f / 30, 0.0001f, 0.3f, 3);
    EXPECT_EQ(MeasurePairNoise(dense.vertices, dense.normals), 0.0f);
    const LMXMeshExt sparse = test::ProbedPoints(plate.rounds, plate.blocks, 12, 0.01f * mm, false, mm, 7);
    EXPECT_EQ(MeasurePairNoise(sparse.vertices, sparse.normals), 0.0f);
    EXPECT_EQ(MeasurePairNoise(sparse.vertices, {}), 0.0f);
}

namespace {

// The noise that a scan of blocks, in its true place, is held to (AlignEngine::JudgeOnPart), with
// the parameters a run sets for it.
float NoiseHeldTo(const LMXMeshExt& scan, const std::vector<test::Block>& blocks) {
    const ScanMeasure measure = MeasureScan(scan);
    if (!measure.usable) return 0.0f;
    LMXMeshExt body = test::BlocksBody(blocks);
    AlignEngine engine(MakeAlignInterfaceTM());
    engine.params.icpDistanceFactor = 1.0f;
    engine.params.voxelSize = std::max(kVoxelPerDiagonal * measure.diagonal, measure.spacing);
    engine.params.surfaceTolerance = 0.0005f * measure.diagonal;  // the host's chord tolerance
    engine.params.maxResidual = ResidualLimit(measure, engine.params.surfaceTolerance);
    engine.params.noise = measure.noise;
    engine.params.normalsFollowSurfaces = measure.normalsFollowSurfaces;
    engine.params.residualFloor = kResidualFloor * measure.diagonal;
    engine.params.gatherRadius = 1.2f * measure.diagonal;
    if (!engine.BuildReferenceGrid({&body})) return 0.0f;
    engine.PrepareStep(scan);
    return engine.JudgeOnPart(Mat4Identity()).noise;
}

}  // namespace

// The noise read is the points' own (within 0.7 to 1.4 times it), however the points sample their
// surfaces:
// - dense scans of the stepped block, 0.05 to 0.5 mm apart, 0.02 to 0.3 mm noise on every
//   coordinate, and those whose noise is twice their spacing or more with it along the normals instead
//   (as a scanner's lies: each grid row of points then in one plane square to the surface), their
//   points in grid rows face by face, as a scanner lists them: the noise a pose in its true place is
//   held to. A third of the block's size below 0.2 mm apart, and the whole block 0.05 mm apart at
//   0.2 and 0.3 mm noise (948,472 points, whose even sample of every 48th, the points a pose is
//   judged on, lies in rows 0.15 mm apart along them);
// - dense scans with their normals estimated from 30 neighbours, the noise up to six times the
//   spacing, and a scanner's rows of rays over an L-bracket, 0.1 and 0.2 mm apart, noised along
//   the normal: what the scan reads of itself;
// - 100 points probed a few a face on faces of 9 mm2 and more (the pocketed plate, the stepped
//   bracket, the hub's three keys alone: 4 to 15 points on each of their faces), 0.005 to 0.02 mm
//   noise, about each face's plane or, where too few share a face, between neighbours on one face.
//   About the faces' planes, 30 such points, a point or two a face, read it as well or tell nothing.
TEST(AlignNoise, TheNoiseReadIsThePointsOwn) {
    const float mm = 0.001f;
    struct Dense {
        float spacing, noise, scale;
        bool everyCoordinate = true;  // noised on every coordinate as well as along the normals
    };
    std::vector<Dense> dense{{0.05f, 0.2f, 1.0f, false}, {0.05f, 0.3f, 1.0f, false}};
    for (float spacing : {0.05f, 0.1f, 0.25f, 0.5f})
        for (float noise : {0.02f, 0.1f, 0.3f}) dense.push_back({spacing, noise, spacing < 0.2f ? 1.0f / 3 : 1.0f});
    for (const Dense& d : dense)
        for (bool alongNormals : {false, true}) {
            if (alongNormals ? !(d.noise >= 2 * d.spacing) : !d.everyCoordinate) continue;
            SCOPED_TRACE(::testing::Message() << "dense, " << d.spacing << " mm apart, " << d.noise << " mm noise "
                                              << (alongNormals ? "along the normals" : "on every coordinate")
                                              << ", scale " << d.scale);
            const std::vector<test::Block> blocks = test::SteppedBlock(mm, d.scale);
            const LMXMeshExt scan = alongNormals ? test::NoisedAlongNormals(
                                                       test::BlocksScan(blocks, 1.0f, d.spacing * mm, 0.0f, 0.3f, 5, true), d.noise * mm, 5)
                                                 : test::BlocksScan(blocks, 1.0f, d.spacing * mm, d.noise * mm, 0.3f, 5, true);
            const float read = NoiseHeldTo(scan, blocks);
            EXPECT_GE(read, 0.7f * d.noise * mm);
            EXPECT_LE(read, 1.4f * d.noise * mm);
        }
    // Normals as point-cloud tools estimate them, from each point's 30 nearest neighbours: where the
    // noise is several times the spacing, they point anywhere and tell nothing of the surface.
    for (const Dense& d : {Dense{0.05f, 0.2f, 1.0f / 3}, Dense{0.05f, 0.3f, 1.0f / 3}, Dense{0.1f, 0.5f, 1.0f},
                           Dense{0.25f, 0.05f, 1.0f}}) {
        SCOPED_TRACE(::testing::Message() << "dense, " << d.spacing << " mm apart, " << d.noise
                                          << " mm noise, normals from 30 neighbours, scale " << d.scale);
        const std::vector<test::Block> blocks = test::SteppedBlock(mm, d.scale);
        LMXMeshExt scan = test::BlocksScan(blocks, 1.0f, d.spacing * mm, d.noise * mm, 0.3f, 6, true);
        test::EstimateNormals(scan, 30);
        const float read = NoiseHeldTo(scan, blocks);
        EXPECT_GE(read, 0.7f * d.noise * mm);
        EXPECT_LE(read, 1.4f * d.noise * mm);
    }
    // A scanner's rows: rays 0.1 to 0.2 mm apart from one side, each ray's first hit on an L-bracket
    // with a boss, pins and a slot, noised along the surface's normal, normals from 30 neighbours.
    const test::PocketedPlate rowed = test::SlottedLBracketSolids(mm);
    for (const auto& [spacing, noise] : {std::pair{0.1f, 0.1f}, std::pair{0.2f, 0.3f}, std::pair{0.2f, 0.05f}}) {
        SCOPED_TRACE(::testing::Message() << "rows of rays " << spacing << " mm apart, " << noise << " mm noise along the normals");
        LMXMeshExt scan = test::NoisedAlongNormals(test::RayGridScan(rowed.rounds, rowed.blocks, {-0.5f, -0.3f, -1}, spacing * mm),
                                                   noise * mm, 9);
        test::EstimateNormals(scan, 30);
        const float read = MeasureScan(scan).noise;
        EXPECT_GE(read, 0.7f * noise * mm);
        EXPECT_LE(read, 1.4f * noise * mm);
    }
    const test::PocketedPlate plate = test::PocketedPlateSolids(mm, true), bracket = test::SteppedBracketSolids(mm);
    const test::PocketedPlate keys{{}, test::HubKeys(mm, {0, 100, 230})};
    for (float noise : {0.005f, 0.01f, 0.02f})
        for (const test::PocketedPlate* part : {&plate, &bracket, &keys})
            for (size_t count : {30, 100})
                for (unsigned seed : {7u, 8u}) {
                    SCOPED_TRACE(::testing::Message() << "probed, " << count << " points, " << noise << " mm noise, "
                                                      << (part == &plate ? "plate" : part == &bracket ? "bracket" : "keys")
                                                      << ", seed " << seed);
                    const LMXMeshExt set = test::ProbedPoints(part->rounds, part->blocks, count, noise * mm, false, mm, seed);
                    // About each face's plane where enough points share faces, else (100 points)
                    // between neighbours on one face, as the fit of a probed set reads it.
                    const float faces = MeasureFaceNoise(set.vertices, set.normals);
                    if (count < 100 && faces == 0) continue;
                    const float read = faces > 0 ? faces : MeasurePairNoise(set.vertices, set.normals);
                    EXPECT_GE(read, 0.7f * noise * mm);
                    EXPECT_LE(read, 1.4f * noise * mm);
                }
}

// Each scan is judged by its own noise, whichever was selected first: two scans of a box, one with
// ten times the other's noise, get the same bands in either order.
TEST_F(AutoAlignTest, EachScanIsJudgedByItsOwnNoiseInAnyOrder) {
    const float size = 0.1f;
    LMXMeshExt body = test::BlocksBody(test::BoxBlocks(size));
    std::map<std::string, float> bands[2];
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        LMXMeshExt quiet = test::BoxScan(size, 0.004f, 0.00002f, 0.3f, 3), loud = test::BoxScan(size, 0.004f, 0.0002f, 0.6f, 4);
        quiet.name = "quiet", loud.name = "loud";
        quiet.SetModelMatrix(test::RigidMotion(4, {1, 2, 3}, {0.002f, 0, 0}));
        loud.SetModelMatrix(test::RigidMotion(-4, {3, 2, 1}, {0, 0.002f, 0}));
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, order ? std::vector{&loud, &quiet} : std::vector{&quiet, &loud}, {&body},
                                     nullptr));
        ASSERT_EQ(results.size(), 2u);
        for (const AlignStep& s : results) {
            EXPECT_TRUE(s.accepted) << s.mesh->name;
            bands[order][s.mesh->name] = s.fit.limit;
        }
    }
    EXPECT_GT(bands[0]["loud"], 5 * bands[0]["quiet"]);
    for (const char* name : {"quiet", "loud"}) EXPECT_FLOAT_EQ(bands[0][name], bands[1][name]) << name;
}

namespace {

// The turn about z (degrees) that a placement gives a point at radius r on the x axis, measured as
// where the point ends up.
// The chord tolerance of a body's faces as the host tessellates them for the command, per unit of
// the diagonal: a quarter of its default curve tolerance, 0.2% of the body's diagonal.
constexpr float kHostFaces = 0.0005f;

// The diagonal of the box that holds rounds and blocks.
float Diagonal(const std::vector<test::Round>& rounds, const std::vector<test::Block>& blocks) {
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi = lo * -1.0f;
    const auto hold = [&](Vec3 p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    };
    for (const test::Round& r : rounds) {
        hold(r.base - Vec3{r.radius, r.radius, 0});
        hold(r.base + Vec3{r.radius, r.radius, r.height});
    }
    for (const test::Block& b : blocks) {
        const Vec3 half = Vec3{b.sides[0], b.sides[1], b.sides[2]} * 0.5f;
        hold(b.centre - half);
        hold(b.centre + half);
    }
    return Length(hi - lo);
}

float TurnAboutZ(const Mat4& placement, float r) {
    const Vec3 p = Mat4TransformPoint(placement, {r, 0, 0});
    return std::atan2(p.y, p.x) * 180.0f / static_cast<float>(M_PI);
}

}  // namespace

// A scan that fits nowhere (a flange's shrunk to a tenth: read with the wrong File Units, yet
// within the sizes the run takes), every ICP run of its coarse pass ending far above the limit, is
// refused in the coarse pass and told by every point's distance where it stood, measured on the
// faces; no fine pass searches it again. The same scan whole, from the same start, is placed.
TEST_P(AutoAlignUnits, AScanFoundNowhereIsToldWhereItStoodWithoutAFinePass) {
    const float mm = 0.001f * Scale();
    const test::PartScan flange = test::NearSymmetricScan(test::NearSymmetric::Flange, mm, 0.6f * mm, 0.02f * mm);
    const Mat4 away = test::RigidMotion(5, {1, 0.5f, 0.2f}, Vec3{2, -1, 1} * mm);
    for (float scale : {0.1f, 1.0f}) {
        SCOPED_TRACE(scale);
        LMXMeshExt scan = flange.scan;
        for (Vec3& v : scan.vertices) v = v * scale;
        TransformPointsAndNormals(scan.vertices, scan.normals, away);
        scan.UpdateBoundingBox();
        const float tolerance = 0.005f * scan.GetDiagonal();  // the command's chord tolerance
        LMXMeshExt body = test::JoinedBodies({test::RoundsBody(flange.rounds, tolerance), test::BlocksBody(flange.blocks)});
        const Mat4 before = scan.GetModelMatrix();
        std::vector<AlignStep> results, seen;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, [&](AlignStep* s) { seen.push_back(*s); }, tolerance));
        ASSERT_EQ(results.size(), 1u);
        if (scale == 1.0f) {
            EXPECT_TRUE(results[0].accepted);
            continue;
        }
        EXPECT_FALSE(results[0].accepted);
        EXPECT_EQ(seen.size(), 2u);  // the coarse pass's two cycles, no fine pass
        const Mat4 after = scan.GetModelMatrix();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(Mat4)), 0);
        const double there = SurfaceFitMeter({&body}).Measure(scan.vertices, before, 0.0f, 0, true).rmsAll;
        EXPECT_NEAR(results[0].residual, there, 0.05 * there);
    }
}

// A flange scanned coarsely (about 3,600 points, a sixtieth of its size apart, 0.02 mm noise): only
// the key's few points fix its turn about the axis. Started 2 degrees and 2 mm from its place
// (against bodies tessellated finely and with the command's chord tolerance), and turned 60 to 170
// degrees, it ends at its place, never turned with the key's points off the key.
TEST_P(AutoAlignUnits, ACoarseScanOfARoundPartWithOneKeyEndsInPlace) {
    const float mm = 0.001f * Scale();
    const std::vector<test::Round> rounds = test::FlangeRounds(mm);
    const std::vector<test::Block> key = test::FlangeKey(mm);
    const float noise = 0.02f * mm;
    // A sixtieth of its size apart (3,784 points), and a thirtieth (1,776: the key has a dozen).
    const LMXMeshExt made[] = {test::RoundsAndBlocksScan(rounds, key, 1.9f * mm, noise, 21),
                               test::RoundsAndBlocksScan(rounds, key, 80.0f / 30 * mm, noise, 21)};
    const float commandChord = 0.005f * made[0].GetDiagonal();
    struct Case {
        float degrees, offset, chord;  // offset in mm
        unsigned seed;                 // of the axis and the offset's direction
        int scan = 0;
    } cases[] = {{2, 2, noise, 1},          {2, 2, noise, 2},           {2, 2, commandChord, 1},
                 {2, 2, commandChord, 3},   {60, 10, commandChord, 2},  {120, 10, commandChord, 1},
                 {170, 10, commandChord, 3}, {10, 10, commandChord, 24, 1}};
    for (const Case& c : cases) {
        LMXMeshExt body = test::JoinedBodies({test::RoundsBody(rounds, c.chord), test::BlocksBody(key)});
        std::mt19937 gen(c.seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        const Vec3 axis{unit(gen), unit(gen), unit(gen)}, offset = Normalize({unit(gen), unit(gen), unit(gen)}) * c.offset;
        SCOPED_TRACE(::testing::Message() << c.degrees << " degrees, chord " << c.chord / mm << " mm, seed " << c.seed
                                          << ", scan " << c.scan);
        LMXMeshExt scan = made[c.scan];
        scan.SetModelMatrix(TurnAbout(c.degrees, axis, {0, 0, 5 * mm}, offset * mm));
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr, c.chord));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].accepted);
        EXPECT_LT(std::fabs(TurnAboutZ(scan.GetModelMatrix(), 25 * mm)), 0.5f);
        EXPECT_LT(test::PointsError(scan.vertices, scan.GetModelMatrix(), Mat4Identity()), 4 * noise)
            << "reported " << results[0].residual / mm << " mm";
        EXPECT_GT(results[0].fit.overlap, 0.999f);
    }
}

// A bar with one small block near an end, scanned a thirtieth of its length apart (a few hundred
// points, 0.02 mm noise, normals as given and as a scanner's software estimates them), started a
// little off and judged within the chord tolerance the command passes: the pose converges on the
// faces themselves and ends as close as the noise allows, not where the coarse matching left it.
TEST_P(AutoAlignUnits, ACoarseScanOfABarWithABlockEndsOnItsFaces) {
    const float mm = 0.001f * Scale();
    const std::vector<test::Block> blocks{{{0, 0, 0}, {100 * mm, 12 * mm, 8 * mm}},
                                          {{40 * mm, 2 * mm, 7 * mm}, {6 * mm, 6 * mm, 6 * mm}}};
    const float noise = 0.02f * mm;
    LMXMeshExt body = test::BlocksBody(blocks);
    for (bool estimated : {false, true}) {
        LMXMeshExt made = test::BlocksScan(blocks, 100 * mm, 100.0f / 30 * mm, noise, 0.5f, 5, true);
        if (estimated) test::EstimateNormals(made, 10);
        const float chord = 0.005f * made.GetDiagonal();
        for (unsigned seed = 1; seed <= 4; ++seed) {
            std::mt19937 gen(seed);
            std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
            const Vec3 axis{unit(gen), unit(gen), unit(gen)}, offset = Vec3{unit(gen), unit(gen), unit(gen)} * 3.0f;
            SCOPED_TRACE(::testing::Message() << (estimated ? "estimated normals" : "normals given") << ", seed " << seed);
            LMXMeshExt scan = made;
            scan.SetModelMatrix(TurnAbout(3.0f * seed, axis, {0, 0, 0}, offset * mm));
            std::vector<AlignStep> results;
            ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr, chord));
            ASSERT_EQ(results.size(), 1u);
            EXPECT_TRUE(results[0].accepted);
            const double trueRms = test::TrueFitRms(blocks, scan, scan.GetModelMatrix());
            EXPECT_LT(test::PointsError(scan.vertices, scan.GetModelMatrix(), Mat4Identity()), 4 * noise);
            EXPECT_LT(trueRms, 1.3 * noise);
        }
    }
}

// A body 1.5 km from the origin, whose single-precision coordinates there are 0.12 mm apart, and two
// scans of it: one with 0.1 mm of noise, which they can be measured to, and one with 0.02 mm, which
// they cannot. Each scan is judged by its own limit, whichever was selected first: the loud one is
// aligned, the quiet one refused saying why, in either order.
TEST_P(AutoAlignUnits, EachScanMeetsTheFarPartsPrecisionByItsOwnLimitInAnyOrder) {
    const float size = 0.2f * Scale();
    const std::vector<test::Block> blocks = test::BossBlocks(size);
    const double out[3] = {1500.0 * Scale(), -300.0 * Scale(), 100.0 * Scale()};
    LMXMeshExt body = test::BlocksBody(blocks);
    for (Vec3& v : body.vertices) v = {float(v.x + out[0]), float(v.y + out[1]), float(v.z + out[2])};
    body.UpdateBoundingBox();
    const float step = CoordinateStep({&body});
    const Mat4 away = test::RigidMotion(3, {1, 2, 3}, Vec3{0.005f, -0.01f, 0.005f} * size);
    auto scanOf = [&](const char* name, float noise, unsigned seed) {
        LMXMeshExt near = test::BlocksScan(blocks, size, 0.005f * Scale(), noise * Scale(), 0.5f, seed, true);
        TransformPointsAndNormals(near.vertices, near.normals, away);
        LMXMeshExt far = test::KeptFar(near, out);
        far.name = name;
        return far;
    };
    for (bool quietFirst : {true, false}) {
        SCOPED_TRACE(quietFirst ? "quiet first" : "loud first");
        LMXMeshExt quiet = scanOf("quiet", 0.00002f, 3), loud = scanOf("loud", 0.0001f, 4);
        const Mat4 quietBefore = quiet.GetModelMatrix();
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, quietFirst ? std::vector{&quiet, &loud} : std::vector{&loud, &quiet}, {&body},
                                     nullptr));
        ASSERT_EQ(results.size(), 2u);
        for (const AlignStep& s : results) {
            SCOPED_TRACE(s.mesh->name);
            if (s.mesh == &quiet) {
                EXPECT_FALSE(s.accepted);
                EXPECT_EQ(s.referenceStep, step);
                const Mat4 after = quiet.GetModelMatrix();
                EXPECT_EQ(std::memcmp(&quietBefore, &after, sizeof(Mat4)), 0);
            } else {
                EXPECT_TRUE(s.accepted);
                EXPECT_EQ(s.referenceStep, 0.0f);
            }
        }
        EXPECT_EQ(results[0].mesh, quietFirst ? &quiet : &loud);
    }
}

// Parts told from their near-symmetric poses only by a few points: a flange whose key holds under
// a thousandth of the scan's points, a hub whose two pins trade places when it is turned 70
// degrees about its axis, a U channel whose legs trade places when it is flipped. Coarse and fine
// scans, normals given and estimated, judged within the command's chord tolerance, started near
// (tilted, or turned about the flange's axis, which only the key's points hold against the facets
// of its round faces), turned far, and at the wrong place itself: each ends at its place, or is
// refused where it was; never at the near-symmetric pose told as a fit.
TEST_P(AutoAlignUnits, NearlySymmetricPartsEndInPlaceOrAreRefused) {
    const float mm = 0.001f * Scale();
    using enum test::NearSymmetric;
    struct Case {
        const char* what;
        test::NearSymmetric part;
        float step, noise;  // mm
        bool estimated;     // normals as a scanner's software estimates them
        float degrees;
        Vec3 axis, offset;  // the start: turned about the axis through the part's centre, then moved (mm)
        bool mustPlace;     // refusal is no answer
    } cases[] = {
        {"flange, small key, turned about its axis", Flange, 0.6f, 0.02f, false, 120, {0, 0, 1}, {1, -1, 0.5f}, true},
        {"flange, small key, near", Flange, 0.6f, 0.02f, false, 2, {1, 0.4f, 0.3f}, {1.2f, -1, 1.2f}, true},
        {"flange, small key, near, turned about its axis", Flange, 0.6f, 0.02f, true, -2, {0, 0, 1}, {0.3f, 0.5f, -0.2f}, true},
        {"hub at the other pin's place", Hub, 2.0f, 0.1f, true, 70, {0, 0, 1}, {0.5f, 0.5f, 0}, false},
        {"hub at the other pin's place, fine", Hub, 1.0f, 0.02f, true, 70, {0, 0, 1}, {0.5f, 0.5f, 0}, false},
        {"hub turned", Hub, 2.0f, 0.1f, true, 130, {0.3f, 1, 0.2f}, {10, -5, 3}, false},
        {"channel flipped", Channel, 1.5f, 0.1f, false, 180, {0, 0, 1}, {0.5f, 0.5f, 0}, false},
        {"channel turned", Channel, 1.5f, 0.1f, false, 150, {1, -2, 0.5f}, {20, 10, -10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float noise = c.noise * mm;
        auto [rounds, blocks, scan] = test::NearSymmetricScan(c.part, mm, c.step * mm, noise);
        if (c.estimated) test::EstimateNormals(scan, 10);
        const float chord = 0.005f * scan.GetDiagonal();
        std::vector<LMXMeshExt> parts;
        if (!rounds.empty()) parts.push_back(test::RoundsBody(rounds, chord));
        if (!blocks.empty()) parts.push_back(test::BlocksBody(blocks));
        LMXMeshExt body = test::JoinedBodies(parts);
        const Vec3 centre = c.part == Channel ? Vec3{0, 0, 10 * mm} : Vec3{0, 0, 0};
        AlignStep step;
        float error = 0;
        if (!PlacedFrom(scan, body, TurnAbout(c.degrees, c.axis, centre, c.offset * mm), chord, step, error)) {
            EXPECT_FALSE(c.mustPlace);
            continue;
        }
        EXPECT_LT(error, 4 * noise) << "reported " << step.residual / mm << " mm";
    }
}

namespace {

// The fine pass's parameters for a scan so measured, against faces within that chord tolerance, as
// the run sets them.
void SetFinePass(AlignEngine& engine, const ScanMeasure& measure, float chord) {
    engine.params.icpDistanceFactor = 1.0f;
    engine.params.voxelSize = std::max(kVoxelPerDiagonal * measure.diagonal, measure.spacing);
    engine.params.surfaceTolerance = chord;
    engine.params.maxResidual = ResidualLimit(measure, chord);
    engine.params.noise = measure.noise;
    engine.params.residualFloor = kResidualFloor * measure.diagonal;
    engine.params.gatherRadius = 1.2f * measure.diagonal;
}

}  // namespace

// The fine pass refines a pose the coarse pass placed: a U channel placed flipped about its upright
// axis (its legs, 30 and 32 mm, trading places) lies on its body within a band that the command's
// chord tolerance widens past the legs' difference (0.8 mm: 0.005 of the scan's box in a turned
// scanner's frame), every point within it. The flip back is among the poses it compares, and it
// ends in place.
TEST_P(AutoAlignUnits, TheFinePassComparesTheFlipOfAPlacedPose) {
    const float mm = 0.001f * Scale();
    const float noise = 0.1f * mm, chord = 0.8f * mm;
    auto [rounds, blocks, scan] = test::NearSymmetricScan(test::NearSymmetric::Channel, mm, 1.5f * mm, noise);
    LMXMeshExt body = test::BlocksBody(blocks);
    const ScanMeasure measure = MeasureScan(scan);
    AlignEngine engine(MakeAlignInterfaceTM());
    SetFinePass(engine, measure, chord);
    ASSERT_TRUE(engine.BuildReferenceGrid({&body}));
    scan.SetModelMatrix(TurnAbout(180, {0, 0, 1}, {0, 0, 0}, Vec3{0.3f, -0.2f, 0.1f} * mm));
    engine.PrepareStep(scan);
    PlaceOptions options;
    options.refineOnly = true;
    Mat4 placed;
    float residual = 0;
    ASSERT_TRUE(engine.Place(options, placed, residual));
    EXPECT_LT(test::PointsError(scan.vertices, placed, Mat4Identity()), 4 * noise);
}

// Real scans hold points off the part in every pose (strays): a flange whose 1.5 x 1.5 x 2 mm key
// holds 57 of its 36,755 points, 0.02 mm noise, turned 120 degrees about its axis, with 20 or 60
// strays just above its top face (0.5 to 3 mm, within the band in some poses) or 60 far above it
// (20 to 30 mm): the strays decide nothing, and the key's points put it in place.
TEST_P(AutoAlignUnits, StraysDoNotSwayTheTurnOfARoundPart) {
    const float mm = 0.001f * Scale();
    const float noise = 0.02f * mm;
    const test::PartScan part = test::NearSymmetricScan(test::NearSymmetric::Flange, mm, 0.6f * mm, noise);
    const float chord = 0.005f * part.scan.GetDiagonal();
    LMXMeshExt body = test::JoinedBodies({test::RoundsBody(part.rounds, chord), test::BlocksBody(part.blocks)});
    struct Case {
        size_t count;
        float from, to;  // mm above the top face
    } cases[] = {{20, 0.5f, 3}, {60, 0.5f, 3}, {60, 20, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " strays " << c.from << " to " << c.to << " mm above");
        LMXMeshExt scan = part.scan;
        test::AddStrays(scan, c.count, c.from, c.to, mm, 5);
        AlignStep step;
        float error = 0;
        ASSERT_TRUE(PlacedFrom(scan, body, TurnAbout(120, {0, 0, 1}, {0, 0, 0}, Vec3{1, -1, 0.5f} * mm), chord, step, error));
        EXPECT_LT(test::PointsError(part.scan.vertices, scan.GetModelMatrix(), Mat4Identity()), 4 * noise)
            << "turned " << TurnAboutZ(scan.GetModelMatrix(), 25 * mm) << " degrees, reported " << step.residual / mm << " mm";
    }
}


// Hubs round but for three pins (at 0, 100 and 230 degrees, where two turns lay two pins onto
// two, and at 0, 90 and 270 degrees, where a quarter turn or a flip lays two onto two) and for
// two (at 0 and 70 degrees), scanned coarsely (a thirtieth of their size apart, 9 points a pin),
// clean and with 0.05 and 0.1 mm noise, normals estimated, judged within the command's chord
// tolerance, from seeded medium, large and upside-down starts: each ends in place, every pin on
// its pin, or is refused where it was; never turned or upside down told as a fit.
// Each hub a test of its own, in metres and millimetres: three quarters of its starts at least
// end in place (the rest refused).
namespace {

struct PinnedHubCase {
    const char* what;
    std::vector<test::Round> (*rounds)(float mm);
    float noise;  // mm
    unsigned seed;
};
std::vector<test::Round> PinsAt0And100And230(float mm) { return test::PinnedHub(mm, {0, 100, 230}); }
std::vector<test::Round> PinsAt0And90And270(float mm) { return test::PinnedHub(mm, {0, 90, 270}); }
std::vector<test::Round> PinsAt0And70(float mm) { return test::PinnedHub(mm, {0, 70}); }
const PinnedHubCase kPinnedHubCases[] = {{"three pins at 0, 100, 230", PinsAt0And100And230, 0.0f, 1},
                                         {"three pins at 0, 100, 230", PinsAt0And100And230, 0.05f, 2},
                                         {"three pins at 0, 100, 230", PinsAt0And100And230, 0.1f, 3},
                                         {"three pins at 0, 90, 270", PinsAt0And90And270, 0.05f, 4},
                                         {"two pins at 0, 70", PinsAt0And70, 0.1f, 5}};

class CoarseScansOfHubsWithPins : public AutoAlignTest, public ::testing::WithParamInterface<std::tuple<float, size_t>> {};

}  // namespace

TEST_P(CoarseScansOfHubsWithPins, EndInPlaceFromFarStarts) {
    const float mm = 0.001f * std::get<0>(GetParam());
    const PinnedHubCase& c = kPinnedHubCases[std::get<1>(GetParam())];
    const std::vector<test::Round> rounds = c.rounds(mm);
    int placed = 0, runs = 0;
    const float noise = c.noise * mm;
    LMXMeshExt made = test::RoundsScan(rounds, 88.0f / 30 * mm, noise, 7 + c.seed);
    test::EstimateNormals(made, 10);
    const float chord = 0.005f * made.GetDiagonal();
    LMXMeshExt body = test::RoundsBody(rounds, chord);
    for (const Mat4& start : test::SeededStarts(c.seed, 2, 20 * mm)) {
        SCOPED_TRACE(::testing::Message() << c.what << ", noise " << c.noise << " mm, seed " << c.seed << ", start " << runs);
        ++runs;
        LMXMeshExt scan = made;
        AlignStep step;
        float error = 0;
        if (!PlacedFrom(scan, body, start, chord, step, error)) continue;
        ++placed;
        EXPECT_LT(error, 0.2f * mm) << "turned " << TurnAboutZ(scan.GetModelMatrix(), 27 * mm) << " degrees, reported "
                                    << step.residual / mm << " mm, " << step.fit.overlap;
    }
    EXPECT_GE(4 * placed, 3 * runs);
}

INSTANTIATE_TEST_SUITE_P(MetresAndMillimetres, CoarseScansOfHubsWithPins,
                         ::testing::Combine(::testing::Values(1.0f, 1000.0f),
                                            ::testing::Range<size_t>(0, std::size(kPinnedHubCases))));

// Parts round but for keys: a hub with three square keys on its top at unequal angles (0, 100 and
// 230 degrees: turned 130 degrees, two keys lie on keys and one on the flat top), and a shaft with
// a collar and one key standing out of its side, scanned coarsely (a thirtieth and a twentieth of
// their size apart, a few points a key, 0.05 and 0.1 mm noise; on a grid, or thinned from a fine
// scan to one point of each cube in the scanner's frame, so that its points lie irregularly and
// the turned answer leaves points of the flat top where a key stands), judged within a chord
// tolerance of a two-hundredth and a five-hundredth of their size and started near each of their
// turned poses (and near their place, where a turn of a few degrees leaves the key's points beside
// the key yet within the band): each ends in place, every key on its key; never turned about its
// axis told as a fit.
TEST_P(AutoAlignUnits, KeyedRoundPartsEndInPlaceFromNearTheirTurnedPoses) {
    const float mm = 0.001f * Scale();
    const float hub = std::sqrt(7776.0f);  // the keyed hub's diagonal, mm
    struct Case {
        const char* what;
        std::vector<test::Round> rounds;
        std::vector<test::Block> keys;
        float step, noise;  // mm
        float chord;        // the bodies' chord tolerance, per unit of the scan's diagonal
        float turn;         // the start (test::NearTurnedPose)
        unsigned seed;
        // The seed of a scan thinned to cubes of `step` (test::ThinnedScan), judged against faces
        // as finely tessellated as the host gives them; 0: a scan on a grid.
        unsigned thinned = 0;
    } cases[] = {
        {"hub, three keys", test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230}), 88.0f / 30, 0.05f, 0.005f, 130, 1},
        {"hub, three keys", test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230}), 88.0f / 20, 0.05f, 0.005f, 130, 2},
        {"hub, three keys, thinned", test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230}), hub / 30, 0.05f, 0.005f, 130,
         2851, 285},
        {"hub, three keys, thinned", test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230}), hub / 30, 0.05f, 0.005f, 130,
         4150, 415},
        // A twentieth apart: 3 to 10 points on the keys. Turned 130 degrees, one key's point lies
        // off the part (the only point either pose leaves off); or none does, and only the keys'
        // points (the round faces lie on themselves at every turn) tell the turns apart.
        {"hub, three keys, thinned", test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230}), hub / 20, 0.05f, 0.005f, 130,
         4010, 388},
        {"hub, three keys, thinned", test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230}), hub / 20, 0.05f, 0.005f, 230,
         4170, 394},
        {"hub, three keys, thinned", test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230}), hub / 20, 0.05f, 0.005f, 230,
         4440, 421},
        {"shaft, one key", test::KeyedShaftRounds(mm), test::ShaftKey(mm), 89.0f / 30, 0.05f, 0.005f, 130, 2},
        {"shaft, one key", test::KeyedShaftRounds(mm), test::ShaftKey(mm), 89.0f / 30, 0.05f, 0.005f, 30, 4},
        {"shaft, one key", test::KeyedShaftRounds(mm), test::ShaftKey(mm), 89.0f / 30, 0.1f, 0.005f, 230, 5},
        // Turned a little, the key's points lie beside the key yet within the band: none is off.
        {"shaft, one key", test::KeyedShaftRounds(mm), test::ShaftKey(mm), 89.0f / 30, 0.05f, 0.005f, 100, 1},
        {"shaft, one key", test::KeyedShaftRounds(mm), test::ShaftKey(mm), 89.0f / 30, 0.05f, 0.002f, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << ", " << c.step << " mm apart, noise " << c.noise << " mm, chord "
                                          << c.chord << " of the diagonal, turned " << c.turn << ", seed " << c.seed);
        const float noise = c.noise * mm;
        const Mat4 start = test::NearTurnedPose(c.turn, c.seed, mm);
        const LMXMeshExt made = c.thinned ? test::ThinnedScan(c.rounds, c.keys, 0.3f * mm, c.step * mm, noise, c.thinned, start)
                                          : test::RoundsAndBlocksScan(c.rounds, c.keys, c.step * mm, noise, 3);
        const float chord = c.chord * made.GetDiagonal();
        const float faces = c.thinned ? kHostFaces * Diagonal(c.rounds, c.keys) : chord;
        LMXMeshExt body = test::JoinedBodies({test::RoundsBody(c.rounds, faces), test::BlocksBody(c.keys)});
        LMXMeshExt scan = made;
        AlignStep step;
        float error = 0;
        ASSERT_TRUE(PlacedFrom(scan, body, start, chord, step, error));
        EXPECT_LT(error, 4 * noise) << "turned " << TurnAboutZ(scan.GetModelMatrix(), 27 * mm) << " degrees, reported "
                                    << step.residual / mm << " mm, " << step.fit.overlap;
    }
}

// Aligning again from the answer gives the answer: every part the tests above judge (boxes with and
// without a boss, the ribbed plate, the bracket, a box on a table, the disk with a boss, flanges
// with a key and with a small key, with strays, the hubs with pins and with keys, the channel, the
// bar with a block, the shaft with a key), scanned as there and started a little off (the shaft
// also near a turned pose), is aligned; started again where it ended, it ends at the same pose.
// The hubs and shafts run as a test of their own, so that CTest runs the two halves as processes
// of their own.
void AutoAlignUnits::AlignAgainFromTheAnswer(bool hubsAndShafts) {
    const float mm = 0.001f * Scale();
    struct Fixture {
        const char* what;
        LMXMeshExt scan, body;
        float noise;
        std::optional<Mat4> start;  // none: a little off its place
    };
    const float box = 200 * mm;
    const auto blocksFixture = [&](const char* what, const std::vector<test::Block>& blocks, float size, float step,
                                   float noise, bool onTable) {
        LMXMeshExt scan = test::BlocksScan(blocks, size, step, noise, 0.5f, 5, true);
        if (onTable)
            for (float x = -size; x < size; x += 2 * step)
                for (float y = -size; y < size; y += 2 * step) {
                    if (std::fabs(x) < 0.55f * size && std::fabs(y) < 0.4f * size) continue;
                    scan.vertices.push_back({x, y, -0.2f * size});
                    scan.normals.push_back({0, 0, 1});
                }
        scan.UpdateBoundingBox();
        return Fixture{what, scan, test::BlocksBody(blocks), noise, std::nullopt};
    };
    const auto roundsFixture = [&](const char* what, const std::vector<test::Round>& rounds,
                                   const std::vector<test::Block>& blocks, float step, float noise, bool estimated) {
        LMXMeshExt scan = test::RoundsAndBlocksScan(rounds, blocks, step, noise, 21);
        if (estimated) test::EstimateNormals(scan, 10);
        const float chord = 0.005f * scan.GetDiagonal();
        std::vector<LMXMeshExt> parts{test::RoundsBody(rounds, chord)};
        if (!blocks.empty()) parts.push_back(test::BlocksBody(blocks));
        return Fixture{what, scan, test::JoinedBodies(parts), noise, std::nullopt};
    };
    std::vector<Fixture> fixtures;
    fixtures.push_back(blocksFixture("box", test::BoxBlocks(box), box, 0.012f * box, 0.001f * box, false));
    fixtures.push_back(blocksFixture("box with a boss", test::BossBlocks(box), box, 0.012f * box, 0.001f * box, false));
    fixtures.push_back(blocksFixture("ribbed plate", test::RibbedPlateBlocks(box), box, 0.012f * box, 0.001f * box, false));
    fixtures.push_back(blocksFixture("bracket", test::BracketBlocks(box), box, 0.012f * box, 0.001f * box, false));
    fixtures.push_back(blocksFixture("box on a table", test::BoxBlocks(box), box, 0.012f * box, 0.001f * box, true));
    fixtures.push_back(blocksFixture("channel", test::ChannelBlocks(mm), 90 * mm, 1.5f * mm, 0.1f * mm, false));
    fixtures.push_back(blocksFixture("bar with a block",
                                     {{{0, 0, 0}, {100 * mm, 12 * mm, 8 * mm}}, {{40 * mm, 2 * mm, 7 * mm}, {6 * mm, 6 * mm, 6 * mm}}},
                                     100 * mm, 100.0f / 30 * mm, 0.02f * mm, false));
    fixtures.push_back(roundsFixture("disk with a boss", test::BossedDisk(mm), {}, 2.9f * mm, 0.05f * mm, false));
    fixtures.push_back(roundsFixture("flange with a key", test::FlangeRounds(mm), test::FlangeKey(mm), 80.0f / 30 * mm,
                                     0.02f * mm, true));
    fixtures.push_back(roundsFixture("flange with a small key", test::FlangeRounds(mm), test::FlangeSmallKey(mm), 0.6f * mm,
                                     0.02f * mm, false));
    fixtures.push_back(roundsFixture("flange with a small key and strays", test::FlangeRounds(mm), test::FlangeSmallKey(mm),
                                     0.6f * mm, 0.02f * mm, false));
    test::AddStrays(fixtures.back().scan, 60, 0.5f, 3, mm, 5);
    fixtures.push_back(roundsFixture("hub with two pins", test::HubRounds(mm), {}, 2 * mm, 0.1f * mm, true));
    fixtures.push_back(roundsFixture("hub with three pins", test::PinnedHub(mm, {0, 100, 230}), {}, 88.0f / 30 * mm,
                                     0.05f * mm, true));
    fixtures.push_back(roundsFixture("hub with three keys", test::KeyedHubRounds(mm), test::HubKeys(mm, {0, 100, 230}),
                                     88.0f / 30 * mm, 0.05f * mm, false));
    fixtures.push_back(roundsFixture("shaft with a key", test::KeyedShaftRounds(mm), test::ShaftKey(mm), 89.0f / 30 * mm,
                                     0.05f * mm, false));
    // The scan and start of a row of KeyedRoundPartsEndInPlaceFromNearTheirTurnedPoses.
    {
        LMXMeshExt scan = test::RoundsAndBlocksScan(test::KeyedShaftRounds(mm), test::ShaftKey(mm), 89.0f / 30 * mm,
                                                    0.05f * mm, 3);
        const float chord = 0.005f * scan.GetDiagonal();
        LMXMeshExt body = test::JoinedBodies({test::RoundsBody(test::KeyedShaftRounds(mm), chord), test::BlocksBody(test::ShaftKey(mm))});
        fixtures.push_back({"shaft with a key, started near a turned pose", scan, body, 0.05f * mm, test::NearTurnedPose(30, 4, mm)});
    }
    for (Fixture& f : fixtures) {
        const std::string_view what = f.what;
        if (hubsAndShafts != (what.starts_with("hub") || what.starts_with("shaft"))) continue;
        SCOPED_TRACE(f.what);
        const float chord = 0.005f * f.scan.GetDiagonal();
        AlignStep first, again;
        float error = 0;
        const float size = f.scan.GetDiagonal();
        const Mat4 start = f.start ? *f.start : test::RigidMotion(3, {1, -0.5f, 0.3f}, Vec3{0.01f, -0.005f, 0.008f} * size);
        LMXMeshExt scan = f.scan;
        if (!PlacedFrom(scan, f.body, start, chord, first, error)) {
            ADD_FAILURE() << "refused from near its place";
            continue;
        }
        // Started near a turned pose, the answer is the part's place itself.
        if (f.start) {
            EXPECT_LT(error, 4 * f.noise) << "reported " << first.residual / mm << " mm";
        }
        const Mat4 answer = scan.GetModelMatrix();
        ASSERT_TRUE(PlacedFrom(scan, f.body, answer, chord, again, error));
        // The same pose within the spread its convergence leaves (twice the noise).
        EXPECT_LT(test::PointsError(scan.vertices, scan.GetModelMatrix(), answer), 2 * f.noise)
            << "reported " << first.residual / mm << " and " << again.residual / mm << " mm";
    }
}

TEST_P(AutoAlignUnits, AligningAgainFromTheAnswerGivesTheAnswer) { AlignAgainFromTheAnswer(false); }

TEST_P(AutoAlignUnits, AligningAgainFromTheAnswerGivesTheAnswerOnHubsAndShafts) { AlignAgainFromTheAnswer(true); }

// A probed set is held to its own noise in every pose: 30 points probed on the stepped bracket at
// 0.005 mm noise, whose few points a face the scan's reading spans across faces (2.7 mm read
// there), and which no single face holds enough of to read it about its plane. In its place it lies
// on the part within that noise; turned half round about a level axis, the few of its points the
// pose leaves within the band are held to the same noise, read between neighbours on one face of
// all its points, not to the scan's millimetres: that pose does not hold.
TEST_P(AutoAlignUnits, AProbedSetIsHeldToItsOwnNoiseInEveryPose) {
    const float mm = 0.001f * Scale(), noise = 0.005f * mm;
    const test::PocketedPlate bracket = test::SteppedBracketSolids(mm);
    LMXMeshExt set = test::ProbedPoints(bracket.rounds, bracket.blocks, 30, noise, false, mm, 1);
    const ScanMeasure measure = MeasureScan(set);
    ASSERT_GT(measure.noise, 100 * noise);
    const float chord = 0.005f * measure.diagonal;
    LMXMeshExt body = test::JoinedBodies({test::RoundsBody(bracket.rounds, chord), test::BlocksBody(bracket.blocks)});
    AlignEngine engine(MakeAlignInterfaceTM());
    SetFinePass(engine, measure, chord);
    ASSERT_TRUE(engine.BuildReferenceGrid({&body}));
    engine.PrepareStep(set);
    const PartFit placed = engine.JudgeOnPart(Mat4Identity());
    EXPECT_EQ(placed.points, 30u);
    EXPECT_TRUE(placed.Holds());
    for (Vec3 axis : {Vec3{1, 0, 0}, Vec3{0, 1, 0}}) {
        SCOPED_TRACE(::testing::Message() << "turned about " << axis.x << " " << axis.y << " " << axis.z);
        const PartFit turned = engine.JudgeOnPart(test::RigidMotion(180, axis, {0, 0, 0}));
        ASSERT_GT(turned.points, 0u);
        EXPECT_LT(turned.noise, 2 * noise);
        EXPECT_GT(turned.noise, 0.5f * noise);
        EXPECT_FALSE(turned.Holds());
    }
}

