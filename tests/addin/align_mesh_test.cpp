// Align to Solids through the simulated host: scans of a box body, moved off it, come back onto
// it and the notification reports the fit of what was applied.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "../analysis/align_test_data.h"
#include "addin/commands.h"
#include "framework/text.h"
#include "mesh_page_helpers.h"

using namespace kelvane::test;

namespace {

constexpr float kSize = 0.1f;  // the box body: 100 x 70 x 40 mm

hostsim::Solid Box() {
    hostsim::Solid s;
    s.kind = hostsim::Solid::Box;
    s.center = {0, 0, 0};
    s.size = {kSize, 0.7 * kSize, 0.4 * kSize};
    return s;
}

// A scan of the body's surface in the scanner's frame: the points moved by `away`.
LMX::LMXMesh ScanAt(const LMX::Mat4& away, float step, unsigned seed) {
    LMX::LMXMeshExt scan = test::BoxScan(kSize, step, 0.0001f, 0.3f, seed);
    LMX::TransformPointsAndNormals(scan.vertices, scan.normals, away);
    return scan;
}

class AlignMeshTest : public MeshPageTest {
protected:
    hostsim::Document* PartWithBody() {
        hostsim::Document* part = NewPart("Part", host::kUnitMetre);
        app->AddBody(part, "Block", {Box()});
        return part;
    }
    // The farthest the entity's placement puts one of its vertices from the body's own point: with
    // `before` its placement after the import, `away` ^-1 x `before` is where it belongs.
    static float PlacementError(const LMX::LMXEntity& entity, const LMX::Mat4& before, const LMX::Mat4& away) {
        LMX::Mat4 back, target;
        LMX::Mat4Inverse(away, back);
        LMX::Mat4Multiply(back, target, before);
        const LMX::Mat4 model = entity.mesh.GetModelMatrix();
        float worst = 0;
        for (size_t i = 0; i < entity.mesh.vertices.size(); i += 97) {
            const LMX::Vec3 v = entity.mesh.vertices[i];
            worst = std::max(worst, LMX::Length(LMX::Mat4TransformPoint(model, v) - LMX::Mat4TransformPoint(target, v)));
        }
        return worst;
    }
    double ReportedRmse() const {
        const std::string text = LastMessage();
        double value = -1;
        if (text.rfind("RMSE: ", 0) == 0) LMX::ParseNumberPrefix(std::string_view(text).substr(6), value);
        return value;
    }
};

}  // namespace

TEST_F(AlignMeshTest, AScanMovedOffTheBodyIsPutBackAndTheFitReported) {
    Connect();
    hostsim::Document* part = PartWithBody();
    const LMX::Mat4 away = test::RigidMotion(12, {1, 2, 3}, {0.008f, -0.005f, 0.003f});
    LMX::LMXEntity* scan = AddMesh(part, "Scan", ScanAt(away, 0.0008f, 9));
    ASSERT_NE(scan, nullptr);
    const LMX::Mat4 before = scan->mesh.GetModelMatrix();
    ASSERT_GT(PlacementError(*scan, before, away), 0.005f);

    app->SelectFeature(part, "Scan");
    EXPECT_EQ(app->CommandState("AlignMeshEnabled"), KLV::eEnabled);
    ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);

    // The scan's own frame is turned against the body, so the coarse pass's cells cut its edges
    // differently from the body's: still within 0.2% of such a cell (ten voxel sizes).
    EXPECT_LT(PlacementError(*scan, before, away), 0.016e-3f);
    ASSERT_EQ(app->Notifications().size(), 1u);
    const hostsim::ShownNotification& shown = app->Notifications().back();
    EXPECT_EQ(com::Utf16ToUtf8(shown.title), "Auto-Align Meshes to Solids");
    EXPECT_EQ(shown.severity, KLV::kSeveritySuccess);
    EXPECT_FALSE(shown.flag);
    // The residual of the applied step: below the acceptance limit, above the scan's noise floor.
    const double rmse = ReportedRmse();
    const double limit = (2.5 * scan->mesh.GetDiagonal() + 0.1) * 0.001;
    EXPECT_GT(rmse, 0.0);
    EXPECT_LT(rmse, limit);
    const std::string log = LogText();
    EXPECT_TRUE(InOrder(log, {"AlignMesh called.", "Tessellation took ", "Alignment took ",
                              "Auto-Align Meshes to Solids: RMSE: "}));
    EXPECT_FALSE(KLV::Globals().progressWindow.Stop());  // the busy window is closed again
}

TEST_F(AlignMeshTest, TwoScansAreAlignedInOneRunAndTheFitIsTheirs) {
    Connect();
    hostsim::Document* part = PartWithBody();
    const LMX::Mat4 awayA = test::RigidMotion(8, {0, 0, 1}, {0.004f, 0.0f, 0.002f});
    const LMX::Mat4 awayB = test::RigidMotion(-6, {1, 0, 0}, {0.0f, 0.006f, -0.002f});
    LMX::LMXEntity* a = AddMesh(part, "A", ScanAt(awayA, 0.001f, 3));
    LMX::LMXEntity* b = AddMesh(part, "B", ScanAt(awayB, 0.001f, 4));
    ASSERT_TRUE(a && b);
    const LMX::Mat4 beforeA = a->mesh.GetModelMatrix(), beforeB = b->mesh.GetModelMatrix();
    app->SelectFeature(part, "A");
    app->SelectFeature(part, "B", true);
    ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
    EXPECT_LT(PlacementError(*a, beforeA, awayA), 0.02e-3f);
    EXPECT_LT(PlacementError(*b, beforeB, awayB), 0.02e-3f);
    EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess);
    EXPECT_GT(ReportedRmse(), 0.0);
    EXPECT_LT(ReportedRmse(), 1e-3);
}

TEST_F(AlignMeshTest, NothingAlignedIsAWarningAndMovesNothing) {
    Connect();
    hostsim::Document* part = PartWithBody();
    // A ball far larger than the body: no pose fits it within the acceptance limit.
    LMX::LMXMeshExt ball;
    ball.MakeSphere(0.5f);
    LMX::LMXEntity* scan = AddMesh(part, "Ball", ball);
    ASSERT_NE(scan, nullptr);
    const LMX::Mat4 before = scan->mesh.GetModelMatrix();
    app->SelectFeature(part, "Ball");
    ASSERT_EQ(app->RunCommand("AlignMesh"), com::S_OK);
    const LMX::Mat4 after = scan->mesh.GetModelMatrix();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(LMX::Mat4)), 0);
    EXPECT_EQ(LastMessage(), "No mesh was aligned.");
    EXPECT_EQ(LastSeverity(), KLV::kSeverityWarning);
}

TEST_F(AlignMeshTest, WithoutSelectionOrBodiesNothingHappens) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    AddMesh(part, "Scan", ScanAt(LMX::Mat4Identity(), 0.004f, 1));
    // No body: the command is disabled; run past the host, it tessellates nothing and stops.
    app->SelectFeature(part, "Scan");
    EXPECT_EQ(app->CommandState("AlignMeshEnabled"), KLV::eDisabled);
    ASSERT_EQ(RunDisabledCommand("AlignMesh"), com::S_OK);
    EXPECT_NE(LogText().find("Tessellation took "), std::string::npos);
    EXPECT_EQ(LogText().find("Alignment took "), std::string::npos);
    // A body but no selected mesh: nothing at all.
    app->AddBody(part, "Block", {Box()});
    app->ClearSelection(part);
    EXPECT_EQ(app->CommandState("AlignMeshEnabled"), KLV::eDisabled);
    ASSERT_EQ(RunDisabledCommand("AlignMesh"), com::S_OK);
    EXPECT_TRUE(app->Notifications().empty());
}
