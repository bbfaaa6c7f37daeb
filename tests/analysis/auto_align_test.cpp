// The alignment run: cycles, passes, acceptance and order over a scripted back-end, and real scans
// brought back onto a body with the points back-end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <omp.h>
#include <string>

#include "align_test_data.h"
#include "analysis/auto_align.h"
#include "analysis/global_registration.h"
#include "framework/hooks.h"
#include "support/temp_dir.h"

using namespace LMX;

namespace {

// ---- a scripted back-end: ICP answers the residuals listed for each mesh name, in turn ----

struct Script {
    std::map<std::string, std::vector<float>> residuals;  // per mesh name; then 1e9 (rejected)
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
    // Moves the mesh up by 1 and answers the next scripted residual.
    bool RunICP(float& residual, AlignMeshABI& moving, AlignMeshABI&, float threshold) override {
        auto& m = dynamic_cast<FakeMesh&>(moving);
        Script& s = TheScript();
        s.thresholds.push_back(threshold);
        const std::vector<float>& list = s.residuals[m.name];
        const size_t call = s.calls[m.name]++;
        residual = call < list.size() ? list[call] : 1e9f;
        m.matrix[14] += 1.0f;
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
    // maxResidual of a run whose first moving mesh is m.
    static float MaxResidual(const LMXMeshExt& m) { return (2.5f * m.GetDiagonal() + 0.1f) * 0.001f; }
};

}  // namespace

TEST_F(AutoAlignTest, AMeshRejectedOnceIsAcceptedInALaterCycleAndListedOnce) {
    const LMXAlignAlgorithm algorithm(&MakeFake, true);
    LMXMeshExt a = Named("a"), b = Named("b"), body = Named("body");
    TheScript().residuals = {{"a", {1e9f, 0.0f}}, {"b", {0.0f}}};
    std::vector<AlignStep> results, seen;
    ASSERT_TRUE(algorithm.Run(results, {&a, &b}, {&body}, [&](AlignStep* s) { seen.push_back(*s); }));
    // Cycle 1: a rejected, b accepted; cycle 2: a accepted. Results follow the moving list.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].accepted);
    EXPECT_TRUE(seen[1].accepted);
    EXPECT_TRUE(seen[2].accepted);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].mesh, &a);
    EXPECT_EQ(results[1].mesh, &b);
    EXPECT_TRUE(results[0].accepted);
    EXPECT_EQ(results[0].stepNumber, 2);  // made after b's record in the cycle-2 list
    EXPECT_EQ(a.translation.z, 1.0f);
    EXPECT_EQ(b.translation.z, 1.0f);
    EXPECT_EQ(ProgressDone.load(), ProgressTotal.load());
}

TEST_F(AutoAlignTest, ACoarseCycleWithoutAcceptanceRunsOnceMoreThenTheFinePass) {
    const LMXAlignAlgorithm algorithm(&MakeFake, true);
    LMXMeshExt a = Named("a"), body = Named("body");
    std::vector<AlignStep> results;
    ASSERT_TRUE(algorithm.Run(results, {&a}, {&body}, nullptr));
    // Two coarse cycles at ten times the voxel size, then the fine one; nothing retried from a
    // last accepted pose (there is none).
    const std::vector<float>& t = TheScript().thresholds;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_FLOAT_EQ(t[0], t[1]);
    EXPECT_FLOAT_EQ(t[0], 10 * t[2]);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].accepted);
    EXPECT_EQ(a.translation.z, 0.0f);  // a rejected mesh keeps its place
}

TEST_F(AutoAlignTest, TheResidualLimitIsStrict) {
    LMXMeshExt a = Named("a"), body = Named("body");
    const float limit = MaxResidual(a);
    struct Case {
        float residual;
        bool accepted;
    } cases[] = {{0.0f, true}, {limit, false}, {std::nextafter(limit, 0.0f), true}, {-1.0f, false},
                 {std::nanf(""), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.residual);
        TheScript() = Script{};
        TheScript().residuals["a"] = {c.residual, c.residual, c.residual, c.residual};
        a.translation = {0, 0, 0};
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignAlgorithm(&MakeFake, true).Run(results, {&a}, {&body}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].accepted, c.accepted);
        EXPECT_EQ(a.translation.z, c.accepted ? 1.0f : 0.0f);
        if (!std::isnan(c.residual)) {
            EXPECT_EQ(results[0].residual, c.residual);
        }
    }
}

TEST_F(AutoAlignTest, ACancelledRunMovesNothingAndReportsNoResult) {
    const LMXAlignAlgorithm algorithm(&MakeFake, true);
    LMXMeshExt a = Named("a"), b = Named("b"), body = Named("body");
    TheScript().residuals = {{"a", {0.0f}}, {"b", {0.0f}}};
    std::vector<AlignStep> results;
    // The request comes after the first mesh was accepted (and moved).
    EXPECT_FALSE(algorithm.Run(results, {&a, &b}, {&body}, [&](AlignStep* s) {
        if (s->mesh == &a) {
            EXPECT_EQ(a.translation.z, 1.0f);
            ProgressCancelRequested = true;
        }
    }));
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(a.translation.z, 0.0f);
    EXPECT_EQ(b.translation.z, 0.0f);
    EXPECT_FALSE(ProgressCancelRequested.load());
}

TEST_F(AutoAlignTest, RefusedInputsChangeNothing) {
    const LMXAlignAlgorithm algorithm(&MakeFake, true);
    LMXMeshExt a = Named("a"), body = Named("body");
    body.normals.clear();
    std::vector<AlignStep> results;
    EXPECT_FALSE(algorithm.Run(results, {}, {&body}, nullptr));
    // One moving mesh and no usable fixed one.
    EXPECT_FALSE(algorithm.Run(results, {&a}, {&body}, nullptr));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(TheScript().thresholds.empty());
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

// Scans of a body with known rigid offsets, up to 45 degrees and a fifth of the body's size.
TEST_F(AutoAlignTest, RecoversKnownOffsets) {
    const float size = 0.1f;
    LMXMeshExt body = test::BoxScan(size, 0.002f);
    struct Case {
        float degrees;
        Vec3 axis, offset;
    } cases[] = {{0, {0, 0, 1}, {0.0f, 0.0f, 0.0f}},
                 {10, {1, 2, 3}, {0.005f, -0.003f, 0.002f}},
                 {25, {0, 0, 1}, {0.02f, 0.0f, -0.01f}},
                 {45, {1, -1, 0.5f}, {-0.01f, 0.02f, 0.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        LMXMeshExt scan = test::BoxScan(size, 0.0008f, 0.0001f, 0.3f, 9);
        scan.SetModelMatrix(test::RigidMotion(c.degrees, c.axis, c.offset));
        std::vector<AlignStep> results;
        ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].accepted);
        EXPECT_GE(results[0].residual, 0.0f);
        EXPECT_LT(results[0].residual, MaxResidual(scan));
        EXPECT_LT(test::CornerError(scan.GetModelMatrix(), Mat4Identity(), size), Tolerance(scan));
    }
}

// A scan in its scanner's frame, turned and far from the body: ICP cannot even form pairs; the
// global registration finds the pose and ICP refines it.
TEST_F(AutoAlignTest, APoseBeyondIcpsReachIsFoundByGlobalRegistration) {
    const float size = 0.2f;
    LMXMeshExt body = test::BracketScan(size, 0.003f);
    for (auto [degrees, axis] : {std::pair{90.0f, Vec3{0, 1, 0}}, std::pair{170.0f, Vec3{1, 0, 0}},
                                 std::pair{30.0f, Vec3{0, 0, 1}}}) {
        SCOPED_TRACE(degrees);
        omp_set_num_threads(1);  // the matching repeats exactly on one thread
        SeedGlobalRegistration(1);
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
    LMXMeshExt body;
    const float half[3] = {size / 2, 0.35f * size, 0.2f * size};
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const uint32_t first = static_cast<uint32_t>(body.vertices.size());
            for (auto [a, b] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
                float p[3], n[3] = {0, 0, 0};
                p[axis] = side * half[axis];
                p[u] = a * half[u];
                p[v] = b * half[v];
                n[axis] = static_cast<float>(side);
                body.vertices.push_back({p[0], p[1], p[2]});
                body.normals.push_back({n[0], n[1], n[2]});
            }
            body.faces.push_back({first, first + 1, first + 2});
            body.faces.push_back({first, first + 2, first + 3});
        }
    body.UpdateBoundingBox();
    LMXMeshExt scan = test::BoxScan(size, 0.0008f, 0.0001f, 0.3f, 9);
    scan.SetModelMatrix(test::RigidMotion(10, {1, 2, 3}, {0.005f, -0.003f, 0.002f}));
    std::vector<AlignStep> results;
    ASSERT_TRUE(LMXAlignTM().Run(results, {&scan}, {&body}, nullptr));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].accepted);
    EXPECT_LT(test::CornerError(scan.GetModelMatrix(), Mat4Identity(), size), Tolerance(scan));
}
