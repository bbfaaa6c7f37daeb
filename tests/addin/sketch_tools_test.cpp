// The Snap, Fit and Project commands through the simulated host: sketch entities made in a 2D
// sketch on the Front Plane and in a 3D sketch, moved onto a stored slice and onto the meshes,
// read back from the host.
#include <cmath>

#include "mesh_page_helpers.h"

using namespace kelvane::test;

namespace {

using hostsim::Vec3;

class SketchToolsTest : public MeshPageTest {
protected:
    // A metre part with the walls of a box (x -1..1, y -2..2, z -1..1, 40 strips per side) and a
    // pipe of radius 1 around (5, 0) from z = -1 to 1, sliced by the Front Plane at z = 0.5 and
    // the slice accepted.
    void SetUp() override {
        MeshPageTest::SetUp();
        Connect();
        part = NewPart("Part", host::kUnitMetre);
        ASSERT_NE(AddMesh(part, "Walls", Walls(1, 2, 40, {0, 0})), nullptr);
        ASSERT_NE(AddMesh(part, "Pipe", Walls(1, 1, 0, {5, 0})), nullptr);
        app->ClearSelection(part);
        app->SelectFeature(part, "Front Plane");
        ASSERT_EQ(app->RunCommand("Slice"), com::S_OK);
        Idle();
        app->SetNumber("Initial Offset", 0.5);
        Idle();
        app->ClosePage(true);
        Idle();
        ASSERT_NE(Mesh(part, "Slice"), nullptr);
        app->ClearSelection(part);
    }
    void Idle() {
        for (int i = 0; i < 10 && app->RunPendingRedraws() > 0; ++i) {
        }
    }
    // Side walls of a box with n strips per side; n = 0 makes a 64-sided pipe of radius hx.
    static LMX::LMXMesh Walls(float hx, float hy, int n, LMX::Vec2 centre) {
        std::vector<LMX::Vec2> ring;
        if (n == 0) {
            for (int i = 0; i < 64; ++i) {
                const float a = float(i) * 6.2831853f / 64.0f;
                ring.push_back({centre.x + hx * std::cos(a), centre.y + hx * std::sin(a)});
            }
        } else {
            const LMX::Vec2 corners[4] = {{hx, -hy}, {hx, hy}, {-hx, hy}, {-hx, -hy}};
            for (int side = 0; side < 4; ++side) {
                const LMX::Vec2 a = corners[side], b = corners[(side + 1) % 4];
                for (int i = 0; i < n; ++i) {
                    const float t = float(i) / float(n);
                    ring.push_back({centre.x + a.x + (b.x - a.x) * t, centre.y + a.y + (b.y - a.y) * t});
                }
            }
        }
        LMX::LMXMesh m;
        for (const LMX::Vec2& p : ring) {
            m.vertices.push_back({p.x, p.y, -1});
            m.vertices.push_back({p.x, p.y, 1});
        }
        const uint32_t k = uint32_t(ring.size());
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t j = (i + 1) % k;
            m.faces.push_back({2 * i, 2 * j, 2 * i + 1});
            m.faces.push_back({2 * j, 2 * j + 1, 2 * i + 1});
        }
        return m;
    }
    hostsim::Sketch* Sketch2D() { return app->EditSketchOnPlane(part, "Front Plane"); }
    hostsim::Sketch* Sketch3D() {
        part->Insert3DSketch(true);
        return app->EditedSketch(part);
    }
    static Vec3 P(hostsim::Sketch* s, int segment, int point) {
        return s->segments[size_t(segment)]->points[size_t(point)]->p;
    }
    int Notes() const { return int(app->Notifications().size()); }
    hostsim::Document* part = nullptr;
};

TEST_F(SketchToolsTest, SnapMovesPointsLinesAndSplinesOntoTheSliceIn2D) {
    hostsim::Sketch* s = Sketch2D();
    const int point = app->AddSketchPoint(part, {1.1, 0.33, 0});
    const int line = app->AddSketchLine(part, {0.93, -1.2, 0}, {1.08, 1.3, 0});
    const int spline = app->AddSketchSpline(part, {{1.05, -0.5, 0}, {0.97, 0, 0}, {1.02, 0.5, 0}});
    EXPECT_EQ(app->CommandState("SnapSliceEnabled"), 0);  // nothing selected
    app->SelectSketchPoint(part, point);
    app->SelectSketchSegment(part, line, true);
    app->SelectSketchSegment(part, spline, true);
    EXPECT_EQ(app->CommandState("SnapSliceEnabled"), 1);
    const int before = Notes();
    ASSERT_EQ(app->RunCommand("SnapPoint"), com::S_OK);
    EXPECT_EQ(Notes(), before);  // handled: no message
    const Vec3 p = s->points[size_t(point)]->p;
    EXPECT_NEAR(p[0], 1, 1e-5);
    EXPECT_NEAR(p[1], 0.33, 0.06);
    EXPECT_EQ(p[2], 0);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(P(s, line, k)[0], 1, 1e-5) << k;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(P(s, spline, k)[0], 1, 1e-5) << k;
    EXPECT_FALSE(part->addToDB) << "the sketch manager is back in its normal state";
    EXPECT_TRUE(part->displayWhenAdded);
}

TEST_F(SketchToolsTest, FitPutsLinesAndCirclesOnTheSectionIn2D) {
    hostsim::Sketch* s = Sketch2D();
    const int line = app->AddSketchLine(part, {0.95, -1.5, 0}, {1.05, 1.5, 0});
    const int circle = app->AddSketchCircle(part, {5.05, 0.03, 0}, 1.04);
    const int zero = app->AddSketchLine(part, {1, 0, 0}, {1, 0, 0});
    EXPECT_EQ(app->CommandState("FitSliceEnabled"), 0);
    app->SelectSketchSegment(part, line);
    app->SelectSketchSegment(part, circle, true);
    EXPECT_EQ(app->CommandState("FitSliceEnabled"), 1);
    ASSERT_EQ(app->RunCommand("FitSketch"), com::S_OK);
    EXPECT_NEAR(P(s, line, 0)[0], 1, 1e-4);
    EXPECT_NEAR(P(s, line, 1)[0], 1, 1e-4);
    EXPECT_NEAR(P(s, line, 0)[1], -1.5, 0.01);
    EXPECT_NEAR(P(s, line, 1)[1], 1.5, 0.01);
    EXPECT_NEAR(P(s, circle, 0)[0], 5, 1e-3);
    EXPECT_NEAR(P(s, circle, 0)[1], 0, 1e-3);
    EXPECT_NEAR(s->segments[size_t(circle)]->radius, 1, 2e-3);
    // A line of zero length is not fitted: alone it gives the warning.
    app->SelectSketchSegment(part, zero);
    ASSERT_EQ(app->RunCommand("FitSketch"), com::S_OK);
    EXPECT_EQ(LastMessage(), "No suitable entity found for moving.");
    EXPECT_EQ(LastSeverity(), 2);
}

TEST_F(SketchToolsTest, CirclesAndArcsSnapWithoutEverWritingNaN) {
    hostsim::Sketch* s = Sketch2D();
    const int circle = app->AddSketchCircle(part, {5.3, 0, 0}, 0.5);
    const int quarter = app->AddSketchArc(part, {5.1, 0, 0}, {6.05, 0, 0}, {5.1, 0.95, 0});
    const int half = app->AddSketchArc(part, {5.05, 0, 0}, {6.0, 0, 0}, {4.1, 0, 0});
    app->SelectSketchSegment(part, circle);
    app->SelectSketchSegment(part, quarter, true);
    app->SelectSketchSegment(part, half, true);
    ASSERT_EQ(app->RunCommand("SnapPoint"), com::S_OK);
    // The circle moves so that it passes through the nearest section point, radius kept.
    EXPECT_NEAR(P(s, circle, 0)[0], 5.5, 2e-3);
    EXPECT_NEAR(s->segments[size_t(circle)]->radius, 0.5, 1e-6);
    for (int arc : {quarter, half}) {
        SCOPED_TRACE(arc);
        const Vec3 c = P(s, arc, 0);
        ASSERT_TRUE(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(s->segments[size_t(arc)]->radius));
        EXPECT_NEAR(c[0], 5, 0.01);
        EXPECT_NEAR(c[1], 0, 0.01);
        EXPECT_NEAR(s->segments[size_t(arc)]->radius, 1, 0.01);
    }
    // A circle centred on the section has no direction to move: not handled, left as it was.
    const int onSection = app->AddSketchCircle(part, {1, 0.52, 0}, 0.3);
    app->SelectSketchSegment(part, onSection);
    ASSERT_EQ(app->RunCommand("SnapPoint"), com::S_OK);
    EXPECT_EQ(LastMessage(), "No suitable entity found for moving.");
    EXPECT_EQ(P(s, onSection, 0), (Vec3{1, 0.52, 0}));
}

TEST_F(SketchToolsTest, ThreeDimensionalSnapAndProjectKeepDepth) {
    hostsim::Sketch* s = Sketch3D();
    ASSERT_TRUE(s->is3D);
    const int point = app->AddSketchPoint(part, {1.1, 0.33, 0.2});
    const int arc = app->AddSketchArc(part, {5.05, 0.05, 0.6}, {5.95, 0.1, 0.55}, {5.0, 0.98, 0.45});
    const int target = app->AddSketchPoint(part, {1.05, 0.5, 0.93});
    app->SelectSketchPoint(part, point);
    app->SelectSketchSegment(part, arc, true);
    ASSERT_EQ(app->RunCommand("SnapPoint"), com::S_OK);
    const Vec3 p = s->points[size_t(point)]->p;
    EXPECT_NEAR(p[0], 1, 1e-5);
    EXPECT_NEAR(p[2], 0.5, 1e-5);  // the slice lies at z = 0.5
    // The arc is put through its snapped points in their own plane, not flattened onto z = 0.
    EXPECT_NEAR(P(s, arc, 0)[0], 5, 0.01);
    EXPECT_NEAR(P(s, arc, 0)[2], 0.5, 1e-3);
    EXPECT_NEAR(s->segments[size_t(arc)]->radius, 1, 0.01);
    // Project: the nearest vertex of any of the document's meshes.
    app->SelectSketchPoint(part, target);
    ASSERT_EQ(app->RunCommand("ProjectPoints"), com::S_OK);
    EXPECT_EQ(s->points[size_t(target)]->p, (Vec3{1, 0.5, 1}));
    // Fit has nothing to do for an arc in a 3D sketch.
    app->SelectSketchSegment(part, arc);
    EXPECT_EQ(app->CommandState("FitSliceEnabled"), 0);
    ASSERT_EQ(RunDisabledCommand("FitSketch"), com::S_OK);
    EXPECT_EQ(LastMessage(), "No suitable entity found for moving.");
}

TEST_F(SketchToolsTest, ProjectIn2DAndMissingDataLeaveEverythingAndSaySo) {
    hostsim::Sketch* s = Sketch2D();
    const int point = app->AddSketchPoint(part, {1.1, 0.33, 0});
    const int spline = app->AddSketchSpline(part, {{1.05, -0.5, 0}, {0.97, 0, 0}});
    app->SelectSketchPoint(part, point);
    app->SelectSketchSegment(part, spline, true);
    ASSERT_EQ(app->RunCommand("ProjectPoints"), com::S_OK);
    EXPECT_EQ(LastMessage(), "No suitable entity found for moving.");
    EXPECT_EQ(s->points[size_t(point)]->p, (Vec3{1.1, 0.33, 0}));
    EXPECT_EQ(P(s, spline, 0), (Vec3{1.05, -0.5, 0}));

    // Hidden meshes take their slices with them.
    ASSERT_EQ(app->RunCommand("HideMeshes"), com::S_OK);
    ASSERT_EQ(app->RunCommand("SnapPoint"), com::S_OK);
    EXPECT_EQ(s->points[size_t(point)]->p, (Vec3{1.1, 0.33, 0}));
    ASSERT_EQ(app->RunCommand("HideMeshes"), com::S_OK);

    // No active sketch: an error; nothing selected: nothing at all.
    app->ExitSketch(part);
    app->SelectFeature(part, "Front Plane");
    ASSERT_EQ(RunDisabledCommand("SnapPoint"), com::S_OK);
    EXPECT_EQ(LastMessage(), "No active sketch found.");
    EXPECT_EQ(LastSeverity(), 3);
    app->ClearSelection(part);
    const int before = Notes();
    ASSERT_EQ(RunDisabledCommand("SnapPoint"), com::S_OK);
    EXPECT_EQ(Notes(), before);
}

}  // namespace
